#include "engine/SincResampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace chorusquorvel
{

namespace
{
    constexpr double pi = 3.14159265358979323846;

    // Kaiser beta 8.6: about 86 dB of stopband rejection.
    constexpr double kaiserBeta = 8.6;

    /** Modified Bessel function of order zero, as a power series; for z = 8.6 it settles
        well inside the 59 terms allowed. */
    double besselI0 (double z)
    {
        const double quarterZSquared = z * z / 4.0;
        double sum = 1.0;
        double term = 1.0;

        for (int k = 1; k <= 59; ++k)
        {
            term = term * quarterZSquared / ((double) k * (double) k);
            sum += term;

            if (sum * 1.0e-14 > term)
                break;
        }

        return sum;
    }

    /** The windowed low-pass kernel at a distance of x >= 0 input samples. relativeCutoff
        is the cutoff over the input's Nyquist frequency, so the kernel's DC gain is one
        in input-sample units and no further normalisation is applied. */
    struct Kernel
    {
        int halfTaps;
        double relativeCutoff;
        double i0Beta;

        double operator() (double x) const
        {
            const double ratio = x / (double) halfTaps;

            if (ratio > 1.0)
                return 0.0;

            const double window = besselI0 (kaiserBeta * std::sqrt (1.0 - ratio * ratio)) / i0Beta;
            const double arg = pi * relativeCutoff * x;
            const double lowpass = (x == 0.0 || arg == 0.0) ? relativeCutoff
                                                            : relativeCutoff * std::sin (arg) / arg;
            return window * lowpass;
        }
    };
} // namespace

void SincResampler::prepare (double inRate, double outRate, int newHalfTaps, double cutoffHz, int newMaxBlock)
{
    // Rates that are not positive and finite cannot describe a conversion; treat them
    // as a plain full-band delay of halfTaps samples rather than compute nonsense.
    if (! (std::isfinite (inRate) && std::isfinite (outRate) && inRate > 0.0 && outRate > 0.0))
    {
        inRate = outRate = 1.0;
        cutoffHz = 0.5;
    }

    halfTaps = std::max (1, newHalfTaps);
    step = inRate / outRate;
    maxBlock = std::max (1, newMaxBlock);

    const int n = halfTaps;
    const Kernel kernel { n, 2.0 * cutoffHz / inRate, besselI0 (kaiserBeta) };

    kernelTable.assign ((size_t) n * kernelSteps + 2, 0.0f);

    for (size_t j = 0; j < kernelTable.size(); ++j)
        kernelTable[j] = (float) kernel ((double) j / (double) kernelSteps);

    historyLength = 4 * n + 2 * maxBlock + 64;
    history.assign ((size_t) historyLength, 0.0f);
    rational = false;
    polyphaseTable.clear();

    // Rates that are whole numbers get an exact polyphase bank, as long as it stays small.
    const double roundedIn = std::round (inRate); // halves away from zero
    const double roundedOut = std::round (outRate);
    const double maxRate = (double) std::numeric_limits<int>::max();

    if (roundedIn > 0.0 && roundedOut > 0.0 && roundedIn <= maxRate && roundedOut <= maxRate
        && std::abs (inRate - roundedIn) <= 1.0e-6 && std::abs (outRate - roundedOut) <= 1.0e-6)
    {
        const int64_t l = (int64_t) roundedIn;
        const int64_t m = (int64_t) roundedOut;
        const int64_t g = std::gcd (l, m);

        if (m / g <= maxPhaseCount)
        {
            inputStep = (int) (l / g);
            phaseCount = (int) (m / g);
            tapsPerPhase = 2 * n;

            polyphaseTable.assign ((size_t) phaseCount * (size_t) tapsPerPhase, 0.0f);

            // Tap k of row p weighs the input sample k + 1 - N places after the position's
            // whole part, the position's fraction being p / M.
            for (int p = 0; p < phaseCount; ++p)
                for (int k = 0; k < tapsPerPhase; ++k)
                    polyphaseTable[(size_t) p * (size_t) tapsPerPhase + (size_t) k]
                        = (float) kernel (std::abs ((double) p / (double) phaseCount - (double) (k + 1 - n)));

            // Every sample is stored twice so that a row's 2 N inputs are always contiguous.
            history.assign ((size_t) historyLength * 2, 0.0f);
            rational = true;
        }
    }

    reset();
}

void SincResampler::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);

    // The first output is centred N samples before the first real input, which follows
    // 2 N zeros: that makes the latency exactly N input samples.
    inputCount = 2 * (int64_t) halfTaps;
    position = (double) halfTaps;
    writeIndex = historyLength > 0 ? (int) (inputCount % historyLength) : 0;
    integerPosition = halfTaps;
    phase = 0;
}

int SincResampler::process (const float* input, int count, float* output, int maxOutput) noexcept
{
    if (history.empty()) // never prepared
        return 0;

    if (input == nullptr || count < 0)
        count = 0;

    if (output == nullptr)
        maxOutput = 0;

    return rational ? processRational (input, count, output, maxOutput)
                    : processFractional (input, count, output, maxOutput);
}

int SincResampler::processRational (const float* input, int count, float* output, int maxOutput) noexcept
{
    float* const ring = history.data();

    for (int i = 0; i < count; ++i)
    {
        ring[writeIndex] = input[i];
        ring[writeIndex + historyLength] = input[i];

        if (++writeIndex == historyLength)
            writeIndex = 0;
    }

    inputCount += count;

    // If the reader has fallen so far behind that its samples are gone, it jumps forward.
    const int64_t earliest = inputCount - historyLength + 2 * (int64_t) halfTaps;

    if (integerPosition < earliest)
    {
        integerPosition = earliest;
        phase = 0;
    }

    const int n = halfTaps;

    for (int i = 0; i < maxOutput; ++i)
    {
        if (integerPosition + n >= inputCount)
            return i;

        const int base = (int) ((integerPosition - n + 1) % historyLength);
        const float* samples = ring + base;
        const float* taps = polyphaseTable.data() + (size_t) phase * (size_t) tapsPerPhase;

        float acc = 0.0f;

        for (int k = 0; k < tapsPerPhase; ++k)
            acc += samples[k] * taps[k];

        output[i] = acc;

        const int64_t u = (int64_t) phase + inputStep;
        integerPosition += u / phaseCount;
        phase = (int) (u % phaseCount);
    }

    return std::max (0, maxOutput);
}

int SincResampler::processFractional (const float* input, int count, float* output, int maxOutput) noexcept
{
    float* const ring = history.data();

    for (int i = 0; i < count; ++i)
        ring[(inputCount + i) % historyLength] = input[i];

    inputCount += count;

    const double earliest = (double) (inputCount - historyLength + 2 * (int64_t) halfTaps);

    if (earliest > position)
        position = earliest;

    const int n = halfTaps;
    const float* const table = kernelTable.data();

    for (int i = 0; i < maxOutput; ++i)
    {
        const double whole = std::floor (position);
        const int64_t m = (int64_t) whole;

        if (m + n >= inputCount)
            return i;

        const double f = position - whole;
        int index = (int) ((m + 1 - n) % historyLength);
        double acc = 0.0;

        for (int j = 1 - n; j <= n; ++j)
        {
            const double t = std::abs (f - (double) j) * (double) kernelSteps;
            const int q = (int) t;
            const float w = table[q] + (float) (t - (double) q) * (table[q + 1] - table[q]);

            acc += (double) ring[index] * (double) w;

            if (++index == historyLength)
                index = 0;
        }

        output[i] = (float) acc;
        position += step;
    }

    return std::max (0, maxOutput);
}

} // namespace chorusquorvel
