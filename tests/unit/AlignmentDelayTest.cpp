/*
 * These tests check a delay that works on each channel separately. Each test feeds a ramp of
 * never-zero samples through process in blocks and compares the result with the same ramp shifted
 * by the delay, with zeros in front. The same AlignmentDelay object keeps its history from one
 * runChannel call to the next, so the order of calls within a test decides what each call should
 * output. Fresh objects are built wherever history must not carry over.
 */
#include "engine/AlignmentDelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using chorusquorvel::AlignmentDelay;

namespace
{
/** A recognisable, never-zero input: sample n of channel c. */
float testSample (int channel, int n) { return 1.0f + (float) n + 0.5f * (float) channel; }

// Builds the expected output: the first delay samples are zero, then output n is input n - delay.
// For example, channel 0 with delay 3 and 5 samples gives {0, 0, 0, 1, 2}.
std::vector<float> delayedInput (int channel, int numSamples, int delay)
{
    std::vector<float> expected ((size_t) numSamples, 0.0f);

    // When delay is at least numSamples this loop never runs and the expected output is all zeros.
    for (int n = delay; n < numSamples; ++n)
        expected[(size_t) n] = testSample (channel, n - delay);

    return expected;
}

/** Runs one channel through the delay in blocks of blockSize, returning the output. */
std::vector<float> runChannel (AlignmentDelay& delay, int channel, int numSamples, int blockSize)
{
    // process works in place, so this vector is first the input and, once returned, the output.
    std::vector<float> samples ((size_t) numSamples);

    for (int n = 0; n < numSamples; ++n)
        samples[(size_t) n] = testSample (channel, n);

    // The last block is cut short by the min: 20 samples in blocks of 7 go in as 7, 7 and 6.
    for (int start = 0; start < numSamples; start += blockSize)
        delay.process (channel, samples.data() + start, std::min (blockSize, numSamples - start));

    return samples;
}
} // namespace

TEST (AlignmentDelay, DelaysByExactlyTheGivenSamplesWhateverTheBlockSize)
{
    // Some delays are longer than some block sizes and some shorter. 5000 is not a multiple of 64,
    // 511, 512 or 4096, so those runs also end on a partial block.
    const int delays[] = { 0, 1, 2, 3, 21, 64, 195, 1000 };
    const int blockSizes[] = { 1, 2, 5, 64, 511, 512, 4096 };
    const int numSamples = 5000;

    for (int delay : delays)
    {
        for (int blockSize : blockSizes)
        {
            // A fresh object for each pair keeps one case's history out of the next.
            AlignmentDelay alignment;
            alignment.prepare (2, delay);
            EXPECT_EQ (alignment.getDelaySamples(), delay);

            EXPECT_EQ (runChannel (alignment, 0, numSamples, blockSize), delayedInput (0, numSamples, delay))
                << "delay " << delay << ", blocks of " << blockSize;
        }
    }
}

TEST (AlignmentDelay, ABlockLongerThanTheDelayWrapsTheLineSeveralTimes)
{
    AlignmentDelay alignment;
    alignment.prepare (1, 3);

    // One call of 20 samples goes round the 3-sample line almost seven times.
    EXPECT_EQ (runChannel (alignment, 0, 20, 20), delayedInput (0, 20, 3));
}

TEST (AlignmentDelay, ZeroDelayLeavesEveryChannelUntouched)
{
    // Negative requests are expected to be clamped and reported as a delay of 0.
    const int requested[] = { 0, -1, -5 };

    for (int delay : requested)
    {
        AlignmentDelay alignment;
        alignment.prepare (2, delay);
        EXPECT_EQ (alignment.getDelaySamples(), 0);

        // Channels 2 and -1 lie outside the two prepared ones and must pass through as well.
        for (int channel : { 0, 1, 2, -1 })
            EXPECT_EQ (runChannel (alignment, channel, 100, 7), delayedInput (channel, 100, 0))
                << "requested " << delay << ", channel " << channel;
    }
}

