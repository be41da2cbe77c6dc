#include "engine/ChannelResampler.h"
#include "support/SignalMeasure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <random>
#include <vector>

using chorusquorvel::ChannelResampler;

namespace
{
/** The model bank's sizes for a host: its inner block holds one host block at 48 kHz. */
struct Host
{
    double rate;
    int blockSize = 512;

    int innerBlockSize() const { return (int) std::ceil (blockSize * 48000.0 / rate) + 8; }
};

void prepare (ChannelResampler& r, const Host& host) { r.prepare (host.rate, host.blockSize, host.innerBlockSize()); }

/** One host block through up, a model that changes nothing, down and the queue, as the
    model bank runs it. Returns how many samples the queue held before handing out n. */
int runBlock (ChannelResampler& r, int innerBlockSize, float* x, int n)
{
    const int made = r.up.process (x, n, r.upOutput.data(), innerBlockSize);

    if (made > 0)
    {
        // The identity model: the samples pass through double precision and back.
        for (int i = 0; i < made; ++i)
            r.modelOutput[(size_t) i] = (float) (double) r.upOutput[(size_t) i];

        const int back = r.down.process (r.modelOutput.data(), made, r.downOutput.data(), (int) r.downOutput.size());

        for (int i = 0; i < back && r.fifoCount < (int) r.fifo.size(); ++i)
            r.fifo[(size_t) r.fifoCount++] = r.downOutput[(size_t) i];
    }

    const int queued = r.fifoCount;
    const int taken = std::min (r.fifoCount, n);
    std::copy (r.fifo.begin(), r.fifo.begin() + taken, x);
    std::fill (x + taken, x + n, 0.0f);
    std::memmove (r.fifo.data(), r.fifo.data() + taken, sizeof (float) * (size_t) (r.fifoCount - taken));
    r.fifoCount -= taken;

    return queued;
}

std::vector<float> runSignal (ChannelResampler& r, const Host& host, std::vector<float> signal, int blockSize)
{
    for (size_t offset = 0; offset < signal.size(); offset += (size_t) blockSize)
        runBlock (r, host.innerBlockSize(), signal.data() + offset,
                  (int) std::min ((size_t) blockSize, signal.size() - offset));

    return signal;
}

const Host hosts[] = { { 22050.0 }, { 44100.0 }, { 88200.0 }, { 96000.0 }, { 192000.0 }, { 44101.0 }, { 44100.5 } };
} // namespace

TEST (ChannelResampler, ConversionPathsAndHalfWidths)
{
    const struct
    {
        double hostRate;
        bool rational;
        int upL, upM, downL, downM;
        int upHalfTaps;
    } cases[] = {
        { 44100.0, true, 147, 160, 160, 147, 44 }, { 88200.0, true, 147, 80, 80, 147, 88 },
        { 96000.0, true, 2, 1, 1, 2, 96 },         { 22050.0, true, 147, 320, 320, 147, 22 },
        { 192000.0, true, 4, 1, 1, 4, 192 },       { 44100.5, false, 0, 0, 0, 0, 44 },
        { 44101.0, false, 0, 0, 0, 0, 44 },
        // The half-width rounds halves away from zero: 42.5 -> 43, 44.5 -> 45, 2.5 -> 3.
        { 42500.0, true, 85, 96, 96, 85, 43 },     { 44500.0, true, 89, 96, 96, 89, 45 },
        { 2500.0, true, 5, 96, 96, 5, 3 },
        // ...and never drops below 2.
        { 1000.0, true, 1, 48, 48, 1, 2 },
    };

    for (const auto& c : cases)
    {
        ChannelResampler r;
        r.prepare (c.hostRate, 512, 600);

        EXPECT_EQ (r.up.halfTaps, c.upHalfTaps) << c.hostRate;
        EXPECT_EQ (r.down.halfTaps, 48) << c.hostRate;
        EXPECT_EQ (r.up.rational, c.rational) << c.hostRate;
        EXPECT_EQ (r.down.rational, c.rational) << c.hostRate;

        if (c.rational)
        {
            EXPECT_EQ (r.up.inputStep, c.upL) << c.hostRate;
            EXPECT_EQ (r.up.phaseCount, c.upM) << c.hostRate;
            EXPECT_EQ (r.down.inputStep, c.downL) << c.hostRate;
            EXPECT_EQ (r.down.phaseCount, c.downM) << c.hostRate;
        }
    }

    // At 96 kHz going up is one 2:1 decimating row of 192 taps, going down two rows.
    ChannelResampler r96;
    prepare (r96, { 96000.0 });
    EXPECT_EQ (r96.up.polyphaseTable.size(), 192u);
    EXPECT_EQ (r96.down.polyphaseTable.size(), 2u * 96u);
}

