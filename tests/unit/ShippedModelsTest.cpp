// The two shipped pedal-stage models against the reference response they were fitted to
// (tools/model-fitting): their descriptions, their weights, their accuracy on signals the
// fit never saw, their delay, gain and flatness, and their behaviour at full scale.

#include "engine/ModelBank.h"
#include "nam/ModelLoader.h"
#include "support/ModelFiles.h"
#include "support/ReferencePedalStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
using quorveltest::PedalStage;
using quorveltest::ReferencePedalStage;

// Every generated signal, every sample count and every model reset here uses this one rate, so
// 4800 samples is 0.1 s and 19200 samples is 0.4 s.
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

// Looks up the descriptor by name, builds the model from it, then resets it at this rate with a
// block of 256, the same largest block runModel hands it.
std::unique_ptr<nam::DSP> loadShipped (const std::string& name)
{
    // Exactly as the plug-in's model bank builds it.
    auto model = nam::createModelFromRecord (chorusquorvel::makeModelRecord (*chorusquorvel::findModelDescriptor (name.c_str())));
    model->reset (rate, 256); // prewarmed, as the plug-in resets its models
    return model;
}

// Takes the signal by value and overwrites it in place, passing the same pointer as input and
// output, in chunks of at most 256 frames; 1000 samples go as 256, 256, 256 and 232.
std::vector<double> runModel (nam::DSP& model, std::vector<double> x)
{
    for (std::size_t pos = 0; pos < x.size(); pos += 256)
    {
        double* p = x.data() + pos;
        model.process (&p, &p, (int) std::min<std::size_t> (256, x.size() - pos));
    }
    return x;
}

// Error energy relative to the wanted signal's energy, so 1e-4 means the error is 40 dB below the
// reference; it walks want.size() samples, so got must be at least that long.
double esr (const std::vector<double>& got, const std::vector<double>& want)
{
    double e = 0.0, s = 0.0;
    for (std::size_t i = 0; i < want.size(); ++i)
    {
        e += (got[i] - want[i]) * (got[i] - want[i]);
        s += want[i] * want[i];
    }
    return e / s;
}

// One gain brings the largest magnitude to the requested level: at -6 dB the peak becomes
// 10^(-0.3), about 0.501, and every sample scales by the same factor.
std::vector<double> scaledToPeak (std::vector<double> x, double peakDb)
{
    double peak = 0.0;
    for (double v : x)
        peak = std::max (peak, std::abs (v));
    const double g = std::pow (10.0, peakDb / 20.0) / peak;
    for (auto& v : x)
        v *= g;
    return x;
}

/** Strummed chord: a few decaying harmonic notes entering one after another. */
std::vector<double> strum (unsigned seed, double seconds)
{
    // A fixed seed makes each strum repeat exactly from run to run.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> uni (0.0, 1.0);
    std::vector<double> x ((std::size_t) (seconds * rate), 0.0);
    for (int note = 0; note < 4; ++note)
    {
        // The fundamental lies between 82 Hz and three octaves above it, below 656 Hz.
        const double f = 82.0 * std::pow (2.0, uni (rng) * 3.0);
        // The first note enters at 0.1 s and each later one 20 ms (960 samples) after it, so the
        // fourth starts at sample 7680.
        const auto start = (std::size_t) (note * 0.02 * rate + 4800);
        // Harmonics stop at the 39th or at the last one below 18 kHz, whichever comes first.
        for (int h = 1; h < 40 && f * h < 18000.0; ++h)
        {
            // Harmonic amplitude falls as 1/h, with a random factor between 0.3 and 1 and a random
            // phase.
            const double amp = (0.3 + 0.7 * uni (rng)) / h, phase = 2.0 * pi * uni (rng);
            // Higher harmonics die faster: for the fundamental the decay rate is 2.4 to 6 per
            // second, and it grows by a fifth of that base for each harmonic number.
            const double decay = (2.0 + 3.0 * uni (rng)) * (1.0 + 0.2 * h);
            for (std::size_t n = start; n < x.size(); ++n)
            {
                const double t = (double) (n - start) / rate;
                x[n] += amp * std::sin (2.0 * pi * f * h * t + phase) * std::exp (-decay * t);
            }
        }
    }
    return x;
}

/** Noise in an instrument's band (two-pole high-pass at 40 Hz, two-pole low-pass at 3 kHz),
    with a slow level swell. */
std::vector<double> swellingNoise (unsigned seed, double seconds)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> noise (0.0, 1.0);
    // Pole of a one-pole low-pass near 3 kHz; s1 and s2 cascade two of these to make the two-pole
    // low-pass.
    const double a = std::exp (-2.0 * pi * 3000.0 / rate);
    // Pole of a one-pole low-pass near 40 Hz; subtracting its output from the signal leaves a
    // high-pass.
    const double h = std::exp (-2.0 * pi * 40.0 / rate);
    std::vector<double> x ((std::size_t) (seconds * rate));
    double s1 = 0.0, s2 = 0.0, l1 = 0.0, l2 = 0.0;
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        s1 = (1.0 - a) * noise (rng) + a * s1;
        s2 = (1.0 - a) * s1 + a * s2;
        l1 = (1.0 - h) * s2 + h * l1;       // low part, taken out twice
        const double once = s2 - l1;
        l2 = (1.0 - h) * once + h * l2;
        // A half-sine envelope rises from 0 at the start to 1 at the midpoint and falls back to 0
        // at the last sample.
        x[n] = (once - l2) * std::sin (pi * (double) n / (double) x.size());
    }
    return x;
}