TEST (AlignmentDelay, UnpreparedDelayPassesSamplesThrough)
{
    AlignmentDelay alignment;
    EXPECT_EQ (runChannel (alignment, 0, 50, 16), delayedInput (0, 50, 0));
}

TEST (AlignmentDelay, ChannelOutsideThePreparedLinesIsLeftUnchanged)
{
    AlignmentDelay alignment;
    alignment.prepare (2, 4);

    for (int channel : { 2, 3, -1 })
        EXPECT_EQ (runChannel (alignment, channel, 40, 8), delayedInput (channel, 40, 0)) << "channel " << channel;
}

TEST (AlignmentDelay, ChannelsAdvanceIndependently)
{
    AlignmentDelay alignment;
    alignment.prepare (2, 5);

    // Channel 1 processed alone first must not move channel 0's position.
    const auto first1 = runChannel (alignment, 1, 12, 12);
    EXPECT_EQ (first1, delayedInput (1, 12, 5));

    // Three inputs against a delay of 5 give three zeros, so channel 0's line still holds all
    // three.
    const auto first0 = runChannel (alignment, 0, 3, 3);
    EXPECT_EQ (first0, delayedInput (0, 3, 5));

    // Interleaved calls of different lengths: each channel sees only its own history.
    std::vector<float> a (4, 9.0f), b (7, 8.0f);
    alignment.process (0, a.data(), (int) a.size());
    alignment.process (1, b.data(), (int) b.size());

    // Channel 0 had 3 inputs, so its next 4 outputs are 2 zeros then its first two inputs.
    EXPECT_EQ (a, (std::vector<float> { 0.0f, 0.0f, testSample (0, 0), testSample (0, 1) }));
    // Channel 1 had 12 inputs, 7..11 still in the line.
    EXPECT_EQ (b, (std::vector<float> { testSample (1, 7), testSample (1, 8), testSample (1, 9), testSample (1, 10),
                                        testSample (1, 11), 8.0f, 8.0f }));
}

TEST (AlignmentDelay, EmptyCallChangesNothing)
{
    AlignmentDelay alignment;
    alignment.prepare (1, 2);

    std::vector<float> first { 1.0f, 2.0f };
    alignment.process (0, first.data(), 2);
    alignment.process (0, first.data(), 0);
    // A null pointer with a nonzero count must be ignored rather than read.
    alignment.process (0, nullptr, 5);

    std::vector<float> next { 3.0f, 4.0f };
    alignment.process (0, next.data(), 2);
    // After the first call the line held 1 and 2. The two empty calls left it alone, so those come
    // out now.
    EXPECT_EQ (next, (std::vector<float> { 1.0f, 2.0f }));
}

TEST (AlignmentDelay, ClearRestartsEveryChannelFromSilence)
{
    AlignmentDelay alignment;
    alignment.prepare (2, 6);

    // Uneven counts and block sizes leave the two channels at different positions, and clear must
    // reset both.
    runChannel (alignment, 0, 10, 3);
    runChannel (alignment, 1, 17, 4);

    alignment.clear();
    EXPECT_EQ (alignment.getDelaySamples(), 6);

    for (int channel : { 0, 1 })
        EXPECT_EQ (runChannel (alignment, channel, 30, 5), delayedInput (channel, 30, 6)) << "channel " << channel;
}

TEST (AlignmentDelay, PrepareDiscardsPreviousContent)
{
    AlignmentDelay alignment;
    alignment.prepare (1, 4);
    runChannel (alignment, 0, 10, 10);

    // Re-preparing with more channels and a shorter delay must start every line from silence, so
    // none of the 10 earlier samples show up.
    alignment.prepare (3, 2);
    EXPECT_EQ (alignment.getNumChannels(), 3);

    for (int channel : { 0, 1, 2 })
        EXPECT_EQ (runChannel (alignment, channel, 9, 4), delayedInput (channel, 9, 2)) << "channel " << channel;
}
