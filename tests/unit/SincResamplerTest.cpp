/*
 * Unit tests for SincResampler that check which path prepare picks and the table and buffer sizes
 * it sets, rebuild its outputs sample by sample to confirm they match exactly, and measure its
 * delay, output counts and frequency response. They also check that output survives calls with
 * little or no room, does not depend on how input is split into blocks or on reset, and that bad
 * arguments are handled. Most tests run over the shared conversions table through the local
 * prepare and runBlocks helpers, so every rate pair uses the same cutoff rule and call pattern.
 */
#include "engine/SincResampler.h"
#include "support/SignalMeasure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

using chorusquorvel::SincResampler;

namespace
{
// One rate pair plus the kernel half-width N in input samples. The table below sets N to about the
// input rate over 1000, that is about 1 ms of input.
struct Conversion
{
    double inRate;
    double outRate;
    int halfTaps;
};

// Sets the cutoff to 95.5% of the lower rate's Nyquist. For 44100 -> 48000 this is 22050 x 0.955 =
// 21057.75 Hz.
double cutoffFor (const Conversion& c) { return std::min (c.inRate, c.outRate) * 0.5 * 0.955; }

// Every test resampler goes through here, so the tables and buffers they check are sized with
// maxBlock 512 unless a test calls prepare itself.
void prepare (SincResampler& r, const Conversion& c, int maxBlock = 512)
{
    r.prepare (c.inRate, c.outRate, c.halfTaps, cutoffFor (c), maxBlock);
}

/** Feeds input in blocks of the given sizes (cycling through them), with room for every
    output each call, and returns all outputs. */
std::vector<float> runBlocks (SincResampler& r, const std::vector<float>& input, const std::vector<int>& blockSizes)
{
    std::vector<float> output;
    std::vector<float> scratch (4096);
    size_t offset = 0;

    for (size_t call = 0; offset < input.size(); ++call)
    {
        // Cycles through the block sizes and cuts the last block to what is left. For 3000 samples
        // with { 256, 17 } the calls take 256, 17, 256, ... until the remainder.
        const int n = (int) std::min ((size_t) blockSizes[call % blockSizes.size()], input.size() - offset);
        // The scratch buffer gives 4096 outputs of room per call, enough for the largest block
        // here at the largest upsampling ratio (512 x 48000 / 22050, about 1115), so no call runs
        // out of room.
        const int made = r.process (input.data() + offset, n, scratch.data(), (int) scratch.size());
        output.insert (output.end(), scratch.begin(), scratch.begin() + made);
        offset += (size_t) n;
    }

    return output;
}

/** ceil (t x outRate / inRate) for whole-number rates, in integers. */
int64_t expectedCount (int64_t t, int64_t inRate, int64_t outRate)
{
    // Reduces the ratio first so t x m stays small. For 44100 and 48000, g = 300, l = 147, m =
    // 160, and t = 512 gives (81920 + 146) / 147 = 558.
    const int64_t g = std::gcd (inRate, outRate);
    const int64_t l = inRate / g, m = outRate / g;
    return (t * m + l - 1) / l;
}

// Mixes a slow and a fast sine with peak at most 0.8. The resulting spread of values lets the
// exactness tests tell float and double sums apart.
std::vector<float> testSignal (size_t length)
{
    std::vector<float> x (length);

    for (size_t i = 0; i < length; ++i)
        x[i] = (float) (0.5 * std::sin (0.031 * (double) i) + 0.3 * std::sin (0.77 * (double) i + 0.2));

    return x;
}

// The rate pairs cover small whole-number ratios both ways. 44101 and 44100.5 are expected to take
// the fractional path.
const Conversion conversions[] = {
    { 44100.0, 48000.0, 44 }, { 48000.0, 44100.0, 48 }, { 88200.0, 48000.0, 88 }, { 48000.0, 88200.0, 48 },
    { 96000.0, 48000.0, 96 }, { 48000.0, 96000.0, 48 }, { 22050.0, 48000.0, 22 }, { 48000.0, 22050.0, 48 },
    { 44101.0, 48000.0, 44 }, { 48000.0, 44101.0, 48 }, { 44100.5, 48000.0, 44 },
};
} // namespace

