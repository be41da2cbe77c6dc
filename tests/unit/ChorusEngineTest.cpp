/*
 * Unit tests for ChorusEngine that drive it through block views over float buffers owned by the
 * test, then check its derived state and its output. TestBuffer owns one vector per channel plus
 * the pointer array that views need. processInBlocks cuts a buffer into consecutive blocks and can
 * pair each block with a dry block. measureDelayMs turns a stereo sin/cos probe into the
 * instantaneous delay in milliseconds. Most tests set rateHz and targetDepth before prepare,
 * because prepare takes the depth straight from targetDepth, as the depth-smoothing and reset
 * tests show. Results are read back through the engine's getters for line length, table, depth,
 * LFO phase and low-pass coefficient.
 */
#include "engine/ChorusEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using chorusquorvel::AudioBlockView;
using chorusquorvel::ChorusEngine;

namespace
{
constexpr double pi = 3.14159265358979323846;

/** Owns channel buffers and hands out block views over them. */
struct TestBuffer
{
    // Each channel starts as numSamples zeros. The pointers are collected only after data is
    // complete, so none of them points into a vector that later reallocates.
    TestBuffer (int numChannels, int numSamples)
        : data ((size_t) numChannels, std::vector<float> ((size_t) numSamples, 0.0f))
    {
        rebuildPointers();
    }

    // A copy must rebuild its own pointers, because copied pointers would still address the other
    // buffer's vectors. Assignment is deleted so that no copy path can skip the rebuild.
    TestBuffer (const TestBuffer& other) : data (other.data) { rebuildPointers(); }
    TestBuffer& operator= (const TestBuffer&) = delete;

    // Gives one pointer per channel, in channel order. It must run again whenever a channel vector
    // reallocates.
    void rebuildPointers()
    {
        pointers.clear();

        for (auto& channel : data)
            pointers.push_back (channel.data());
    }

    // start and length apply to every channel alike. The view refers to this buffer's pointer
    // array, so the buffer must outlive it.
    AudioBlockView view (int start, int length)
    {
        return { pointers.data(), (int) pointers.size(), start, length };
    }