// The second tone is 0.6 of the first, so the raw peak can approach 1.6 until scaledToPeak brings
// it down.
std::vector<double> twoTone (double f1, double f2, double seconds)
{
    std::vector<double> x ((std::size_t) (seconds * rate));
    for (std::size_t n = 0; n < x.size(); ++n)
        x[n] = std::sin (2.0 * pi * f1 * (double) n / rate) + 0.6 * std::sin (2.0 * pi * f2 * (double) n / rate);
    return x;
}

std::vector<double> sine (double freq, double amplitude, std::size_t length)
{
    std::vector<double> x (length);
    for (std::size_t n = 0; n < length; ++n)
        x[n] = amplitude * std::sin (2.0 * pi * freq * (double) n / rate);
    return x;
}

/** Gain and phase (radians) of y against a unit sine at freq, measured over a window of
    whole cycles once the model has settled. */
struct Response
{
    double gain, phase;
};
Response measure (const std::vector<double>& y, double freq, double amplitude)
{
    // The first 0.2 s is skipped while the model settles; 19200 samples hold a whole number of
    // cycles at 950, 1050, 40, 100 Hz and the other test frequencies, so the sine and cosine sums
    // carry no leakage.
    const std::size_t from = 9600, length = 19200; // 0.4 s: whole cycles at multiples of 2.5 Hz
    double s = 0.0, c = 0.0, mean = 0.0;
    for (std::size_t n = from; n < from + length; ++n)
        mean += y[n] / (double) length;
    for (std::size_t n = from; n < from + length; ++n)
    {
        const double w = 2.0 * pi * freq * (double) n / rate;
        s += (y[n] - mean) * std::sin (w);
        c += (y[n] - mean) * std::cos (w);
    }
    // For y = A·g·sin(w + φ) the sums come to s ≈ N·A·g·cos φ / 2 and c ≈ N·A·g·sin φ / 2, so the
    // gain is 2·√(s² + c²)/(N·A) and the phase is atan2(c, s).
    return { 2.0 * std::sqrt (s * s + c * c) / (double) length / amplitude, std::atan2 (c, s) };
}

/** Group delay in samples at 1 kHz from the phase difference of two nearby tones. */
template <typename Run>
double groupDelayAt1kHz (Run&& run)
{
    const double f1 = 950.0, f2 = 1050.0, amplitude = 0.03;
    const auto p1 = measure (run (sine (f1, amplitude, 30000)), f1, amplitude).phase;
    const auto p2 = measure (run (sine (f2, amplitude, 30000)), f2, amplitude).phase;
    // Group delay is minus the phase slope: a delay of 20 samples gives p2 − p1 ≈ −2π·100·20/48000
    // ≈ −0.262 rad, which yields 20 again; remainder folds the difference into (−π, π], so only
    // delays under 240 samples read correctly.
    return -std::remainder (p2 - p1, 2.0 * pi) / (2.0 * pi * (f2 - f1)) * rate;
}

TEST (ShippedModels, DescriptionsAreTheExactCompactTexts)
{
    // Expected byte lengths of the two description texts.
    const std::pair<const char*, std::size_t> lengths[] = { { "BufferedBypass", 775 }, { "DryOut", 777 } };
    for (const auto& [name, length] : lengths)
    {
        const auto text = quorveltest::readModelDescription (name);
        EXPECT_EQ (text.size(), length) << name;
        // Written compactly, keys in document order: an order-keeping parse writes it back unchanged.
        EXPECT_EQ (nlohmann::ordered_json::parse (text).dump(), text) << name;
        const auto doc = nlohmann::json::parse (text);
        EXPECT_EQ (doc["version"], "0.5.4");
        EXPECT_EQ (doc["architecture"], "WaveNet");
        EXPECT_EQ (doc["config"]["head_scale"], 0.01);
        EXPECT_TRUE (doc["config"]["head"].is_null());
        // The sample rate is present only inside metadata, not at the top level.
        EXPECT_FALSE (doc.contains ("sample_rate"));
        EXPECT_EQ (doc["metadata"]["sample_rate"], 48000);
    }
}

TEST (ShippedModels, WeightFilesHoldTheFullStreamOfFiniteValues)
{
    for (const char* name : { "BufferedBypass", "DryOut" })
    {
        const auto weights = quorveltest::readModelWeights (name);
        // 48584 bytes is 12146 floats; ASSERT stops at the first failure rather than reporting
        // thousands.
        ASSERT_EQ (weights.size() * sizeof (float), 48584u) << name;
        for (float w : weights)
            ASSERT_TRUE (std::isfinite (w)) << name;
    }
}