TEST (SincResampler, ChoosesTheRationalPathOnlyForSmallWholeNumberRatios)
{
    // inputStep and phaseCount are the reduced ratio inRate / g and outRate / g. They are zero
    // where the case expects the fractional path.
    const struct
    {
        Conversion conversion;
        bool rational;
        int inputStep;
        int phaseCount;
    } cases[] = {
        { { 44100.0, 48000.0, 44 }, true, 147, 160 }, { { 48000.0, 44100.0, 48 }, true, 160, 147 },
        { { 88200.0, 48000.0, 88 }, true, 147, 80 },  { { 48000.0, 88200.0, 48 }, true, 80, 147 },
        { { 96000.0, 48000.0, 96 }, true, 2, 1 },     { { 48000.0, 96000.0, 48 }, true, 1, 2 },
        { { 22050.0, 48000.0, 22 }, true, 147, 320 }, { { 48000.0, 22050.0, 48 }, true, 320, 147 },
        { { 192000.0, 48000.0, 192 }, true, 4, 1 },   { { 48000.0, 48000.0, 48 }, true, 1, 1 },
        { { 44101.0, 48000.0, 44 }, false, 0, 0 },    { { 48000.0, 44101.0, 48 }, false, 0, 0 },
        { { 44100.5, 48000.0, 44 }, false, 0, 0 },    { { 44100.0000005, 48000.0, 44 }, true, 147, 160 },
    };

    for (const auto& c : cases)
    {
        SincResampler r;
        prepare (r, c.conversion);
        const auto label = std::to_string (c.conversion.inRate) + " -> " + std::to_string (c.conversion.outRate);

        EXPECT_EQ (r.rational, c.rational) << label;
        EXPECT_DOUBLE_EQ (r.step, c.conversion.inRate / c.conversion.outRate) << label;
        // The kernel table has 512 entries per input sample of half-width plus two. The extra
        // trailing zero lets the fractional path read q + 1 at the far edge.
        EXPECT_EQ (r.kernelTable.size(), (size_t) c.conversion.halfTaps * 512 + 2) << label;
        EXPECT_EQ (r.kernelTable.back(), 0.0f) << label;
        EXPECT_EQ (r.historyLength, 4 * c.conversion.halfTaps + 2 * 512 + 64) << label;

        if (c.rational)
        {
            EXPECT_EQ (r.inputStep, c.inputStep) << label;
            EXPECT_EQ (r.phaseCount, c.phaseCount) << label;
            EXPECT_EQ (r.tapsPerPhase, 2 * c.conversion.halfTaps) << label;
            EXPECT_EQ (r.polyphaseTable.size(), (size_t) (c.phaseCount * 2 * c.conversion.halfTaps)) << label;
            // On the rational path the history buffer is expected to be twice historyLength. On
            // the fractional path it is expected to be exactly historyLength.
            EXPECT_EQ (r.history.size(), (size_t) r.historyLength * 2) << label;
        }
        else
        {
            EXPECT_TRUE (r.polyphaseTable.empty()) << label;
            EXPECT_EQ (r.history.size(), (size_t) r.historyLength) << label;
        }
    }
}