    // Takes the length from channel 0, so the buffer needs at least one channel and channels of
    // equal length.
    AudioBlockView all() { return view (0, (int) data.front().size()); }

    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// The last block takes whatever is left: 6000 samples in blocks of 333 give 18 full blocks (5994
// samples) and then one block of 6. A dry buffer gets the same start and length, so it needs at
// least as many samples as buffer.
void processInBlocks (ChorusEngine& engine, TestBuffer& buffer, int blockSize, TestBuffer* dry = nullptr)
{
    const int total = (int) buffer.data.front().size();

    for (int start = 0; start < total; start += blockSize)
    {
        const int length = std::min (blockSize, total - start);
        const auto block = buffer.view (start, length);

        if (dry != nullptr)
        {
            const auto dryView = dry->view (start, length);
            // The dry view is a local that lives until process returns, and the engine receives
            // its address only for that call.
            engine.process (block, &dryView);
        }
        else
        {
            engine.process (block);
        }
    }
}

/** The delay a listener hears, sample by sample, in milliseconds.

    Channel 0 carries sin and channel 1 cos of a 100 Hz probe tone; both share the one
    delay curve, so the output's phase angle gives the instantaneous delay without any
    demodulation filter. The probe's 10 ms period covers the whole 3.2 .. 8.5 ms range
    unambiguously. The input low-pass adds a tiny phase lag, subtracted here. */
std::vector<double> measureDelayMs (double sampleRate, float rateHz, float depth, double seconds)
{
    ChorusEngine engine;
    engine.rateHz = rateHz;
    engine.targetDepth = depth;
    engine.prepare (sampleRate, 2);

    // The sample count is truncated, so a fractional sample at the end is dropped.
    const int numSamples = (int) (seconds * sampleRate);
    // Radians per sample of the 100 Hz probe, about 0.01309 at 48 kHz.
    const double omega = 2.0 * pi * 100.0 / sampleRate;

    TestBuffer buffer (2, numSamples);

    for (int n = 0; n < numSamples; ++n)
    {
        // The angle is reduced to one turn before sin and cos, and only the results are rounded to
        // float.
        const double angle = std::fmod (omega * n, 2.0 * pi);
        buffer.data[0][(size_t) n] = (float) std::sin (angle);
        buffer.data[1][(size_t) n] = (float) std::cos (angle);
    }

    processInBlocks (engine, buffer, 480);

    const double a = engine.getLowpassCoef();
    // Phase lag, in samples, of a one-pole y[n] = (1 - a) x[n] + a y[n-1] at the probe frequency.
    // That is the filter form the impulse test below sees, with gain 1 - a and then (1 - a) a.
    const double lowpassLag = std::atan2 (a * std::sin (omega), 1.0 - a * std::cos (omega)) / omega;

    // Skip the start, where the lines still hold the silence they were cleared to.
    const int settled = (int) std::ceil (0.012 * sampleRate);
    std::vector<double> delayMs;

    for (int n = settled; n < numSamples; ++n)
    {
        // Both channels go through the same delay and filter, so atan2 of the sin and cos outputs
        // is the delayed probe's phase.
        const double outAngle = std::atan2 ((double) buffer.data[0][(size_t) n], (double) buffer.data[1][(size_t) n]);
        // Input phase minus output phase is the lag in radians. fmod keeps the sign of its first
        // argument, so a negative result is moved up into 0 .. 2π.
        double lag = std::fmod (omega * n - outAngle, 2.0 * pi);

        if (lag < 0.0)
            lag += 2.0 * pi;

        // The lag becomes samples, the filter's share is removed, and the rest is scaled to
        // milliseconds. For example, 153.6 samples at 48 kHz is 3.2 ms.
        delayMs.push_back ((lag / omega - lowpassLag) * 1000.0 / sampleRate);
    }

    return delayMs;
}

const double commonRates[] = { 44100.0, 48000.0, 96000.0 };
} // namespace

TEST (ChorusEngine, LineLengthCoversTheLongestDelayAndTheWindow)
{
    const struct
    {
        double sampleRate;
        int lineLength;
    } cases[] = {
        { 8000.0, 140 },  { 22050.0, 260 }, { 44100.0, 447 },   { 48000.0, 481 },
        { 88200.0, 822 }, { 96000.0, 889 }, { 192000.0, 1705 },
    };

    for (const auto& c : cases)
    {
        ChorusEngine engine;
        engine.prepare (c.sampleRate, 2);
        // These are exact lengths, not bounds. They grow with the rate but less than in
        // proportion: 140 at 8 kHz against 1705 at 192 kHz.
        EXPECT_EQ (engine.getLineLength(), c.lineLength) << c.sampleRate << " Hz";
    }
}

TEST (ChorusEngine, FractionalDelayTableRowsSumToOne)
{
    ChorusEngine engine;
    engine.prepare (48000.0, 1);

    const auto& table = engine.getFractionalDelayTable();
    ASSERT_EQ (table.size(), (size_t) (ChorusEngine::numTableRows * ChorusEngine::numTaps));

    for (int r = 0; r < ChorusEngine::numTableRows; ++r)
    {
        double sum = 0.0;

        for (int k = 0; k < ChorusEngine::numTaps; ++k)
            sum += table[(size_t) (r * ChorusEngine::numTaps + k)];

        // A row summing to one passes a constant input at unit gain whatever fractional position
        // it serves.
        EXPECT_NEAR (sum, 1.0, 1.0e-6) << "row " << r;
    }

    // Whole-sample rows are plain unit impulses: row 0 at tap 31, row 512 at tap 32.
    const struct
    {
        int row;
        int impulseTap;
    } wholeRows[] = { { 0, 31 }, { 512, 32 } };

    for (const auto& w : wholeRows)
        for (int k = 0; k < ChorusEngine::numTaps; ++k)
            EXPECT_NEAR (table[(size_t) (w.row * ChorusEngine::numTaps + k)], k == w.impulseTap ? 1.0 : 0.0, 1.0e-6)
                << "row " << w.row << " tap " << k;
}

TEST (ChorusEngine, TableIsBuiltOnceAndKeptAcrossPreparations)
{
    ChorusEngine engine;
    engine.prepare (44100.0, 2);
    const auto tableCopy = engine.getFractionalDelayTable();
    const float* tableData = engine.getFractionalDelayTable().data();

    engine.prepare (96000.0, 1);

    // Equal data pointers show the table was not reallocated by the second prepare. The line
    // length and channel count do follow that second prepare (889 at 96 kHz, as in the first
    // test).
    EXPECT_EQ (engine.getFractionalDelayTable().data(), tableData);
    EXPECT_EQ (engine.getFractionalDelayTable(), tableCopy);
    EXPECT_EQ (engine.getLineLength(), 889);
    EXPECT_EQ (engine.getNumPreparedChannels(), 1);
}

TEST (ChorusEngine, DelayAtDepthZeroIsAConstant3Point2Milliseconds)
{
    for (double sampleRate : commonRates)
    {
        // 3.2 ms at 48 kHz is 153.6 samples, a fractional delay, so this also exercises the
        // interpolating table rather than a whole-sample tap.
        const auto delay = measureDelayMs (sampleRate, 1.0f, 0.0f, 0.5);
        ASSERT_FALSE (delay.empty());

        const auto [lo, hi] = std::minmax_element (delay.begin(), delay.end());
        EXPECT_NEAR (*lo, 3.2, 1.0e-4) << sampleRate << " Hz";
        EXPECT_NEAR (*hi, 3.2, 1.0e-4) << sampleRate << " Hz";
    }
}

TEST (ChorusEngine, DelaySweepsFrom3Point2To8Point5MillisecondsAtDepthOne)
{
    const float rates[] = { 0.3f, 1.0f, 3.0f };

    for (double sampleRate : commonRates)
    {
        for (float rate : rates)
        {
            const double period = 1.0 / rate;
            // 3.3 periods leave at least three upward midpoint crossings after the settling skip.
            // At 0.3 Hz that is 11 s of audio.
            const auto delay = measureDelayMs (sampleRate, rate, 1.0f, 3.3 * period);

            const auto [lo, hi] = std::minmax_element (delay.begin(), delay.end());
            EXPECT_NEAR (*lo, 3.2, 1.0e-3) << sampleRate << " Hz, " << rate << " Hz";
            EXPECT_NEAR (*hi, 8.5, 1.0e-3) << sampleRate << " Hz, " << rate << " Hz";

            // Period from the upward crossings of the sweep's midpoint.
            const double mid = 0.5 * (3.2 + 8.5);
            std::vector<double> crossings;

            for (size_t n = 1; n < delay.size(); ++n)
                if (delay[n - 1] < mid && delay[n] >= mid)
                    crossings.push_back ((double) (n - 1) + (mid - delay[n - 1]) / (delay[n] - delay[n - 1]));

            ASSERT_GE (crossings.size(), 3u) << sampleRate << " Hz, " << rate << " Hz";

            // The oscillator's phase is a single-precision accumulator, whose per-sample
            // step is rounded to the phase's resolution: at 96 kHz and 0.3 Hz that stretches
            // the period by 0.37 %, about 12 ms of a 3.3 s sweep, far below what anyone hears.
            for (size_t k = 1; k < crossings.size(); ++k)
                EXPECT_NEAR ((crossings[k] - crossings[k - 1]) / sampleRate, period, period * 5.0e-3)
                    << sampleRate << " Hz, " << rate << " Hz";
        }
    }
}

TEST (ChorusEngine, WetSignalKeepsTheLevelOfALowTone)
{
    // The interpolation rows are normalised, so sweeping the delay must not move the level.
    ChorusEngine engine;
    engine.rateHz = 3.0f;
    engine.targetDepth = 1.0f;
    engine.prepare (48000.0, 1);

    const int numSamples = 48000;
    TestBuffer buffer (1, numSamples);

    for (int n = 0; n < numSamples; ++n)
        buffer.data[0][(size_t) n] = (float) std::sin (2.0 * pi * 200.0 * n / 48000.0);

    processInBlocks (engine, buffer, 256);

    // Peak over the settled part; the sweep shifts the tone's pitch only by a fraction
    // of a per cent, which leaves the peaks where they were.
    float peak = 0.0f;

    // The first 1000 samples, about 21 ms at 48 kHz, are skipped so the silent start of the lines
    // does not lower the peak.
    for (int n = 1000; n < numSamples; ++n)
        peak = std::max (peak, std::abs (buffer.data[0][(size_t) n]));

    EXPECT_NEAR (peak, 1.0f, 2.0e-3f);
}

TEST (ChorusEngine, DepthSmoothingReachesTwoThirdsInTenMilliseconds)
{
    for (double sampleRate : commonRates)
    {
        ChorusEngine engine;
        engine.targetDepth = 0.0f;
        engine.prepare (sampleRate, 1);
        ASSERT_EQ (engine.getDepth(), 0.0f);

        engine.targetDepth = 1.0f;
        const int tenMs = (int) std::lround (sampleRate * 0.01);
        TestBuffer buffer (1, tenMs);
        // 480 samples at 48 kHz go through in seven blocks of 64 and one of 32. Reaching 1 - e^-1
        // ≈ 0.632 means an exponential glide whose time constant is 10 ms.
        processInBlocks (engine, buffer, 64);

        EXPECT_NEAR (engine.getDepth(), 1.0 - std::exp (-1.0), 1.0e-4) << sampleRate << " Hz";

        TestBuffer rest (1, tenMs * 9);
        processInBlocks (engine, rest, 64);
        // After 100 ms, ten time constants, the remaining gap is e^-10 ≈ 4.5e-5, which is inside
        // the 1e-4 tolerance.
        EXPECT_NEAR (engine.getDepth(), 1.0, 1.0e-4) << sampleRate << " Hz";
    }
}

TEST (ChorusEngine, LowpassCutoffFollowsDepthOnlyAtHighSampleRates)
{
    const struct
    {
        double sampleRate;
        float depth;
        double cutoffHz;
    } cases[] = {
        { 44100.0, 0.0f, 0.49 * 44100.0 }, { 44100.0, 1.0f, 0.49 * 44100.0 },
        { 48000.0, 0.0f, 0.49 * 48000.0 }, { 48000.0, 0.5f, 0.49 * 48000.0 }, { 48000.0, 1.0f, 0.49 * 48000.0 },
        { 96000.0, 0.0f, 0.49 * 96000.0 }, { 96000.0, 1.0f, 43250.0 },
        { 192000.0, 0.0f, 52000.0 },       { 192000.0, 0.5f, 0.5 * (104000.0 - 35000.0 * 0.25) },
    };

    for (const auto& c : cases)
    {
        ChorusEngine engine;
        engine.targetDepth = c.depth;
        engine.prepare (c.sampleRate, 1);

        TestBuffer empty (1, 1);
        // A zero-length view still recomputes the coefficient. At 192 kHz and depth 0 it should be
        // exp (-2π · 52000 / 192000) ≈ 0.182.
        engine.process (empty.view (0, 0));

        EXPECT_NEAR (engine.getLowpassCoef(), std::exp (-2.0 * pi * c.cutoffHz / c.sampleRate), 2.0e-6)
            << c.sampleRate << " Hz, depth " << c.depth;
    }
}

TEST (ChorusEngine, UnpreparedEngineLeavesTheBlockUntouched)
{
    ChorusEngine engine;
    TestBuffer buffer (2, 64);

    for (int n = 0; n < 64; ++n)
        buffer.data[0][(size_t) n] = buffer.data[1][(size_t) n] = (float) n;

    const auto before = buffer.data;
    // An unprepared engine returns without writing, and its coefficient stays at the 0 it starts
    // with.
    engine.process (buffer.all());

    EXPECT_EQ (buffer.data, before);
    EXPECT_EQ (engine.getLowpassCoef(), 0.0f);
}

TEST (ChorusEngine, EmptyBlockChangesOnlyTheLowpassCoefficient)
{
    ChorusEngine engine;
    engine.prepare (48000.0, 1);
    // prepare leaves the coefficient at 0; only process sets it.
    ASSERT_EQ (engine.getLowpassCoef(), 0.0f);

    TestBuffer buffer (1, 16);
    engine.process (buffer.view (0, 0));

    // exp (-2π · 0.49) ≈ 0.046. Phase and depth stay where prepare put them, and 0.5 is the depth
    // the engine has when targetDepth is never set.
    EXPECT_NEAR (engine.getLowpassCoef(), std::exp (-2.0 * pi * 0.49), 1.0e-6);
    EXPECT_EQ (engine.getLfoPhase(), 0.0f);
    EXPECT_EQ (engine.getDepth(), 0.5f);
}

TEST (ChorusEngine, ThirtyThreeSampleFloorSetsTheDelayAtLowSampleRates)
{
    // At 8 kHz, 3.2 ms is 25.6 samples: the floor makes it exactly 33, a whole number,
    // so the kernel is the closing unit-impulse row.
    ChorusEngine engine;
    engine.targetDepth = 0.0f;
    engine.prepare (8000.0, 1);

    TestBuffer buffer (1, 100);
    buffer.data[0][0] = 1.0f;
    engine.process (buffer.all());

    const auto& out = buffer.data[0];
    // The impulse leaves the one-pole low-pass as 1 - a at sample 33 and decays by a factor a per
    // sample afterwards.
    const float gain = 1.0f - engine.getLowpassCoef();

    for (int n = 0; n < 33; ++n)
        EXPECT_EQ (out[(size_t) n], 0.0f) << n;

    EXPECT_NEAR (out[33], gain, 1.0e-6);
    EXPECT_NEAR (out[34], gain * engine.getLowpassCoef(), 1.0e-6);
}

TEST (ChorusEngine, DryBlockGivesTheEvenAverageOfWetAndDry)
{
    const int numSamples = 2000;
    TestBuffer input (2, numSamples);
    TestBuffer dry (2, numSamples);

    for (int n = 0; n < numSamples; ++n)
    {
        input.data[0][(size_t) n] = (float) std::sin (0.01 * n);
        input.data[1][(size_t) n] = (float) std::sin (0.037 * n);
        dry.data[0][(size_t) n] = (float) std::cos (0.003 * n);
        // Dry channel 1 is a constant, so any part of the result that follows the wet signal on
        // that channel can only come from the wet path.
        dry.data[1][(size_t) n] = 0.25f;
    }

    ChorusEngine wetOnly, withDry;

    for (auto* e : { &wetOnly, &withDry })
    {
        e->rateHz = 2.0f;
        e->targetDepth = 0.8f;
        e->prepare (44100.0, 2);
    }

    // These copies go through TestBuffer's copy constructor, so each holds its own pointers, and
    // both engines see identical input.
    TestBuffer wetOut = input;
    TestBuffer mixOut = input;

    processInBlocks (wetOnly, wetOut, 100);
    processInBlocks (withDry, mixOut, 100, &dry);

    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < numSamples; ++n)
            ASSERT_EQ (mixOut.data[(size_t) c][(size_t) n],
                       0.5f * wetOut.data[(size_t) c][(size_t) n] + 0.5f * dry.data[(size_t) c][(size_t) n])
                << "channel " << c << " sample " << n;
}

