#pragma once

// Measurements that tests make on audio the way one would on a bench: the level and
// purity of a tone, and the time centre of a pulse.

#include <cmath>
#include <cstddef>
#include <vector>

namespace quorveltest
{

struct ToneFit
{
    double amplitude = 0.0;  // peak amplitude of the best-fitting sine at the given frequency
    double residualRms = 0.0; // RMS of what is left after subtracting that sine
};

/** Least-squares fit of a sine of known frequency (in cycles per sample) to
    samples[start .. start + length). A small residual means the tone kept its frequency;
    the amplitude is its level. */
inline ToneFit fitTone (const std::vector<float>& samples, size_t start, size_t length, double cyclesPerSample)
{
    const double omega = 2.0 * 3.14159265358979323846 * cyclesPerSample;
    double ss = 0.0, sc = 0.0, cc = 0.0, ys = 0.0, yc = 0.0;

    for (size_t i = 0; i < length; ++i)
    {
        const double t = (double) (start + i);
        const double s = std::sin (omega * t), c = std::cos (omega * t), y = samples[start + i];
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += y * s;
        yc += y * c;
    }

    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;

    double residual = 0.0;

    for (size_t i = 0; i < length; ++i)
    {
        const double t = (double) (start + i);
        const double e = samples[start + i] - (a * std::sin (omega * t) + b * std::cos (omega * t));
        residual += e * e;
    }

    return { std::sqrt (a * a + b * b), std::sqrt (residual / (double) length) };
}

/** Time centre (first moment) of samples[start .. end), in sample indices. */
inline double centroid (const std::vector<float>& samples, size_t start, size_t end)
{
    double weighted = 0.0, total = 0.0;

    for (size_t i = start; i < end && i < samples.size(); ++i)
    {
        weighted += (double) i * samples[i];
        total += samples[i];
    }

    return weighted / total;
}

/** A Gaussian pulse centred at centre with the given width: band-limited enough that a
    sinc resampler passes it whole. */
inline std::vector<float> gaussianPulse (size_t length, double centre, double sigma)
{
    std::vector<float> pulse (length);

    for (size_t i = 0; i < length; ++i)
    {
        const double x = ((double) i - centre) / sigma;
        pulse[i] = (float) std::exp (-0.5 * x * x);
    }

    return pulse;
}

inline double toDecibels (double gain) { return 20.0 * std::log10 (gain); }

} // namespace quorveltest