TEST (SincResampler, RationalPathSumsEachRowInSinglePrecision)
{
    // Output k sits at input position N + k L / M (counting the 2 N leading zeros): whole
    // part w, fraction p / M. It is row p of the table against the inputs w - N + 1 ..
    // w + N, summed in float in tap order. A sum kept in double would round differently.
    for (const Conversion& c : { Conversion { 44100.0, 48000.0, 44 }, Conversion { 48000.0, 96000.0, 48 } })
    {
        SincResampler r;
        prepare (r, c);
        ASSERT_TRUE (r.rational);

        const auto input = testSignal (3000);
        const auto output = runBlocks (r, input, { 256, 17 });

        const auto n = (int64_t) c.halfTaps;
        const auto l = (int64_t) r.inputStep, m = (int64_t) r.phaseCount;
        // The 2N leading zeros stand for the resampler's empty history at start-up.
        std::vector<float> padded ((size_t) (2 * n), 0.0f);
        padded.insert (padded.end(), input.begin(), input.end());

        size_t available = 0, differsInDouble = 0;
        for (int64_t k = 0;; ++k)
        {
            // For 44100 -> 48000 (L = 147, M = 160): k = 1 gives whole 44, row 147; k = 2 gives
            // 294, so whole 45, row 134.
            const int64_t whole = n + (k * l) / m, p = (k * l) % m;
            // Stops at the first output whose last tap, whole + N, would run past the input. That
            // many outputs must have been produced.
            if (whole + n >= (int64_t) padded.size())
                break;
            float sum = 0.0f;
            double wide = 0.0;
            for (int64_t j = 0; j < 2 * n; ++j)
            {
                const float x = padded[(size_t) (whole - n + 1 + j)];
                const float w = r.polyphaseTable[(size_t) (p * 2 * n + j)];
                sum += x * w;
                wide += (double) x * (double) w;
            }
            ASSERT_LT ((size_t) k, output.size());
            ASSERT_EQ (output[(size_t) k], sum) << c.inRate << " -> " << c.outRate << ", output " << k;
            // Counts outputs where a double sum would round differently. Requiring more than a
            // tenth of them makes the test sensitive to the sum type.
            differsInDouble += (float) wide != sum;
            ++available;
        }
        EXPECT_EQ (output.size(), available);
        EXPECT_GT (differsInDouble, available / 10) << "the signal must tell the two sums apart";
    }
}

TEST (SincResampler, FractionalPathBlendsTheTableInFloatAndSumsInDouble)
{
    // The running position advances by step per output; each tap's weight is the table
    // read at |f - j| x 512 with a linear blend in float, and the products are summed in
    // double and rounded once.
    const Conversion c { 44101.0, 48000.0, 44 };
    SincResampler r;
    prepare (r, c);
    ASSERT_FALSE (r.rational);

    const auto input = testSignal (3000);
    const auto output = runBlocks (r, input, { 256, 17 });

    const int n = c.halfTaps;
    std::vector<float> padded ((size_t) (2 * n), 0.0f);
    padded.insert (padded.end(), input.begin(), input.end());
    const auto& table = r.kernelTable;

    size_t k = 0, differsInFloat = 0;
    // Starts at N because of the 2N zero prefix and steps by inRate / outRate in double, as the
    // resampler is expected to.
    for (double position = n;; position += c.inRate / c.outRate, ++k)
    {
        const auto whole = (int64_t) std::floor (position);
        if (whole + n >= (int64_t) padded.size())
            break;
        const double f = position - (double) whole;
        double sum = 0.0;
        float narrow = 0.0f;
        for (int j = 1 - n; j <= n; ++j)
        {
            // Taps run from 1 - N to N, so t is at most N x 512. With f = 0 and j = N, q = N x 512
            // and q + 1 is the trailing zero entry, still inside the table.
            const double t = std::abs (f - j) * 512.0;
            const auto q = (size_t) t;
            // Linear blend between neighbouring table entries, done in float because the resampler
            // must reproduce exactly this weight.
            const float w = table[q] + (float) (t - (double) q) * (table[q + 1] - table[q]);
            const float x = padded[(size_t) (whole + j)];
            sum += (double) x * (double) w;
            narrow += x * w;
        }
        ASSERT_LT (k, output.size());
        ASSERT_EQ (output[k], (float) sum) << "output " << k;
        // Counts outputs where a float sum would round differently from the double one. This keeps
        // the check sensitive to the sum type.
        differsInFloat += narrow != (float) sum;
    }
    EXPECT_EQ (output.size(), k);
    EXPECT_GT (differsInFloat, k / 10) << "the signal must tell the two sums apart";
}

