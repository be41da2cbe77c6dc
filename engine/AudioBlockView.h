#pragma once

#include <cstddef>

namespace chorusquorvel
{

/** A non-owning view of audio processed in place: channel c, sample i lives at
    channels[c][startSample + i]. The chain builds these over its scratch buffers,
    one-channel views of the left and right channels in the stereo path. */
struct AudioBlockView
{
    float* const* channels = nullptr;
    int numChannels = 0;
    int startSample = 0;
    int numSamples = 0;

    float* channel (int c) const noexcept { return channels[c] + startSample; }
};

} // namespace chorusquorvel
