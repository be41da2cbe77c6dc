#pragma once

#include "engine/SincResampler.h"

#include <vector>

namespace chorusquorvel
{

/** One channel's way to a 48 kHz model and back: a resampler from the host rate up to
    48 kHz in front of the model, one from 48 kHz back to the host rate behind it, the
    work buffers between them, and an output queue that hands the host exactly as many
    samples as it gave.

    The model bank drives the per-block sequence (up, model, down, queue) through these
    public members; this class owns their sizes, their preparation and their reset.
    prepare() allocates; reset() does not. */
class ChannelResampler
{
public:
    static constexpr double modelRate = 48000.0;
    static constexpr int downHalfTaps = 48; // one millisecond at the model rate

    /** The queue starts with this many zeros: both resamplers hand out everything they
        can at once, so after every host block the queue then holds at least this many
        samples and never runs short. */
    static constexpr int queuePriming = 3;

    ChannelResampler() = default;

    /** Prepares up and down for hostRate, sizes the buffers for host blocks of at most
        hostBlockSize samples and model calls of at most innerBlockSize samples, and
        primes the queue. */
    void prepare (double hostRate, int hostBlockSize, int innerBlockSize);

    /** Resets both resamplers and primes the queue again. */
    void reset() noexcept;

    /** The delay this adds, in host samples, with a model of zero delay in between:
        up's half-width, down's half-width converted to host samples, and the priming.
        Usually not a whole number (91.1 at 44100 Hz, 195 at 96000 Hz). */
    double getLatencyInHostSamples (double hostRate) const noexcept;

    SincResampler up;               // host rate -> 48 kHz
    SincResampler down;             // 48 kHz -> host rate
    std::vector<float> upOutput;    // the model's input, innerBlockSize samples
    std::vector<float> modelOutput; // the model's output, innerBlockSize samples
    std::vector<float> downOutput;  // host-rate samples produced by one down call
    std::vector<float> fifo;        // host-rate samples not yet handed out, oldest first
    int fifoCount = 0;              // valid samples at the front of fifo
};

} // namespace chorusquorvel