TEST (SincResampler, AnImpulseComesOutExactlyHalfTapsLater)
{
    // At equal rates with a full-band cutoff the kernel is a unit impulse at whole-sample
    // distances, so the resampler is a pure delay of its half-width.
    for (int halfTaps : { 2, 8, 44, 48, 96 })
    {
        SincResampler r;
        // A 24000 Hz cutoff is the full Nyquist band at 48 kHz, so the kernel is zero at every
        // nonzero whole-sample distance.
        r.prepare (48000.0, 48000.0, halfTaps, 24000.0, 512);

        std::vector<float> input (300, 0.0f);
        const size_t impulseAt = 37;
        input[impulseAt] = 1.0f;

        const auto output = runBlocks (r, input, { 300 });
        // With step 1, 300 inputs give exactly 300 outputs.
        ASSERT_EQ (output.size(), input.size());

        for (size_t k = 0; k < output.size(); ++k)
            EXPECT_NEAR (output[k], k == impulseAt + (size_t) halfTaps ? 1.0f : 0.0f, 1.0e-6f)
                << "half-width " << halfTaps << ", output " << k;
    }
}

TEST (SincResampler, APulseComesOutCentredHalfTapsInputSamplesLater)
{
    // Output k is centred at input time k x step - N, so a pulse at input time t0 comes
    // out centred at output (t0 + N) / step.
    for (const auto& c : conversions)
    {
        SincResampler r;
        prepare (r, c);

        // The pulse is 4 samples wide at the lower rate, so it stays below the cutoff. For 48000
        // -> 44100 sigma is 4 x 48000 / 44100, about 4.35 input samples.
        const double sigma = 4.0 * c.inRate / std::min (c.inRate, c.outRate);
        const double t0 = 400.3;
        const auto input = quorveltest::gaussianPulse (1600, t0, sigma);
        // The single-sample block in the cycle checks that the delay holds across very short
        // calls.
        const auto output = runBlocks (r, input, { 129, 1, 300 });

        const double step = c.inRate / c.outRate;
        // For 44100 -> 48000: (400.3 + 44) / 0.91875 is about 483.59 output samples.
        const double expected = (t0 + c.halfTaps) / step;
        const double measured = quorveltest::centroid (output, 0, output.size());

        EXPECT_NEAR (measured, expected, 2.0e-3) << c.inRate << " -> " << c.outRate;
    }
}

TEST (SincResampler, RunningOutputCountIsCeilOfInputOverStepForOddBlockSizes)
{
    const std::vector<int> oddSizes = { 1, 3, 7, 13, 127, 511, 255, 509, 97, 1, 1, 333, 5 };

    for (const auto& c : conversions)
    {
        SincResampler r;
        prepare (r, c);

        // Only the first n input samples are read each call. 2048 outputs of room covers 511
        // inputs at the largest upsampling ratio, about 1113.
        std::vector<float> input (512, 0.1f), output (2048);
        int64_t totalIn = 0, totalOut = 0;

        for (int call = 0; call < 4000; ++call)
        {
            const int n = oddSizes[(size_t) call % oddSizes.size()];
            totalOut += r.process (input.data(), n, output.data(), (int) output.size());
            totalIn += n;

            if (r.rational)
            {
                // The rational path must match ceil(T x outRate / inRate) exactly after every
                // call, not only on average.
                ASSERT_EQ (totalOut, expectedCount (totalIn, (int64_t) c.inRate, (int64_t) c.outRate))
                    << c.inRate << " -> " << c.outRate << " after " << totalIn << " inputs";
            }
            else
            {
                // The fractional path keeps its position as a running double; its count may
                // differ from the ideal only where T / step lies within rounding of a whole number.
                const double ideal = std::ceil ((double) totalIn / r.step);
                ASSERT_LE (std::abs ((double) totalOut - ideal), 1.0)
                    << c.inRate << " -> " << c.outRate << " after " << totalIn << " inputs";
            }
        }
    }
}

TEST (SincResampler, First512SampleCallAt44100GivesCeilAndLaterCallsFollowTheTotal)
{
    SincResampler r;
    prepare (r, { 44100.0, 48000.0, 44 });

    std::vector<float> input (512, 0.0f), output (600);
    // ceil(512 x 160 / 147) = ceil(557.28) = 558.
    EXPECT_EQ (r.process (input.data(), 512, output.data(), (int) output.size()), 558);

    int64_t total = 558;

    for (int call = 2; call <= 200; ++call)
    {
        const int made = r.process (input.data(), 512, output.data(), (int) output.size());
        // Call 2 brings the total to ceil(1024 x 160 / 147) = 1115, so it makes 557. Each later
        // call makes whatever keeps the total on the ceiling.
        EXPECT_TRUE (made == 557 || made == 558) << "call " << call;
        total += made;
        EXPECT_EQ (total, expectedCount (512 * (int64_t) call, 44100, 48000)) << "call " << call;
    }
}

