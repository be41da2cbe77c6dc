#include "engine/ChorusEngine.h"

#include <algorithm>
#include <cmath>

namespace chorusquorvel
{

namespace
{
    constexpr double pi = 3.14159265358979323846;
    constexpr float piF = (float) pi;

    // The delay sweeps up from minDelayMs by up to sweepMs x depth.
    constexpr float minDelayMs = 3.2f;
    constexpr float sweepMs = 5.3f;

    // Below this many samples the interpolation window would reach the sample being
    // written in the same step; it only matters at sample rates under about 10.3 kHz.
    constexpr double minDelaySamples = 33.0;

    // Kaiser window of the fractional-delay kernel: beta 9 over a half-width of 32 taps.
    constexpr double kaiserBeta = 9.0;
    constexpr double kaiserHalfWidth = 32.0;
    constexpr int kernelCentreTap = 31;

    /** Modified Bessel function of order zero, as a power series. 63 terms are plenty for
        the arguments used here (at most 9); the series usually stops long before that. */
    double besselI0 (double z)
    {
        const double quarterZSquared = z * z / 4.0;
        double sum = 1.0;
        double term = 1.0;

        for (int m = 1; m <= 63; ++m)
        {
            term = term * quarterZSquared / ((double) m * (double) m);
            sum += term;

            if (! (term > 1.0e-12 * sum))
                break;
        }

        return sum;
    }

