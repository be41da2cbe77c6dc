/*
 * Computes, in double precision, the reference output of one pedal stage for a 48 kHz signal.
 * process upsamples by four, runs a high-pass, a saturation and a low-pass at 192 kHz, filters and
 * decimates back, then applies a causal fractional delay. The two resampling filters are
 * zero-phase, so only the high-pass, the low-pass and the final delay shift the signal in time.
 * pureDelay subtracts the filters' group delay at 1 kHz from the stage's target, so the whole
 * chain's group delay at 1 kHz equals targetDelay.
 */
#pragma once

// The reference response the two shipped models were fitted to, computed the same way as
// tools/model-fitting/reference.py (keep the two in step): a 4x-oversampled clean buffer
// with an input coupling high-pass, a soft asymmetric saturation of unity small-signal
// gain, an output low-pass, zero-phase resampling filters and a windowed-sinc delay that
// puts the group delay at 1 kHz on the delay the chain reports for the model.

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace quorveltest
{

// The parameters of one fitted stage; the filter and saturation values are read at 192 kHz by
// process.
struct PedalStage
{
    std::string name;
    double targetDelay; // 48 kHz samples, group delay at 1 kHz
    double highpassHz;
    double lowpassHz;
    double lowpassQ;
    // Scales the input inside the tanh; together with bias it sets how early and how unevenly the
    // curve bends.
    double drive;
    double bias;
};

inline const std::vector<PedalStage>& pedalStages()
{
    // Built once on first call and shared by every caller.
    static const std::vector<PedalStage> stages {
        { "BufferedBypass", 21.4, 10.0, 28000.0, 0.7071, 0.70, 0.15 },
        { "DryOut", 17.1, 8.0, 31000.0, 0.7071, 0.85, 0.10 },
    };
    return stages;
}

class ReferencePedalStage
{
public:
    static constexpr double modelRate = 48000.0;
    static constexpr int oversampling = 4;

    explicit ReferencePedalStage (const PedalStage& s) : stage (s) {}

    // The filters' group delay is measured at the same 1 kHz, so subtracting it leaves the delay
    // that only the fractional-delay FIR must add.
    double pureDelay() const { return stage.targetDelay - filterGroupDelay (1000.0); }

    std::vector<double> process (const std::vector<double>& x) const
    {
        const std::size_t n = x.size();
        const double rate = modelRate * oversampling;
        const auto taps = resamplerTaps();

        std::vector<double> up (n * oversampling, 0.0);
        for (std::size_t i = 0; i < n; ++i)
            up[i * oversampling] = x[i] * oversampling;
        up = zeroPhase (up, taps);

        // High-pass, saturation, low-pass at the oversampled rate.
        const double k = std::tan (pi * stage.highpassHz / rate);
        // One-pole bilinear high-pass: the zero at z = 1 blocks DC, and ha1 places the pole from
        // the prewarped k.
        const double hb0 = 1.0 / (1.0 + k), hb1 = -hb0, ha1 = (k - 1.0) / (k + 1.0);
        double lb0, lb1, lb2, la1, la2;
        lowpassCoefficients (rate, lb0, lb1, lb2, la1, la2);
        const double t0 = std::tanh (stage.drive * stage.bias);
        // norm is the slope of tanh(drive*(u+bias)) at u = 0, and t0 is its value there, so s is 0
        // at u = 0 with slope 1 and small signals pass unchanged.
        const double norm = stage.drive * (1.0 - t0 * t0);

        double hx1 = 0, hy1 = 0, lx1 = 0, lx2 = 0, ly1 = 0, ly2 = 0;
        for (auto& v : up)
        {
            const double u = hb0 * v + hb1 * hx1 - ha1 * hy1;
            hx1 = v;
            hy1 = u;
            const double s = (std::tanh (stage.drive * (u + stage.bias)) - t0) / norm;
            const double w = lb0 * s + lb1 * lx1 + lb2 * lx2 - la1 * ly1 - la2 * ly2;
            lx2 = lx1;
            lx1 = s;
            ly2 = ly1;
            ly1 = w;
            v = w;
        }

        // The same taps as interpolation filter, used here as anti-alias filter before keeping
        // every fourth sample.
        up = zeroPhase (up, taps);
        std::vector<double> down (n);
        for (std::size_t i = 0; i < n; ++i)
            down[i] = up[i * oversampling];

        const auto delayTaps = fractionalDelayTaps (pureDelay());
        std::vector<double> y (n, 0.0);
        for (std::size_t i = 0; i < n; ++i)
        {
            double sum = 0.0;
            // Causal convolution: j <= i treats samples before the start as zero, so the output
            // starts silent instead of reading before the buffer.
            for (std::size_t j = 0; j < delayTaps.size() && j <= i; ++j)
                sum += delayTaps[j] * down[i - j];
            y[i] = sum;
        }
        return y;
    }

private:
    static constexpr double pi = 3.14159265358979323846;
    static constexpr int resamplerHalfTaps = 48;
    static constexpr double resamplerCutoffHz = 23000.0;
    static constexpr double resamplerBeta = 7.0;
    static constexpr int delayHalfWidth = 16;
    static constexpr double delayBeta = 8.0;

    PedalStage stage;

    static double besselI0 (double x)
    {
        double total = 1.0, term = 1.0;
        // Power series of I0 with term k equal to the previous term times (x/2k)^2, summed until a
        // term falls below 1e-21 of the total.
        for (int k = 1; term > 1e-21 * total; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            total += term;
        }
        return total;
    }

    static double kaiser (double t, double beta)
    {
        // The window is zero outside t in [-1, 1], which also bounds the fractional-delay taps.
        if (std::abs (t) > 1.0)
            return 0.0;
        return besselI0 (beta * std::sqrt (1.0 - t * t)) / besselI0 (beta);
    }

    static double sinc (double x) { return x == 0.0 ? 1.0 : std::sin (pi * x) / (pi * x); }

    static std::vector<double> resamplerTaps()
    {
        const double fc = resamplerCutoffHz / (modelRate * oversampling);
        const int half = resamplerHalfTaps;
        std::vector<double> taps ((std::size_t) (2 * half + 1));
        double sum = 0.0;
        for (int n = 0; n <= 2 * half; ++n)
        {
            // A windowed sinc low-pass with 97 taps and cutoff 23000/192000, about 0.12 cycles per
            // sample. Dividing by half + 1 keeps the end taps nonzero.
            taps[(std::size_t) n] = 2.0 * fc * sinc (2.0 * fc * (n - half)) * kaiser ((double) (n - half) / (half + 1), resamplerBeta);
            sum += taps[(std::size_t) n];
        }
        // Normalising to a sum of one gives unity gain at DC.
        for (auto& t : taps)
            t /= sum;
        return taps;
    }

    static std::vector<double> fractionalDelayTaps (double delay)
    {
        // Enough taps to cover the delay plus the window's half-width. For a delay of 20.5 this
        // gives ceil(36.5) + 1 = 38 taps, and the window at tap 37 is already zero.
        const auto length = (std::size_t) std::ceil (delay + delayHalfWidth) + 1;
        std::vector<double> taps (length);
        double sum = 0.0;
        for (std::size_t n = 0; n < length; ++n)
        {
            // Each tap is the sinc shifted by the fractional delay and Kaiser-windowed about it;
            // the sum is normalised to one, so DC passes at unity.
            taps[n] = sinc ((double) n - delay) * kaiser (((double) n - delay) / delayHalfWidth, delayBeta);
            sum += taps[n];
        }
        for (auto& t : taps)
            t /= sum;
        return taps;
    }

    /** Linear-phase filter with its delay taken out (output i centred on input i). */
    static std::vector<double> zeroPhase (const std::vector<double>& x, const std::vector<double>& taps)
    {
        const long n = (long) x.size();
        const long half = (long) taps.size() / 2;
        std::vector<double> y ((std::size_t) n, 0.0);
        for (long i = 0; i < n; ++i)
        {
            double sum = 0.0;
            for (long j = 0; j < (long) taps.size(); ++j)
            {
                // With symmetric taps, output i is centred on input i. Inputs beyond either end
                // count as zero.
                const long src = i + half - j;
                if (src >= 0 && src < n)
                    sum += taps[(std::size_t) j] * x[(std::size_t) src];
            }
            y[(std::size_t) i] = sum;
        }
        return y;
    }

    void lowpassCoefficients (double rate, double& b0, double& b1, double& b2, double& a1, double& a2) const
    {
        // A second-order low-pass with the stage's Q, with every coefficient divided by a0 so the
        // recursion in process needs no a0.
        const double w0 = 2.0 * pi * stage.lowpassHz / rate;
        const double alpha = std::sin (w0) / (2.0 * stage.lowpassQ);
        const double c = std::cos (w0);
        const double a0 = 1.0 + alpha;
        b0 = (1.0 - c) / 2.0 / a0;
        b1 = (1.0 - c) / a0;
        b2 = b0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    }

    /** Group delay of the high-pass and low-pass at freq, in 48 kHz samples. */
    double filterGroupDelay (double freq) const
    {
        const double rate = modelRate * oversampling;
        const double k = std::tan (pi * stage.highpassHz / rate);
        const double hb0 = 1.0 / (1.0 + k), ha1 = (k - 1.0) / (k + 1.0);
        double lb0, lb1, lb2, la1, la2;
        lowpassCoefficients (rate, lb0, lb1, lb2, la1, la2);

        auto phase = [&] (double w) {
            const auto z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
            const auto hp = (hb0 - hb0 * z1) / (1.0 + ha1 * z1);
            const auto lp = (lb0 + lb1 * z1 + lb2 * z2) / (1.0 + la1 * z1 + la2 * z2);
            return std::arg (hp) + std::arg (lp);
        };
        const double w = 2.0 * pi * freq / rate, dw = 1e-5;
        // The central difference of the phase gives the group delay in 192 kHz samples; dividing
        // by the oversampling factor gives 48 kHz samples.
        return -(phase (w + dw) - phase (w - dw)) / (2.0 * dw) / oversampling;
    }
};

} // namespace quorveltest