namespace
{
/** The resampling kernel evaluated straight from its definition, in long double, with the
    Bessel series summed until it stops changing: a Kaiser window of beta 8.6 reaching
    halfTaps input samples to each side, times an ideal low-pass at cutoffHz in input-sample
    units (c sin (pi c x) / (pi c x), c being the cutoff over the input's Nyquist frequency). */
struct KaiserSinc
{
    long double halfTaps;
    long double c;

    static long double besselI0 (long double z)
    {
        const long double q = z * z / 4.0L;
        long double sum = 1.0L, term = 1.0L;
        for (int k = 1; k < 500; ++k)
        {
            term *= q / ((long double) k * (long double) k);
            const long double next = sum + term;
            if (next == sum)
                break;
            sum = next;
        }
        return sum;
    }

    long double operator() (long double x) const
    {
        const long double beta = 8.6L;
        const long double pi = 3.141592653589793238462643383279502884L;
        const long double r = x / halfTaps;
        if (r > 1.0L)
            return 0.0L;
        const long double window = besselI0 (beta * std::sqrt (1.0L - r * r)) / besselI0 (beta);
        const long double lowpass = x == 0.0L ? c : std::sin (pi * c * x) / (pi * x);
        return window * lowpass;
    }
};

/** Every value of a table against the kernel, to within the rounding of a float: a
    Kaiser beta of 8.0, a cutoff of 0.95, or a Bessel series of ten terms each moves
    many of them by thousands of times more. */
void expectTableMatches (const std::vector<float>& table, const std::function<long double (size_t)>& expected,
                         const std::string& label)
{
    int mismatches = 0;
    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto want = expected (i);
        const auto tolerance = 1.5L * std::abs (want) * 0x1p-24L + 1.0e-15L;
        if (std::abs ((long double) table[i] - want) > tolerance && ++mismatches <= 3)
            ADD_FAILURE() << label << " entry " << i << ": " << table[i] << " instead of " << (double) want;
    }
    EXPECT_EQ (mismatches, 0) << label;
}
} // namespace

TEST (ChannelResampler, KernelAndPolyphaseTablesAreTheKaiserWindowedSincAtTheCommonCutoff)
{
    // Both directions low-pass at 0.955 of the lower Nyquist frequency (the host's or
    // 48 kHz's), in the units of each resampler's own input rate.
    for (const double hostRate : { 44100.0, 96000.0, 22050.0, 44101.0 })
    {
        ChannelResampler r;
        prepare (r, { hostRate });
        const double cutoffHz = std::min (hostRate, 48000.0) * 0.5 * 0.955;

        const struct
        {
            const char* name;
            const chorusquorvel::SincResampler& resampler;
            double inRate, outRate;
        } directions[] = { { "up", r.up, hostRate, 48000.0 }, { "down", r.down, 48000.0, hostRate } };

        for (const auto& d : directions)
        {
            const auto label = std::to_string ((int) hostRate) + " Hz " + d.name;
            const auto n = d.resampler.halfTaps;
            const KaiserSinc kernel { (long double) n, 2.0L * cutoffHz / d.inRate };

            // The table: 512 values per input sample, out to just beyond the half-width.
            ASSERT_EQ (d.resampler.kernelTable.size(), (size_t) n * 512 + 2) << label;
            expectTableMatches (d.resampler.kernelTable, [&] (size_t j) { return kernel ((long double) j / 512.0L); },
                                label + " kernel table");

            if (! d.resampler.rational)
            {
                EXPECT_EQ (hostRate, 44101.0) << label;
                continue;
            }

            // Row p, tap k: the kernel at the distance from the output's position (fraction
            // p / M past a whole input sample) to input sample k + 1 - N after it.
            const auto g = std::gcd ((long long) d.inRate, (long long) d.outRate);
            const auto m = (long long) d.outRate / g;
            ASSERT_EQ (d.resampler.polyphaseTable.size(), (size_t) (m * 2 * n)) << label;
            expectTableMatches (
                d.resampler.polyphaseTable,
                [&] (size_t i) {
                    const auto p = (long double) (i / (size_t) (2 * n));
                    const auto k = (long double) (i % (size_t) (2 * n));
                    return kernel (std::abs (p / (long double) m - (k + 1.0L - (long double) n)));
                },
                label + " polyphase table");
        }
    }
}

