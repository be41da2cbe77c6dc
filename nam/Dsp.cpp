/*
 * Keeps the channel counts and rates every model shares and drives its size changes and prewarming
 * through the model's own prepareBuffers, clearState and process. reset stores the rate, sets the
 * block size, then prewarms if the flag is set. Buffers are rebuilt only when the block size
 * grows.
 */
#include "nam/Dsp.h"

#include <algorithm>
#include <stdexcept>

namespace nam
{

DSP::DSP (int numInputChannels, int numOutputChannels, double expectedRate)
    : inputChannels (numInputChannels), outputChannels (numOutputChannels), expectedSampleRate (expectedRate)
{
    if (inputChannels < 1 || outputChannels < 1)
        throw std::invalid_argument ("a model needs at least one input and one output channel");
}

void DSP::prewarm()
{
    // Before the first setMaxBlockSize this is 0, so prewarm does nothing.
    const int block = maxBlockSize;
    if (block < 1)
        return;

    // For 1000 prewarm samples and blocks of 256 this runs 256, 256, 256, then 232.
    for (int remaining = getPrewarmSamples(); remaining > 0; remaining -= block)
    {
        // The input pointers are not const, so silence is refilled each pass.
        std::fill (prewarmInput.begin(), prewarmInput.end(), 0.0);
        process (prewarmInputChannels.data(), prewarmOutputChannels.data(), std::min (block, remaining));
    }
}

void DSP::reset (double newSampleRate, int newMaxBlockSize)
{
    sampleRate = newSampleRate;
    setMaxBlockSize (newMaxBlockSize);
    if (prewarmOnReset)
        prewarm();
}

void DSP::setMaxBlockSize (int newMaxBlockSize)
{
    // A size of zero or less becomes 1.
    newMaxBlockSize = std::max (1, newMaxBlockSize);
    if (newMaxBlockSize > allocatedBlockSize)
    {
        const auto block = (size_t) newMaxBlockSize;
        prewarmInput.assign ((size_t) inputChannels * block, 0.0);
        prewarmOutput.assign ((size_t) outputChannels * block, 0.0);
        prewarmInputChannels.resize ((size_t) inputChannels);
        prewarmOutputChannels.resize ((size_t) outputChannels);
        // Pointers are taken after assign because assign may have moved the storage.
        for (size_t c = 0; c < prewarmInputChannels.size(); ++c)
            prewarmInputChannels[c] = prewarmInput.data() + c * block;
        for (size_t c = 0; c < prewarmOutputChannels.size(); ++c)
            prewarmOutputChannels[c] = prewarmOutput.data() + c * block;
        prepareBuffers (newMaxBlockSize);
        allocatedBlockSize = newMaxBlockSize;
    }
    maxBlockSize = newMaxBlockSize;
    // State is cleared even when nothing was allocated.
    clearState();
}

} // namespace nam