TEST (ShippedModels, ReferenceStageHasTheReportedDelay)
{
    for (const auto& stage : quorveltest::pedalStages())
    {
        const ReferencePedalStage reference (stage);
        // The reference is held to 0.01 samples here, tighter than the 0.05 allowed for the fitted
        // models.
        const double delay = groupDelayAt1kHz ([&] (const std::vector<double>& x) { return reference.process (x); });
        EXPECT_NEAR (delay, stage.targetDelay, 0.01) << stage.name;
    }
}

TEST (ShippedModels, FollowTheReferenceOnSignalsTheFitNeverSaw)
{
    struct Signal
    {
        const char* what;
        std::vector<double> x;
        double maxEsr;
    };
    // Each signal is a level or a kind of material the fit was not given; all share the same ESR
    // limit.
    const std::vector<Signal> signals {
        { "strum at -6 dBFS", scaledToPeak (strum (501, 1.0), -6.0), 5e-4 },
        { "strum at -30 dBFS", scaledToPeak (strum (502, 1.0), -30.0), 5e-4 },
        { "noise swell to -3 dBFS", scaledToPeak (swellingNoise (503, 1.0), -3.0), 5e-4 },
        { "two tones near full scale", scaledToPeak (twoTone (196.0, 1318.5, 0.5), -0.5), 5e-4 },
    };

    for (const auto& stage : quorveltest::pedalStages())
    {
        const ReferencePedalStage reference (stage);
        for (const auto& s : signals)
        {
            // A fresh model for each signal, so one signal's tail cannot leak into the next
            // measurement.
            auto model = loadShipped (stage.name);
            const double e = esr (runModel (*model, s.x), reference.process (s.x));
            EXPECT_LT (e, s.maxEsr) << stage.name << ", " << s.what;
            std::printf ("[ %-14s ] %-28s ESR %.2e\n", stage.name.c_str(), s.what, e);
        }
    }
}

TEST (ShippedModels, GroupDelayAt1kHzIsTheReportedLatency)
{
    for (const auto& stage : quorveltest::pedalStages())
    {
        auto model = loadShipped (stage.name);
        const double delay = groupDelayAt1kHz ([&] (const std::vector<double>& x) {
            // Reset before each tone, so both tones start the model from the same state.
            model->reset (rate, 256);
            return runModel (*model, x);
        });
        EXPECT_NEAR (delay, stage.targetDelay, 0.05) << stage.name;
        std::printf ("[ %-14s ] group delay at 1 kHz %.3f samples (reported %.1f)\n", stage.name.c_str(), delay,
                     stage.targetDelay);
    }
}

TEST (ShippedModels, FlatAndNearUnityAtNominalLevel)
{
    // Small-signal gain against the reference, 40 Hz to 15 kHz, at -24 dBFS; both are flat
    // within half a decibel there, and the model follows the reference closely.
    const double amplitude = std::pow (10.0, -24.0 / 20.0);
    for (const auto& stage : quorveltest::pedalStages())
    {
        const ReferencePedalStage reference (stage);
        auto model = loadShipped (stage.name);
        for (const double f : { 40.0, 100.0, 1000.0, 5000.0, 10000.0, 15000.0 })
        {
            const auto x = sine (f, amplitude, 30000);
            // Reset before each frequency for the same reason; the reference is rebuilt by
            // process() on every call.
            model->reset (rate, 256);
            const double modelDb = 20.0 * std::log10 (measure (runModel (*model, x), f, amplitude).gain);
            const double referenceDb = 20.0 * std::log10 (measure (reference.process (x), f, amplitude).gain);
            EXPECT_NEAR (referenceDb, 0.0, 0.5) << stage.name << " reference at " << f << " Hz";
            EXPECT_NEAR (modelDb, referenceDb, 0.15) << stage.name << " at " << f << " Hz";
        }
    }
}

TEST (ShippedModels, StayFiniteOnFullScaleNoise)
{
    // A fixed seed, so the noise and any failure it triggers repeat exactly.
    std::mt19937 rng (77);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    std::vector<double> noise ((std::size_t) rate * 2);
    for (auto& v : noise)
        v = uniform (rng);
    std::vector<double> square ((std::size_t) rate);
    for (std::size_t n = 0; n < square.size(); ++n)
        square[n] = (n / 240) % 2 == 0 ? 1.0 : -1.0;
    // Twice the full-scale noise, with peaks up to 2.
    std::vector<double> overdriven (noise);
    for (auto& v : overdriven)
        v *= 2.0;

    for (const auto& stage : quorveltest::pedalStages())
        for (const auto* x : { &noise, &square, &overdriven })
        {
            auto model = loadShipped (stage.name);
            const auto y = runModel (*model, *x);
            double peak = 0.0;
            for (double v : y)
            {
                ASSERT_TRUE (std::isfinite (v)) << stage.name;
                peak = std::max (peak, std::abs (v));
            }
            // Past the finiteness check, the output peak must also stay below 4 for each of the
            // three inputs.
            EXPECT_LT (peak, 4.0) << stage.name;
        }
}

} // namespace