TEST (ChannelResampler, PreparationSizesTheBuffersAndPrimesTheQueue)
{
    for (const auto& host : hosts)
    {
        ChannelResampler r;
        EXPECT_EQ (r.fifoCount, 0);
        prepare (r, host);

        const int inner = host.innerBlockSize();
        EXPECT_EQ (r.upOutput.size(), (size_t) inner) << host.rate;
        EXPECT_EQ (r.modelOutput.size(), (size_t) inner) << host.rate;
        EXPECT_EQ (r.downOutput.size(), (size_t) std::ceil (inner / (48000.0 / host.rate)) + 10) << host.rate;
        EXPECT_EQ (r.fifo.size(), (size_t) (2 * host.blockSize + 256)) << host.rate;
        EXPECT_EQ (r.fifoCount, 3) << host.rate;
        EXPECT_EQ (r.up.maxBlock, host.blockSize) << host.rate;
        EXPECT_EQ (r.down.maxBlock, inner) << host.rate;
    }
}

TEST (ChannelResampler, StatedLatencyInHostSamples)
{
    const struct
    {
        double hostRate;
        double latency;
    } cases[] = {
        { 44100.0, 91.1 }, { 22050.0, 47.05 }, { 88200.0, 179.2 }, { 96000.0, 195.0 }, { 192000.0, 387.0 },
    };

    for (const auto& c : cases)
    {
        ChannelResampler r;
        prepare (r, { c.hostRate });
        EXPECT_NEAR (r.getLatencyInHostSamples (c.hostRate), c.latency, 1.0e-9) << c.hostRate;
    }
}

TEST (ChannelResampler, APulseComesBackCentredAfterTheStatedLatency)
{
    for (const auto& host : hosts)
    {
        ChannelResampler r;
        prepare (r, host);

        const double latency = r.getLatencyInHostSamples (host.rate);
        const double sigma = 4.0 * host.rate / std::min (host.rate, 48000.0);
        const double t0 = 1000.25;
        const auto input = quorveltest::gaussianPulse (4000, t0, sigma);

        const auto output = runSignal (r, host, input, 333);
        const double measured = quorveltest::centroid (output, 0, output.size()) - t0;

        EXPECT_NEAR (measured, latency, 2.0e-3) << host.rate << " Hz";
    }
}

TEST (ChannelResampler, AtNinetySixKilohertzAnImpulsePeaksExactlyAfterTheLatency)
{
    // Every stage is symmetric and the latency is a whole 195 samples here.
    const Host host { 96000.0 };
    ChannelResampler r;
    prepare (r, host);

    std::vector<float> input (2000, 0.0f);
    input[500] = 1.0f;
    const auto output = runSignal (r, host, input, 512);

    const auto peak = std::max_element (output.begin(), output.end()) - output.begin();
    EXPECT_EQ (peak, 500 + 195);
    // Symmetric around the peak.
    for (int d = 1; d < 40; ++d)
        EXPECT_NEAR (output[(size_t) (peak - d)], output[(size_t) (peak + d)], 1.0e-5f) << d;
}

TEST (ChannelResampler, FirstThreeSamplesAfterAResetAreExactlyZero)
{
    for (const auto& host : hosts)
    {
        ChannelResampler r;
        prepare (r, host);

        for (int round = 0; round < 2; ++round)
        {
            std::vector<float> loud (64, 0.9f);
            const auto output = runSignal (r, host, loud, 64);

            for (int i = 0; i < 3; ++i)
                EXPECT_EQ (output[(size_t) i], 0.0f) << host.rate << " Hz, round " << round << ", sample " << i;

            runSignal (r, host, std::vector<float> (5000, 0.5f), 500);
            r.reset();
            EXPECT_EQ (r.fifoCount, 3);
        }
    }
}

