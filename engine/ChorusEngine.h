#pragma once

#include "engine/AudioBlockView.h"

#include <vector>

namespace chorusquorvel
{

/** The wet half of the pedal.

    Every channel runs through a one-pole low-pass into a circular delay line and is
    read back through a 64-tap windowed-sinc fractional-delay interpolator, at a delay
    that one sine oscillator sweeps upward from 3.2 ms by up to 5.3 ms times the depth.
    One oscillator and one delay curve serve all channels.

    prepare() allocates; process() and reset() never allocate and never lock. The owner
    writes rateHz and targetDepth on the audio thread before each process() call. */
class ChorusEngine
{
public:
    static constexpr int numTaps = 64;
    static constexpr int numTableRows = 513; // 512 fractional steps plus the closing row
    static constexpr int tableRowSteps = 512;

    ChorusEngine() = default;

    /** Sizes and clears the engine for a sample rate and channel count. Builds the
        fractional-delay table on the first call only; it does not depend on the rate. */
    void prepare (double newSampleRate, int numChannels);

    /** Back to silence: lines, write positions and filter states to zero, the oscillator
        to phase 0 and the smoothed depth straight to its target. */
    void reset() noexcept;

    /** Processes block in place. With a dry block the output is the even average of the
        wet signal and the dry block, channel by channel; without one it is fully wet.
        Channels beyond those prepared are left untouched. */
    void process (const AudioBlockView& block, const AudioBlockView* dryBlock = nullptr) noexcept;

    /** Oscillator rate in Hz, written by the owner before each process() call. */
    float rateHz = 0.5f;
    /** Depth (0..1) the smoothing moves towards, written by the owner before each process() call. */
    float targetDepth = 0.5f;

    // Read-only views of the state, for the owner's diagnostics and for tests.
    double getSampleRate() const noexcept { return sampleRate; }
    float getLfoPhase() const noexcept { return lfoPhase; }
    float getDepth() const noexcept { return depth; }
    float getDepthSmoothing() const noexcept { return depthSmoothing; }
    float getLowpassCoef() const noexcept { return lowpassCoef; }
    int getLineLength() const noexcept { return lineLength; }
    int getNumPreparedChannels() const noexcept { return (int) delayLines.size(); }
    const std::vector<float>& getFractionalDelayTable() const noexcept { return fractionalDelayTable; }

private:
    void buildFractionalDelayTable();
    void updateLowpassCoef() noexcept;

    double sampleRate = 44100.0;
    float lfoPhase = 0.0f;
    float depth = 0.5f;
    float depthSmoothing = 0.0f;
    std::vector<float> fractionalDelayTable; // row r, tap k at numTaps * r + k
    float interpolatedTaps[numTaps] = {};
    std::vector<std::vector<float>> delayLines; // each 2 x lineLength: every sample stored at p and p + lineLength
    int lineLength = 0;
    std::vector<int> writePositions;
    std::vector<float> lowpassStates;
    float lowpassCoef = 0.0f;
};

} // namespace chorusquorvel
