/*
 * Checks the WaveNet model against a separate reference implementation. Random weights are set on
 * the shipped configuration or a small odd one, a fixed test signal is run through in blocks at
 * each kernel level the CPU supports, and the relative RMS error must stay under 2e-5. Network
 * ties a shape and its weights together and builds both the reference and a WaveNet reset for a
 * maximum block size; build returns null for a level the CPU lacks, and callers skip that level.
 * Further tests cover in-place against separate buffers, blocks longer than the reset size, reset,
 * prewarm, allocation and weight-count checks.
 */
#include "nam/WaveNet.h"
#include "support/AllocationCounter.h"
#include "support/ModelFiles.h"
#include "support/ReferenceWaveNet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>


namespace
{
using nam::WaveNet;
using nam::kernels::Level;
using quorveltest::ReferenceWaveNet;

struct Network
{
    WaveNet::Shape shape;
    std::vector<float> weights;

    ReferenceWaveNet reference() const
    {
        std::vector<int> k, d;
        for (const auto& l : shape.layers)
        {
            k.push_back (l.kernelSize);
            d.push_back (l.dilation);
        }
        // Only the first layer's slope is passed to the reference, so every shape here gives all
        // its layers the same slope.
        return ReferenceWaveNet (k, d, shape.layers.front().slope, shape.headTaps, shape.headBias, weights);
    }