TEST (ChorusEngine, OutputDoesNotDependOnTheBlockSize)
{
    // At 48 kHz the low-pass coefficient does not move with the depth, so even a gliding
    // depth gives the same samples whatever the blocks.
    const int numSamples = 6000;
    std::vector<float> reference;

    // The sizes run from single samples, through sizes that leave odd remainders, to one block
    // holding the whole signal.
    for (int blockSize : { 1, 2, 7, 64, 333, 512, 6000 })
    {
        ChorusEngine engine;
        engine.rateHz = 2.5f;
        engine.targetDepth = 0.0f;
        engine.prepare (48000.0, 1);
        // Raising the target only after prepare makes the depth glide during processing, so any
        // per-block handling of the glide would show in the samples.
        engine.targetDepth = 1.0f;

        TestBuffer buffer (1, numSamples);

        for (int n = 0; n < numSamples; ++n)
            buffer.data[0][(size_t) n] = (float) std::sin (0.05 * n) * 0.5f;

        processInBlocks (engine, buffer, blockSize);

        if (reference.empty())
            reference = buffer.data[0];
        else
            EXPECT_EQ (buffer.data[0], reference) << "block size " << blockSize;
    }
}

TEST (ChorusEngine, ChannelsShareTheSweepButNotTheirSignals)
{
    const int numSamples = 3000;
    // The two channels get different frequencies, 0.02 and 0.05 radians per sample, so a channel
    // that read the other's line would fail.
    auto signal = [] (int c, int n) { return (float) std::sin ((0.02 + 0.03 * c) * n); };

    ChorusEngine stereo;
    stereo.rateHz = 1.5f;
    stereo.targetDepth = 0.7f;
    stereo.prepare (44100.0, 2);

    TestBuffer both (2, numSamples);

    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < numSamples; ++n)
            both.data[(size_t) c][(size_t) n] = signal (c, n);

    processInBlocks (stereo, both, 128);

    for (int c = 0; c < 2; ++c)
    {
        ChorusEngine mono;
        mono.rateHz = 1.5f;
        mono.targetDepth = 0.7f;
        mono.prepare (44100.0, 1);

        TestBuffer one (1, numSamples);

        for (int n = 0; n < numSamples; ++n)
            one.data[0][(size_t) n] = signal (c, n);

        processInBlocks (mono, one, 128);
        // Each stereo channel matches, bit for bit, a mono engine fed that channel alone. The
        // channels therefore share the LFO and depth but keep separate lines.
        EXPECT_EQ (one.data[0], both.data[(size_t) c]) << "channel " << c;
    }
}

