#include "engine/ChannelResampler.h"

#include <algorithm>
#include <cmath>

namespace chorusquorvel
{

void ChannelResampler::prepare (double hostRate, int hostBlockSize, int innerBlockSize)
{
    hostBlockSize = std::max (1, hostBlockSize);
    innerBlockSize = std::max (1, innerBlockSize);

    // The up-sampler's kernel spans one millisecond of host samples to each side, like
    // the down-sampler's 48 samples at 48 kHz. std::round takes halves away from zero.
    const int upHalfTaps = std::max (2, (int) std::round (hostRate * 0.001));

    // A common low-pass for both directions, just under the lower Nyquist frequency.
    const double cutoffHz = std::min (modelRate, hostRate) * 0.5 * 0.955;

    up.prepare (hostRate, modelRate, upHalfTaps, cutoffHz, hostBlockSize);
    down.prepare (modelRate, hostRate, downHalfTaps, cutoffHz, innerBlockSize);

    upOutput.assign ((size_t) innerBlockSize, 0.0f);
    modelOutput.assign ((size_t) innerBlockSize, 0.0f);

    // One model block's worth of host samples, plus room for rounding and a margin.
    downOutput.assign ((size_t) std::ceil ((double) innerBlockSize / down.step) + 2 + 8, 0.0f);
    fifo.assign ((size_t) hostBlockSize * 2 + 256, 0.0f);

    reset();
}

void ChannelResampler::reset() noexcept
{
    up.reset();
    down.reset();

    std::fill (fifo.begin(), fifo.end(), 0.0f);
    fifoCount = std::min (queuePriming, (int) fifo.size());
}

double ChannelResampler::getLatencyInHostSamples (double hostRate) const noexcept
{
    return (double) up.halfTaps + (double) down.halfTaps * hostRate / modelRate + (double) queuePriming;
}

} // namespace chorusquorvel
