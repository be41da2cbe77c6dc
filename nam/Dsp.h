#pragma once

#include <vector>

namespace nam
{

/** A model that turns one block of input samples into output samples, double precision.

    The owner resets a model for a sample rate and the largest block it will pass, then
    calls process from the audio thread. process never allocates; reset allocates only
    when the block size grows beyond what the model already holds, so resetting again
    for the same size (as a chain does after a fault) is allocation-free too.

    Levels come from the model file's metadata: the level in dBu that full scale meant
    when the model was captured (input and output side) and the loudness of its output. */
class DSP
{
public:
    DSP (int numInputChannels, int numOutputChannels, double expectedSampleRate);
    virtual ~DSP() = default;

    DSP (const DSP&) = delete;
    DSP& operator= (const DSP&) = delete;

    /** Runs silence through the model until its state is what it would be after a long
        silent input, so the first real samples don't carry a start-up transient. */
    virtual void prewarm();

    /** Processes numFrames samples. input and output hold one pointer per channel; they
        may point at the same memory (in place). Blocks longer than the size the model
        was reset for are processed in pieces of that size. */
    virtual void process (double** input, double** output, int numFrames) = 0;

    /** Samples of delay the model adds on top of the response it learned: none. */
    virtual int getLatency() const { return 0; }

    /** How many samples prewarm runs: the model's receptive field. */
    virtual int getPrewarmSamples() const { return 0; }

    /** Clears the model's memory for a new stream at sampleRate with blocks of at most
        maxBlockSize frames, then prewarms when the prewarm-on-reset flag is set. */
    virtual void reset (double sampleRate, int maxBlockSize);

    virtual void setPrewarmOnReset (bool shouldPrewarm) { prewarmOnReset = shouldPrewarm; }

    /** Makes the model ready for blocks of up to maxBlockSize frames and clears its state.
        Working memory only grows, so a later call for the same or a smaller size
        allocates nothing. */
    virtual void setMaxBlockSize (int maxBlockSize);

    bool getPrewarmOnReset() const noexcept { return prewarmOnReset; }
    int getMaxBlockSize() const noexcept { return maxBlockSize; }
    double getSampleRate() const noexcept { return sampleRate; }
    double getExpectedSampleRate() const noexcept { return expectedSampleRate; }

    int numInputChannels() const noexcept { return inputChannels; }
    int numOutputChannels() const noexcept { return outputChannels; }

    bool hasInputLevel() const noexcept { return inputLevelKnown; }
    float getInputLevel() const noexcept { return inputLevelDbu; }
    bool hasOutputLevel() const noexcept { return outputLevelKnown; }
    float getOutputLevel() const noexcept { return outputLevelDbu; }
    bool hasLoudness() const noexcept { return loudnessKnown; }
    float getLoudness() const noexcept { return loudnessDb; }

    void setInputLevel (float dbu) noexcept { inputLevelDbu = dbu; inputLevelKnown = true; }
    void setOutputLevel (float dbu) noexcept { outputLevelDbu = dbu; outputLevelKnown = true; }
    void setLoudness (float db) noexcept { loudnessDb = db; loudnessKnown = true; }

protected:
    /** Called by setMaxBlockSize: size the model's own buffers and clear its state. */
    virtual void prepareBuffers (int maxBlockSize) = 0;

    /** Clears the model's state without touching its buffer sizes. */
    virtual void clearState() = 0;

private:
    int inputChannels;
    int outputChannels;
    double expectedSampleRate;
    double sampleRate = 48000.0;
    int maxBlockSize = 0;
    int allocatedBlockSize = 0;
    bool prewarmOnReset = true;

    bool inputLevelKnown = false;
    bool outputLevelKnown = false;
    bool loudnessKnown = false;
    float inputLevelDbu = 0.0f;
    float outputLevelDbu = 0.0f;
    float loudnessDb = 0.0f;

    // One block of silence per input channel and a block of discarded output per output
    // channel, with their channel pointers, so prewarm runs through process without
    // allocating: a chain may reset its models on the audio thread.
    std::vector<double> prewarmInput;
    std::vector<double> prewarmOutput;
    std::vector<double*> prewarmInputChannels;
    std::vector<double*> prewarmOutputChannels;
};

} // namespace nam
