#pragma once

#include <cstdint>
#include <vector>

namespace chorusquorvel
{

/** Converts a stream of float samples between two rates with a Kaiser-windowed sinc
    kernel reaching halfTaps input samples to each side.

    Two computing paths, chosen by prepare():
    - rational, when both rates are whole numbers and the output rate over their greatest
      common divisor is at most 1024: an exact polyphase bank, one row per output phase;
    - fractional otherwise: the kernel sampled 512 times per input sample, read with
      linear interpolation at the exact fractional position.

    Either way process() returns every output whose kernel span is already covered by the
    input received so far, and no more, so the conversion delays the signal by exactly
    halfTaps input samples: output k is centred at input time k x step - halfTaps,
    counted from the first real input sample.

    prepare() allocates; process() and reset() never allocate and never lock. The members
    are public because the model bank and the signal chain read them (halfTaps, step);
    only prepare() and reset() should change them. */
class SincResampler
{
public:
    static constexpr int kernelSteps = 512;   // kernel table entries per input sample
    static constexpr int maxPhaseCount = 1024; // largest polyphase bank worth building

    SincResampler() = default;

    /** Builds the kernel tables and the history for a conversion from inRate to outRate,
        with a low-pass at cutoffHz and at most maxBlock input samples per process() call,
        then resets. */
    void prepare (double inRate, double outRate, int halfTaps, double cutoffHz, int maxBlock);

    /** Takes all count input samples and writes up to maxOutput outputs; returns how many
        it wrote. Outputs that do not fit stay available for the next call. */
    int process (const float* input, int count, float* output, int maxOutput) noexcept;

    /** Back to the state right after prepare(): empty history, first output pending. */
    void reset() noexcept;

    int halfTaps = 48;              // N: the kernel reaches N input samples to each side
    int maxBlock = 512;             // the largest input count of one process() call
    int historyLength = 0;          // 4 N + 2 maxBlock + 64
    int64_t inputCount = 0;         // input received, counting the 2 N zeros before the first real sample
    double step = 1.0;              // input samples per output sample
    double position = 0.0;          // fractional path: input position of the next output
    std::vector<float> kernelTable; // N x 512 + 2 kernel values at x = j / 512
    std::vector<float> history;     // input ring; stored twice over on the rational path
    bool rational = false;
    int inputStep = 1;              // rational path: L = inRate / gcd
    int phaseCount = 1;             // rational path: M = outRate / gcd
    int tapsPerPhase = 0;           // rational path: 2 N
    int phase = 0;                  // rational path: fraction of the next output's position, in 1 / M
    int writeIndex = 0;             // rational path: ring index of the next input sample
    int64_t integerPosition = 0;    // rational path: whole part of the next output's position
    std::vector<float> polyphaseTable; // rational path: M rows of 2 N taps, row p for fraction p / M

private:
    int processRational (const float* input, int count, float* output, int maxOutput) noexcept;
    int processFractional (const float* input, int count, float* output, int maxOutput) noexcept;
};

} // namespace chorusquorvel