TEST (SincResampler, ZeroRoomStoresTheInputAndTheNextCallCatchesUp)
{
    for (const auto& c : conversions)
    {
        const auto input = testSignal (1000);

        SincResampler reference;
        prepare (reference, c);
        // The reference gets full room on every call. The alternating run must give the same
        // samples in the same order.
        const auto expected = runBlocks (reference, input, { 200 });

        SincResampler r;
        prepare (r, c);
        std::vector<float> output, scratch (4096);

        for (size_t offset = 0; offset < input.size(); offset += 200)
        {
            // Every other call has no room at all; then the outputs wait for the next one.
            const bool room = (offset / 200) % 2 == 0;
            const int made = r.process (input.data() + offset, 200, scratch.data(), room ? (int) scratch.size() : 0);

            if (! room)
            {
                EXPECT_EQ (made, 0);
            }

            output.insert (output.end(), scratch.begin(), scratch.begin() + made);
        }

        // The last call had room, so everything available has come out, in order.
        EXPECT_EQ (output, expected) << c.inRate << " -> " << c.outRate;
    }
}

TEST (SincResampler, TooSmallAnOutputBufferLeavesTheRestForLater)
{
    for (const auto& c : conversions)
    {
        const auto input = testSignal (2000);

        SincResampler reference;
        prepare (reference, c);
        const auto expected = runBlocks (reference, input, { 500 });

        SincResampler r;
        prepare (r, c);
        // 64 outputs of room is less than many calls produce, so outputs pile up inside the
        // resampler.
        std::vector<float> output, scratch (64);

        for (size_t offset = 0; offset < input.size(); offset += 100)
        {
            int made = r.process (input.data() + offset, 100, scratch.data(), 64);
            output.insert (output.end(), scratch.begin(), scratch.begin() + made);

            // Drain what is left with empty input.
            while (made == 64)
            {
                made = r.process (nullptr, 0, scratch.data(), 64);
                output.insert (output.end(), scratch.begin(), scratch.begin() + made);
            }
        }

        EXPECT_EQ (output, expected) << c.inRate << " -> " << c.outRate;
    }
}

TEST (SincResampler, OutputDoesNotDependOnHowTheInputIsCut)
{
    // Ranges from single samples to full 512-sample blocks with uneven mixes. The first
    // partition's output is the reference, and the rest must equal it bit for bit.
    const std::vector<std::vector<int>> partitions = { { 1 }, { 2, 3 }, { 64 }, { 511, 1, 17 }, { 512 } };

    for (const auto& c : conversions)
    {
        const auto input = testSignal (5000);
        std::vector<float> reference;

        for (const auto& sizes : partitions)
        {
            SincResampler r;
            prepare (r, c);
            const auto output = runBlocks (r, input, sizes);

            if (reference.empty())
                reference = output;
            else
                EXPECT_EQ (output, reference) << c.inRate << " -> " << c.outRate << ", first block " << sizes.front();
        }
    }
}

TEST (SincResampler, ResetGivesTheSameOutputAsAFreshResampler)
{
    for (const auto& c : conversions)
    {
        const auto input = testSignal (3000);

        SincResampler fresh;
        prepare (fresh, c);
        const auto expected = runBlocks (fresh, input, { 333 });

        SincResampler used;
        prepare (used, c);
        // Leaves the history and position mid-stream so that reset has real state to clear.
        runBlocks (used, testSignal (1777), { 100 });
        used.reset();

        EXPECT_EQ (runBlocks (used, input, { 333 }), expected) << c.inRate << " -> " << c.outRate;
    }
}