TEST (ChorusEngine, ResetReturnsToTheFreshlyPreparedState)
{
    const int numSamples = 4000;
    auto fill = [] (TestBuffer& b) {
        for (int n = 0; n < (int) b.data[0].size(); ++n)
            b.data[0][(size_t) n] = (float) std::sin (0.013 * n);
    };

    ChorusEngine fresh;
    fresh.rateHz = 0.7f;
    fresh.targetDepth = 0.9f;
    fresh.prepare (96000.0, 1);
    TestBuffer expected (1, numSamples);
    fill (expected);
    processInBlocks (fresh, expected, 97);

    ChorusEngine used;
    used.rateHz = 0.7f;
    used.targetDepth = 0.2f;
    used.prepare (96000.0, 1);
    TestBuffer noise (1, 5000);
    fill (noise);
    // 5000 samples at depth 0.2 leave the lines, phase and smoother unlike a fresh engine's.
    processInBlocks (used, noise, 256);

    used.targetDepth = 0.9f;
    used.reset();
    EXPECT_EQ (used.getLfoPhase(), 0.0f);
    // Like prepare, reset jumps the depth straight to the target instead of gliding to it.
    EXPECT_EQ (used.getDepth(), 0.9f);

    // The low-pass coefficient is recomputed from the depth at the start of each call,
    // so it does not need resetting.
    TestBuffer actual (1, numSamples);
    fill (actual);
    processInBlocks (used, actual, 97);

    // The exact match after 4000 samples also requires reset to clear the delay lines.
    EXPECT_EQ (actual.data[0], expected.data[0]);
}

