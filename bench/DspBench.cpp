// Cost of the chorus engine and of one resampled model channel, on one core.
//
// Prints nanoseconds per sample and the multiple of real time for 44.1 and 96 kHz hosts.
// The resampled channel runs up to 48 kHz, through a model that changes nothing, back
// down and through the output queue, exactly as a model slot does, so its figure is the
// overhead the resampling adds to each model channel.

#include "engine/AudioBlockView.h"
#include "engine/ChannelResampler.h"
#include "engine/ChorusEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace chorusquorvel;

namespace
{
constexpr int blockSize = 512;
constexpr double secondsOfAudio = 20.0; // per timed run
constexpr int runs = 5;                 // the fastest run is reported

using Clock = std::chrono::steady_clock;

volatile float sink = 0.0f; // keeps the optimiser from discarding the work

struct Figures
{
    double nsPerSample;
    double realTimeMultiple;
};

void print (const char* what, double sampleRate, int channels, const Figures& f)
{
    std::printf ("%-34s %6.1f kHz  %d ch  %8.2f ns/sample  %9.1f x real time\n", what, sampleRate / 1000.0, channels,
                 f.nsPerSample, f.realTimeMultiple);
}

/** Times processBlock over secondsOfAudio of input; ns per sample counts every channel's
    samples, the real-time multiple compares audio time with wall time. */
template <typename ProcessBlock>
Figures timeIt (double sampleRate, int channels, ProcessBlock&& processBlock)
{
    const int numBlocks = (int) (secondsOfAudio * sampleRate / blockSize);
    double best = 1.0e30;

    for (int run = 0; run < runs; ++run)
    {
        const auto start = Clock::now();

        for (int b = 0; b < numBlocks; ++b)
            processBlock (b);

        best = std::min (best, std::chrono::duration<double> (Clock::now() - start).count());
    }

    const double samples = (double) numBlocks * blockSize;
    return { best * 1.0e9 / (samples * channels), samples / sampleRate / best };
}

std::vector<float> noise (size_t length)
{
    std::vector<float> x (length);
    unsigned state = 12345u;

    for (auto& v : x)
    {
        state = state * 1664525u + 1013904223u;
        v = 0.5f * ((float) (state >> 8) / 16777216.0f - 0.5f);
    }

    return x;
}

Figures benchChorus (double sampleRate, int channels)
{
    ChorusEngine chorus;
    chorus.rateHz = 1.3f;
    chorus.targetDepth = 0.8f;
    chorus.prepare (sampleRate, channels);

    const auto source = noise ((size_t) blockSize * 64);
    std::vector<std::vector<float>> buffers ((size_t) channels, std::vector<float> (blockSize));
    std::vector<float*> pointers;

    for (auto& b : buffers)
        pointers.push_back (b.data());

    const AudioBlockView view { pointers.data(), channels, 0, blockSize };

    return timeIt (sampleRate, channels, [&] (int b) {
        const float* in = source.data() + (size_t) (b % 64) * blockSize;

        for (auto& buffer : buffers)
            std::memcpy (buffer.data(), in, sizeof (float) * blockSize);

        chorus.process (view);
        sink = sink + buffers[0][0];
    });
}

Figures benchResampledChannel (double sampleRate)
{
    const int innerBlockSize = (int) std::ceil (blockSize * 48000.0 / sampleRate) + 8;

    ChannelResampler r;
    r.prepare (sampleRate, blockSize, innerBlockSize);

    const auto source = noise ((size_t) blockSize * 64);
    std::vector<float> x (blockSize);
    std::vector<double> modelScratch ((size_t) innerBlockSize);

    return timeIt (sampleRate, 1, [&] (int b) {
        std::memcpy (x.data(), source.data() + (size_t) (b % 64) * blockSize, sizeof (float) * blockSize);

        const int made = r.up.process (x.data(), blockSize, r.upOutput.data(), innerBlockSize);

        // A model that changes nothing, reached through double precision as a real one is.
        for (int i = 0; i < made; ++i)
            modelScratch[(size_t) i] = r.upOutput[(size_t) i];

        for (int i = 0; i < made; ++i)
            r.modelOutput[(size_t) i] = (float) modelScratch[(size_t) i];

        const int back = r.down.process (r.modelOutput.data(), made, r.downOutput.data(), (int) r.downOutput.size());

        for (int i = 0; i < back && r.fifoCount < (int) r.fifo.size(); ++i)
            r.fifo[(size_t) r.fifoCount++] = r.downOutput[(size_t) i];

        const int taken = std::min (r.fifoCount, blockSize);
        std::copy (r.fifo.begin(), r.fifo.begin() + taken, x.begin());
        std::memmove (r.fifo.data(), r.fifo.data() + taken, sizeof (float) * (size_t) (r.fifoCount - taken));
        r.fifoCount -= taken;

        sink = sink + x[0];
    });
}
} // namespace

int main()
{
    std::printf ("Blocks of %d samples, best of %d runs of %.0f s of audio, one thread.\n\n", blockSize, runs,
                 secondsOfAudio);

    for (double rate : { 44100.0, 96000.0 })
    {
        print ("ChorusEngine", rate, 1, benchChorus (rate, 1));
        print ("ChorusEngine", rate, 2, benchChorus (rate, 2));
        print ("ChannelResampler (up, down, queue)", rate, 1, benchResampledChannel (rate));
    }

    std::printf ("\n(checksum %g)\n", (double) sink);
    return 0;
}