    double sinc (double x)
    {
        if (std::abs (x) < 1.0e-12)
            return 1.0;

        return std::sin (pi * x) / (pi * x);
    }
} // namespace

void ChorusEngine::buildFractionalDelayTable()
{
    fractionalDelayTable.assign ((size_t) numTableRows * numTaps, 0.0f);

    const double i0Beta = besselI0 (kaiserBeta);
    double weights[numTaps];

    for (int r = 0; r < numTableRows; ++r)
    {
        const double fraction = (double) r / (double) tableRowSteps;
        double sum = 0.0;

        for (int k = 0; k < numTaps; ++k)
        {
            const double x = (double) (k - kernelCentreTap) - fraction;
            const double ratio = x / kaiserHalfWidth;
            const double v = std::sqrt (std::max (0.0, 1.0 - ratio * ratio));
            weights[k] = besselI0 (kaiserBeta * v) / i0Beta * sinc (x);
            sum += weights[k];
        }

        // Normalising every row keeps the gain at exactly one whatever the fraction, so
        // the sweep does not ripple the level.
        float* row = fractionalDelayTable.data() + (size_t) r * numTaps;

        for (int k = 0; k < numTaps; ++k)
            row[k] = (float) (weights[k] / sum);
    }
}

void ChorusEngine::prepare (double newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;

    if (fractionalDelayTable.empty())
        buildFractionalDelayTable();

    // Room for the longest delay (8.5 ms) plus the interpolation window on both sides.
    lineLength = (int) std::ceil (sampleRate * 0.0085) + 72;

    // A 10 ms one-pole smoother for the depth knob.
    depthSmoothing = 1.0f - (float) std::exp (-1.0 / (sampleRate * (double) 0.01f));

    const size_t channels = (size_t) std::max (0, numChannels);
    delayLines.assign (channels, std::vector<float> ((size_t) lineLength * 2, 0.0f));
    writePositions.assign (channels, 0);
    lowpassStates.assign (channels, 0.0f);

    reset();
}

void ChorusEngine::reset() noexcept
{
    for (auto& line : delayLines)
        std::fill (line.begin(), line.end(), 0.0f);

    std::fill (writePositions.begin(), writePositions.end(), 0);
    std::fill (lowpassStates.begin(), lowpassStates.end(), 0.0f);

    depth = targetDepth;
    lfoPhase = 0.0f;
}

void ChorusEngine::updateLowpassCoef() noexcept
{
    // The centre delay's distance above the minimum, as a fraction of the sweep (d / 2,
    // up to rounding): the deeper the sweep, the darker the wet signal.
    const float aboveMinimum = ((sweepMs * depth * 0.5f + minDelayMs) - minDelayMs) / sweepMs;

    float cutoffHz = aboveMinimum < 0.0f ? 52000.0f
                                         : 0.5f * (104000.0f - 35000.0f * std::min (1.0f, aboveMinimum));

    const float rate = (float) sampleRate;
    cutoffHz = std::min (cutoffHz, 0.49f * rate);

    lowpassCoef = std::exp (-2.0f * piF * cutoffHz / rate);
}

void ChorusEngine::process (const AudioBlockView& block, const AudioBlockView* dryBlock) noexcept
{
    if (block.numChannels <= 0 || block.channels == nullptr || delayLines.empty())
        return;

    updateLowpassCoef();

    if (block.numSamples <= 0)
        return;

    const int numChannels = std::min (block.numChannels, (int) delayLines.size());
    const bool hasDry = dryBlock != nullptr && dryBlock->channels != nullptr;
    const int numDryChannels = hasDry ? dryBlock->numChannels : 0;

    const float phaseIncrement = (float) ((double) rateHz / sampleRate);
    const float oneMinusCoef = 1.0f - lowpassCoef;
    const float* table = fractionalDelayTable.data();
    const double maxDelaySamples = (double) (lineLength - 32);

    for (int i = 0; i < block.numSamples; ++i)
    {
        const float lfo = std::sin (2.0f * piF * lfoPhase);

        lfoPhase += phaseIncrement;
        if (lfoPhase >= 1.0f)
            lfoPhase -= 1.0f;

        depth += (targetDepth - depth) * depthSmoothing;

        const float delayMs = minDelayMs + (lfo + 1.0f) * (depth * sweepMs * 0.5f);
        // The upper bound only guards against a depth far outside 0..1: the line holds
        // 8.5 ms plus the window, so a legal delay never reaches it.
        const double delaySamples = std::min (maxDelaySamples,
                                              std::max (minDelaySamples, (double) delayMs * 0.001 * sampleRate));

        // The kernel is centred exactly delaySamples behind the current sample: the row
        // and the blend towards the next row come from the fractional part.
        const double wholeDelay = std::floor (delaySamples);
        const double q = (wholeDelay + 1.0 - delaySamples) * (double) tableRowSteps;
        const int row = std::min (tableRowSteps - 1, (int) q);
        const float frac = (float) (q - (double) row);

        const float* rowA = table + (size_t) row * numTaps;
        const float* rowB = rowA + numTaps;

        for (int k = 0; k < numTaps; ++k)
            interpolatedTaps[k] = rowA[k] + frac * (rowB[k] - rowA[k]);

        const int readOffset = (int) wholeDelay + 32;

        for (int c = 0; c < numChannels; ++c)
        {
            float* samples = block.channel (c);
            const float x = samples[i];

            float& state = lowpassStates[(size_t) c];
            state = lowpassCoef * state + oneMinusCoef * x;

            float* line = delayLines[(size_t) c].data();
            const int p = writePositions[(size_t) c];

            int start = (p - readOffset) % lineLength;
            if (start < 0)
                start += lineLength;

            // The line is stored twice, so the 64 samples are contiguous: no wrapping here.
            const float* window = line + start;
            float wet = 0.0f;

            for (int k = 0; k < numTaps; ++k)
                wet += window[k] * interpolatedTaps[k];

            // Read before write: the window never reaches the sample written now.
            line[p] = state;
            line[p + lineLength] = state;

            writePositions[(size_t) c] = (p + 1 == lineLength) ? 0 : p + 1;

            if (c < numDryChannels)
                samples[i] = 0.5f * wet + 0.5f * dryBlock->channel (c)[i];
            else
                samples[i] = wet;
        }
    }
}

} // namespace chorusquorvel
