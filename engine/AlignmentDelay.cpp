#include "engine/AlignmentDelay.h"

#include <algorithm>
#include <utility>

namespace chorusquorvel
{

void AlignmentDelay::prepare (int numChannels, int newDelaySamples)
{
    delaySamples = std::max (0, newDelaySamples);

    const size_t channels = (size_t) std::max (0, numChannels);
    lines.assign (channels, std::vector<float> ((size_t) std::max (1, delaySamples), 0.0f));
    positions.assign (channels, 0);
}

void AlignmentDelay::process (int channel, float* samples, int numSamples) noexcept
{
    if (delaySamples == 0)
        return;

    if (channel < 0 || channel >= (int) lines.size() || samples == nullptr || numSamples <= 0)
        return;

    auto& line = lines[(size_t) channel];
    const int length = (int) line.size();
    int i = positions[(size_t) channel]; // prepare() and clear() keep one position per line

    // Exchanging in place: the sample that entered delaySamples ago comes out and the
    // input takes its slot, so one index serves as both read and write position.
    for (int j = 0; j < numSamples; ++j)
    {
        std::swap (samples[j], line[(size_t) i]);

        if (++i == length)
            i = 0;
    }

    positions[(size_t) channel] = i;
}

void AlignmentDelay::clear() noexcept
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);

    positions.assign (lines.size(), 0);
}

} // namespace chorusquorvel
