#pragma once

#include <vector>

namespace chorusquorvel
{

/** Delays each channel by a whole number of samples, so that paths with different
    latencies line up. Each channel keeps its own position and advances only when that
    channel is processed.

    prepare() allocates; process() and clear() never allocate and never lock. Until the
    first prepare() the delay is 0 and process() passes samples through. */
class AlignmentDelay
{
public:
    AlignmentDelay() = default;

    /** numChannels lines of max(1, delaySamples) zeros; a negative delay counts as 0. */
    void prepare (int numChannels, int delaySamples);

    /** Delays one channel's samples in place. A channel outside the prepared lines, or a
        delay of 0, leaves the samples as they are. */
    void process (int channel, float* samples, int numSamples) noexcept;

    /** Empties every line; the delay and the line lengths stay. */
    void clear() noexcept;

    int getDelaySamples() const noexcept { return delaySamples; }
    int getNumChannels() const noexcept { return (int) lines.size(); }

private:
    int delaySamples = 0;
    std::vector<std::vector<float>> lines;
    std::vector<int> positions; // per channel, the index of the line's oldest sample
};

} // namespace chorusquorvel