TEST (ChannelResampler, QueueNeverRunsShortWhateverTheBlockSizes)
{
    std::mt19937 random (1234);

    for (const auto& host : hosts)
    {
        ChannelResampler r;
        prepare (r, host);

        const int maxQueued = 3 + (int) std::ceil (host.rate / 48000.0);
        std::uniform_int_distribution<int> blockSize (1, host.blockSize);
        std::vector<float> block ((size_t) host.blockSize, 0.25f);

        for (int call = 0; call < 3000; ++call)
        {
            const int n = call % 5 == 0 ? (call % 2 == 0 ? 1 : host.blockSize) : blockSize (random);
            const int queued = runBlock (r, host.innerBlockSize(), block.data(), n);

            ASSERT_GE (queued, n) << host.rate << " Hz, call " << call;
            ASSERT_GE (r.fifoCount, 3) << host.rate << " Hz, call " << call;
            ASSERT_LE (r.fifoCount, maxQueued) << host.rate << " Hz, call " << call;
        }
    }
}

TEST (ChannelResampler, OutputDoesNotDependOnTheHostBlockSize)
{
    for (const auto& host : hosts)
    {
        std::vector<float> signal (6000);

        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = (float) (0.4 * std::sin (0.021 * (double) i) + 0.2 * std::sin (0.5 * (double) i));

        std::vector<float> reference;

        for (int blockSize : { 1, 3, 64, 511, 512 })
        {
            ChannelResampler r;
            prepare (r, host);
            const auto output = runSignal (r, host, signal, blockSize);

            if (reference.empty())
                reference = output;
            else
                EXPECT_EQ (output, reference) << host.rate << " Hz, blocks of " << blockSize;
        }
    }
}

TEST (ChannelResampler, ResetGivesTheSameOutputAsAFreshPreparation)
{
    for (const auto& host : hosts)
    {
        std::vector<float> signal (3000);

        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = (float) std::sin (0.05 * (double) i);

        ChannelResampler fresh;
        prepare (fresh, host);
        const auto expected = runSignal (fresh, host, signal, 256);

        ChannelResampler used;
        prepare (used, host);
        runSignal (used, host, std::vector<float> (2345, 0.7f), 100);
        used.reset();

        EXPECT_EQ (runSignal (used, host, signal, 256), expected) << host.rate << " Hz";
    }
}

TEST (ChannelResampler, ToneSurvivesTheRoundTripWithItsLevelAndFrequency)
{
    // Flat to five thousandths of a decibel up to 1.5 kHz below the shared cutoff
    // (0.955 of the lower Nyquist frequency), with everything else 90 dB down.
    const double frequencies[] = { 40.0, 440.0, 1000.0, 4000.0, 9000.0, 15000.0, 19500.0, 21000.0 };

    for (const auto& host : hosts)
    {
        const double passbandEdge = std::min (host.rate, 48000.0) * 0.5 * 0.955 - 1500.0;

        for (double f : frequencies)
        {
            if (f > passbandEdge)
                continue;

            std::vector<float> signal ((size_t) (0.25 * host.rate));

            for (size_t i = 0; i < signal.size(); ++i)
                signal[i] = (float) (0.5 * std::sin (2.0 * 3.14159265358979323846 * f * (double) i / host.rate));

            ChannelResampler r;
            prepare (r, host);
            const auto output = runSignal (r, host, signal, 441);

            const size_t skip = (size_t) (3.0 * r.getLatencyInHostSamples (host.rate));
            const auto fit = quorveltest::fitTone (output, skip, output.size() - skip, f / host.rate);

            EXPECT_NEAR (quorveltest::toDecibels (fit.amplitude / 0.5), 0.0, 0.005) << host.rate << " Hz, tone " << f;
            EXPECT_LT (quorveltest::toDecibels (fit.residualRms / (0.5 / std::sqrt (2.0))), -90.0)
                << host.rate << " Hz, tone " << f;
        }
    }
}