    std::unique_ptr<WaveNet> build (Level level, int maxBlock, bool prewarm = false) const
    {
        auto net = std::make_unique<WaveNet> (shape, weights, -1.0);
        // Fails when this CPU cannot run the level; the null result tells callers to skip it.
        if (! net->useKernels (level))
            return nullptr;
        net->setPrewarmOnReset (prewarm);
        // Sizes the model for maxBlock at 48 kHz; runBlocks may still send longer blocks.
        net->reset (48000.0, maxBlock);
        return net;
    }
};

std::vector<float> randomWeights (std::size_t count, unsigned seed)
{
    // A fixed seed gives the same weights on every run of one build.
    std::mt19937 rng (seed);
    std::normal_distribution<float> dist (0.0f, 0.25f);
    std::vector<float> w (count);
    for (auto& v : w)
        v = dist (rng);
    return w;
}

/** The configuration the shipped models use, with random weights. */
Network shippedShape (unsigned seed)
{
    Network n;
    // Parses the "config" object of the model description read for BufferedBypass. weightCount
    // then sizes the weight vector to fit that shape.
    n.shape = WaveNet::parseConfig (nlohmann::json::parse (quorveltest::readModelDescription ("BufferedBypass"))["config"]);
    n.weights = randomWeights (WaveNet::weightCount (n.shape), seed);
    return n;
}

/** A small, odd configuration: other kernel sizes, slope and head, no head bias. */
Network oddShape (unsigned seed)
{
    Network n;
    // Three layers with one shared slope, because reference() reads only the first layer's slope.
    n.shape.layers = { { 3, 1, 0.2f }, { 2, 2, 0.2f }, { 4, 5, 0.2f } };
    n.shape.headTaps = 5;
    n.shape.headBias = false;
    n.weights = randomWeights (WaveNet::weightCount (n.shape), seed);
    return n;
}

std::vector<double> testSignal (std::size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> x (n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = 0.5 * dist (rng) * (0.5 + 0.5 * std::sin ((double) i * 0.003));
    return x;
}

/** Runs x through the model in blocks whose sizes cycle through `pattern`. */
std::vector<double> runBlocks (nam::DSP& model, std::vector<double> x, const std::vector<int>& pattern)
{
    std::size_t pos = 0, k = 0;
    while (pos < x.size())
    {
        // The last block is clipped to what is left. For example, 3000 samples with pattern {256}
        // give eleven blocks of 256 and one of 184.
        const int n = (int) std::min<std::size_t> ((std::size_t) pattern[k++ % pattern.size()], x.size() - pos);
        double* p = x.data() + pos;
        model.process (&p, &p, n);
        pos += (std::size_t) n;
    }
    return x;
}

// Square root of the error energy over the reference energy, from index `from` on. An output of
// 1.00001 times the reference gives 1e-5.
double relativeError (const std::vector<double>& got, const std::vector<double>& want, std::size_t from = 0)
{
    double e = 0.0, s = 0.0;
    for (std::size_t i = from; i < want.size(); ++i)
    {
        e += (got[i] - want[i]) * (got[i] - want[i]);
        s += want[i] * want[i];
    }
    return std::sqrt (e / s);
}

const Level allLevels[] = { Level::Scalar, Level::Sse2, Level::Avx2Fma };

TEST (WaveNet, ShippedConfigurationHasItsWeightCountAndReceptiveField)
{
    const auto net = shippedShape (1);
    // Constants of the shipped configuration. Prewarm runs exactly one receptive field, 6347
    // samples.
    EXPECT_EQ (WaveNet::weightCount (net.shape), 12146u);
    EXPECT_EQ (net.shape.layers.size(), 23u);
    EXPECT_EQ (net.build (Level::Scalar, 64)->getReceptiveField(), 6347);
    EXPECT_EQ (net.build (Level::Scalar, 64)->getPrewarmSamples(), 6347);
}

TEST (WaveNet, MatchesTheReferenceForEveryKernelAndBlockPattern)
{
    struct Case
    {
        const char* name;
        Network net;
        int maxBlock;
        std::vector<int> pattern;
    };
    const std::vector<Case> cases {
        { "shipped, one sample at a time", shippedShape (2), 1, { 1 } },
        { "shipped, mixed blocks", shippedShape (3), 100, { 7, 64, 100, 33, 1 } },
        { "shipped, 512", shippedShape (4), 512, { 512 } },
        { "shipped, 32", shippedShape (5), 32, { 32 } },
        { "odd, mixed blocks", oddShape (6), 50, { 3, 50, 17 } },
    };
    const auto x = testSignal (9000, 99);

    for (const auto& c : cases)
    {
        const auto want = c.net.reference().run (x);
        for (const auto level : allLevels)
        {
            auto model = c.net.build (level, c.maxBlock);
            if (model == nullptr)
                continue; // this CPU can't run that level
            const auto got = runBlocks (*model, x, c.pattern);
            EXPECT_LT (relativeError (got, want), 2e-5) << c.name << ", kernel level " << (int) level;
        }
    }
}

TEST (WaveNet, ProcessesInPlaceAndBetweenSeparateBuffersAlike)
{
    const auto net = shippedShape (7);
    const auto x = testSignal (3000, 5);
    auto a = net.build (Level::Sse2, 256);
    auto b = net.build (Level::Sse2, 256);
    const auto inPlace = runBlocks (*a, x, { 256 });

    std::vector<double> in (x), out (x.size(), 0.0);
    for (std::size_t pos = 0; pos < x.size(); pos += 256)
    {
        double* i = in.data() + pos;
        double* o = out.data() + pos;
        b->process (&i, &o, (int) std::min<std::size_t> (256, x.size() - pos));
    }
    // Exact equality, not a tolerance, because both models share the level, the weights and the
    // blocks.
    EXPECT_EQ (inPlace, out);
    EXPECT_EQ (in, x); // the input is left alone
}

TEST (WaveNet, BlocksLongerThanTheResetSizeAreProcessedInPieces)
{
    const auto net = shippedShape (8);
    const auto x = testSignal (5000, 6);
    auto model = net.build (nam::kernels::bestLevel(), 64);
    // Each 1000-sample call is far longer than the 64 the model was reset for.
    const auto got = runBlocks (*model, x, { 1000 });
    EXPECT_LT (relativeError (got, net.reference().run (x)), 2e-5);
}

TEST (WaveNet, ResetStartsAfreshWithoutPrewarm)
{
    const auto net = shippedShape (9);
    auto model = net.build (nam::kernels::bestLevel(), 128);
    // Runs 7000 samples first so the model holds non-zero state, which reset must then clear.
    runBlocks (*model, testSignal (7000, 1), { 128 });
    model->reset (48000.0, 128);
    const auto x = testSignal (3000, 2);
    auto fresh = net.build (nam::kernels::bestLevel(), 128);
    // Exact match with a freshly built model shows that no state survives the reset.
    EXPECT_EQ (runBlocks (*model, x, { 128 }), runBlocks (*fresh, x, { 128 }));
}

TEST (WaveNet, PrewarmLeavesTheStateOfALongSilence)
{
    const auto net = shippedShape (10);
    auto model = net.build (nam::kernels::bestLevel(), 256, true);
    EXPECT_TRUE (model->getPrewarmOnReset());

    const auto x = testSignal (2000, 3);
    // The reference must see 6447 zeros (the 6347-sample receptive field plus 100) before x. The
    // prewarmed model's output must match the last x.size() samples of that run.
    std::vector<double> padded (6347 + 100, 0.0);
    padded.insert (padded.end(), x.begin(), x.end());
    const auto full = net.reference().run (padded);
    const std::vector<double> want (full.end() - (long) x.size(), full.end());

    EXPECT_LT (relativeError (runBlocks (*model, x, { 256 }), want), 2e-5);
}

#if QUORVEL_COUNTS_ALLOCATIONS // not in a sanitizer build, where the sanitizer owns the heap
TEST (WaveNet, ProcessingAndResettingForTheSameSizeDoNotAllocate)
{
    const auto net = shippedShape (11);
    auto model = net.build (nam::kernels::bestLevel(), 512, true);
    auto x = testSignal (4096, 4);

    long allocations = 0;
    {
        // Blocks up to 512 and resets to the same size or smaller, with prewarm on, must not
        // allocate.
        quorveltest::ScopedAllocationCount counter;
        for (const int n : { 512, 1, 300, 512, 77 })
        {
            double* p = x.data();
            model->process (&p, &p, n);
        }
        model->reset (48000.0, 512); // with prewarm
        model->reset (48000.0, 100);
        double* p = x.data();
        model->process (&p, &p, 100);
        allocations = counter.count();
    }
    EXPECT_EQ (allocations, 0);

    // The counter does see allocations: growing the block size needs memory.
    {
        quorveltest::ScopedAllocationCount counter;
        // Growing the block size past 512 must allocate, which shows the counter is live.
        model->reset (48000.0, 2048);
        allocations = counter.count();
    }
    EXPECT_GT (allocations, 0);
}
#endif

TEST (WaveNet, RejectsAWrongWeightCount)
{
    auto net = shippedShape (12);
    // One weight too few, one too many, or none at all: the constructor must throw in each case.
    for (const long delta : { -1L, 1L, -12146L })
    {
        auto w = net.weights;
        w.resize ((std::size_t) ((long) w.size() + delta));
        EXPECT_THROW (WaveNet (net.shape, w, -1.0), std::exception) << delta;
    }
}

} // namespace
