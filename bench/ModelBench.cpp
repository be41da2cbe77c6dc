// Speed of one pedal-stage model at 48 kHz: nanoseconds per sample and the multiple of
// real time, for the block sizes a host typically uses, on every instruction-set level
// this CPU runs (the fastest is what the plug-in picks).

#include "nam/ModelLoader.h"
#include "nam/WaveNet.h"

#include <nlohmann/json.hpp>

#if QUORVEL_HAS_MODEL_DATA
 #include "ModelData.h"
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
 #include <xmmintrin.h>
#endif

namespace
{
// Cuts __FILE__ after its last slash or backslash and appends ../resources/models/, so the folder
// is found relative to where the source was compiled; with no separator at all, npos + 1 wraps to
// 0 and the result is the bare relative path.
std::string modelsFolder()
{
    std::string here = __FILE__;
    return here.substr (0, here.find_last_of ("/\\") + 1) + "../resources/models/";
}

/** The compiled-in copy of a model file, or the file next to the sources when the build
    embeds none. */
std::string readModelFile (const std::string& name, const std::string& extension)
{
#if QUORVEL_HAS_MODEL_DATA
    int size = 0;
    // Resource names join name and extension with an underscore, e.g. "BufferedBypass_json"; a
    // null result falls through to the file on disk.
    if (const char* data = ModelData::getNamedResource ((name + "_" + extension).c_str(), size))
        return std::string (data, (std::size_t) size);
#endif
    // A missing file leaves the stream failed and the iterator range empty, so an empty string is
    // returned and json::parse then throws in loadRecord.
    std::ifstream file (modelsFolder() + name + "." + extension, std::ios::binary);
    return std::string ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
}

// at() throws when version, architecture or config is absent, while a missing metadata entry
// becomes a null json value.
nam::ModelRecord loadRecord (const std::string& name)
{
    const auto doc = nlohmann::json::parse (readModelFile (name, "json"));
    nam::ModelRecord record;
    record.version = doc.at ("version").get<std::string>();
    record.architecture = doc.at ("architecture").get<std::string>();
    record.config = doc.at ("config");
    record.metadata = doc.value ("metadata", nlohmann::json());

    const auto bytes = readModelFile (name, "weights");
    // The weights are the file's raw bytes taken as floats in this machine's byte order; trailing
    // bytes that do not fill a float are dropped, e.g. 10 bytes give 2 weights.
    record.weights.resize (bytes.size() / sizeof (float));
    std::memcpy (record.weights.data(), bytes.data(), record.weights.size() * sizeof (float));
    return record;
}

const char* levelName (nam::kernels::Level level)
{
    switch (level)
    {
        case nam::kernels::Level::Scalar: return "portable";
        case nam::kernels::Level::Sse2: return "sse2";
        case nam::kernels::Level::Avx2Fma: return "avx2+fma";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}
} // namespace

int main()
{
#if defined(__x86_64__) || defined(_M_X64)
    // The plug-in processes with flush-to-zero and denormals-are-zero; so does the bench.
    _mm_setcsr (_mm_getcsr() | 0x8040);
#endif
    constexpr double sampleRate = 48000.0;
    const double seconds = 4.0;
    // 4 s at 48 kHz is 192000 samples, which 32, 128 and 512 all divide exactly, e.g. 375 blocks
    // of 512.
    const auto total = (std::size_t) (seconds * sampleRate);

    std::vector<double> signal (total);
    // A fixed seed gives every level and block size the same input.
    std::mt19937 rng (1234);
    std::normal_distribution<double> noise (0.0, 0.1);
    for (auto& s : signal)
        s = noise (rng);

    auto record = loadRecord ("BufferedBypass");
    std::printf ("model: BufferedBypass, %zu weights\n", record.weights.size());

    // Levels are tried from the widest instruction set down to the portable one.
    for (const auto level : { nam::kernels::Level::Avx2Fma, nam::kernels::Level::Sse2, nam::kernels::Level::Scalar })
    {
        for (const int blockSize : { 32, 128, 512 })
        {
            // A new model per case, so no state is carried from one level or block size into the
            // next.
            auto model = nam::createModelFromRecord (record);
            auto* wavenet = dynamic_cast<nam::WaveNet*> (model.get());
            // break leaves the block-size loop, so a level useKernels refuses skips all three
            // sizes, and a model that is not a WaveNet skips every level.
            if (wavenet == nullptr || ! wavenet->useKernels (level))
                break;
            model->reset (sampleRate, blockSize);

            // The copy is processed in place, so the second and third runs take as input the
            // output of the run before.
            std::vector<double> buffer (signal);
            double best = 1e30;
            for (int run = 0; run < 3; ++run)
            {
                const auto start = std::chrono::steady_clock::now();
                // Only whole blocks are processed; a tail shorter than blockSize would be skipped.
                for (std::size_t pos = 0; pos + (std::size_t) blockSize <= total; pos += (std::size_t) blockSize)
                {
                    double* p = buffer.data() + pos;
                    // Input and output are the same pointer, one channel, processed in place.
                    model->process (&p, &p, blockSize);
                }
                const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
                best = std::min (best, elapsed.count());
            }
            // The denominator counts only the samples of whole blocks, matching what the loop
            // processed.
            const double nsPerSample = best * 1e9 / (double) (total - total % (std::size_t) blockSize);
            // Real time = 1e9 / (ns × 48000): 100 ns per sample prints 1e9 / 4.8e6 ≈ 208.3x.
            std::printf ("%-9s block %4d: %7.1f ns/sample, %6.1fx real time\n", levelName (level), blockSize,
                         nsPerSample, 1e9 / (nsPerSample * sampleRate));
        }
    }
    return 0;
}