TEST (ChorusEngine, PhaseStaysBelowOneAtTheFastestRate)
{
    ChorusEngine engine;
    engine.rateHz = 3.0f;
    engine.prepare (48000.0, 1);

    TestBuffer buffer (1, 1000);

    // Checking after each of the 100 blocks catches a wrap that let the phase reach 1 even
    // briefly.
    for (int block = 0; block < 100; ++block)
    {
        engine.process (buffer.all());
        ASSERT_GE (engine.getLfoPhase(), 0.0f);
        ASSERT_LT (engine.getLfoPhase(), 1.0f);
    }

    // 100000 samples at 3 Hz / 48 kHz: 6.25 cycles, a quarter past the start (give or
    // take the single-precision accumulator's drift of a few parts in ten thousand).
    EXPECT_NEAR (engine.getLfoPhase(), 0.25, 2.0e-3);
}

TEST (ChorusEngine, ExtraChannelsBeyondThosePreparedAreLeftAlone)
{
    ChorusEngine engine;
    engine.prepare (48000.0, 1);

    TestBuffer buffer (2, 256);
    std::fill (buffer.data[1].begin(), buffer.data[1].end(), 0.5f);
    buffer.data[0][0] = 1.0f;

    engine.process (buffer.all());

    // The engine was prepared for one channel, so channel 1 must keep its 0.5 fill.
    EXPECT_TRUE (std::all_of (buffer.data[1].begin(), buffer.data[1].end(), [] (float x) { return x == 0.5f; }));
}