TEST (SincResampler, ToneKeepsItsLevelAndFrequencyInThePassband)
{
    // Up to the cutoff minus the kernel's half transition band (about 1.4 kHz for a 1 ms
    // half-width at beta 8.6), the level stays within five thousandths of a decibel.
    const double frequencies[] = { 50.0, 1000.0, 5000.0, 12000.0, 18000.0, 19500.0, 21000.0 };

    for (const auto& c : conversions)
    {
        // For 44100 -> 48000 the edge is 21057.75 - 1500 = 19557.75 Hz, so 21000 Hz is skipped.
        // For 22050 -> 48000 it is about 9029 Hz, so 12000 Hz is skipped too.
        const double passbandEdge = cutoffFor (c) - 1500.0;

        for (double f : frequencies)
        {
            if (f > passbandEdge)
                continue;

            std::vector<float> input (12000);

            for (size_t i = 0; i < input.size(); ++i)
                input[i] = (float) (0.5 * std::sin (2.0 * 3.14159265358979323846 * f * (double) i / c.inRate));

            SincResampler r;
            prepare (r, c);
            const auto output = runBlocks (r, input, { 480 });

            // Skip the start-up (half-width plus the kernel); fit the tone at the output rate,
            // shifted by the resampler's latency, which the fit's phase absorbs.
            const size_t skip = (size_t) (4.0 * c.halfTaps * c.outRate / c.inRate) + 10;
            const auto fit = quorveltest::fitTone (output, skip, output.size() - skip, f / c.outRate);

            // The fitted amplitude must be within 0.005 dB of the input's 0.5.
            EXPECT_NEAR (quorveltest::toDecibels (fit.amplitude / 0.5), 0.0, 0.005)
                << c.inRate << " -> " << c.outRate << " at " << f << " Hz";
            // The residual is compared to the tone's RMS of 0.5 / sqrt(2) and must be more than 90
            // dB below it.
            EXPECT_LT (quorveltest::toDecibels (fit.residualRms / (0.5 / std::sqrt (2.0))), -90.0)
                << c.inRate << " -> " << c.outRate << " at " << f << " Hz";
        }
    }
}

TEST (SincResampler, ToneAboveTheLowerNyquistIsRejectedWhenGoingDown)
{
    // 23 kHz exists at 48 kHz but not at 44.1 kHz; folded back it would land at 21.1 kHz.
    const Conversion c { 48000.0, 44100.0, 48 };
    std::vector<float> input (20000);

    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (float) std::sin (2.0 * 3.14159265358979323846 * 23000.0 * (double) i / c.inRate);

    SincResampler r;
    prepare (r, c);
    const auto output = runBlocks (r, input, { 512 });

    double energy = 0.0;

    // The first 500 outputs are left out as start-up transient.
    for (size_t i = 500; i < output.size(); ++i)
        energy += (double) output[i] * output[i];

    const double rms = std::sqrt (energy / (double) (output.size() - 500));
    // RMS is taken relative to a unit sine's sqrt(0.5) and must be at least 70 dB down.
    EXPECT_LT (quorveltest::toDecibels (rms / std::sqrt (0.5)), -70.0);
}

TEST (SincResampler, BadArgumentsNeverCrash)
{
    SincResampler unprepared;
    float out[8] = {};
    const float in[4] = { 1.0f, 2.0f, 3.0f, 4.0f };
    // A resampler that was never prepared must produce nothing.
    EXPECT_EQ (unprepared.process (in, 4, out, 8), 0);

    SincResampler r;
    r.prepare (0.0, -1.0, 0, 100.0, 0);
    // Zero half-width and zero maxBlock are expected to be raised to at least 1.
    EXPECT_GE (r.halfTaps, 1);
    EXPECT_GE (r.maxBlock, 1);
    EXPECT_GE (r.process (in, 4, out, 8), 0);
    // A null input with a nonzero count, a negative count and negative room must each produce no
    // output.
    EXPECT_EQ (r.process (nullptr, 4, out, 8), 0);
    EXPECT_EQ (r.process (in, -3, nullptr, 8), 0);
    EXPECT_EQ (r.process (in, 4, out, -2), 0);

    // None of these calls may have written a non-finite value into the buffer.
    for (float x : out)
        EXPECT_TRUE (std::isfinite (x));
}
