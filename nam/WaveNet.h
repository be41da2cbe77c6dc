#pragma once

#include "nam/Dsp.h"
#include "nam/WaveNetKernels.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <vector>

namespace nam
{

/** A WaveNet with one layer array: a 1x1 from the input to 8 channels, a stack of dilated
    causal convolution layers with LeakyReLU activations and residual 1x1 mixers, each
    conditioned on the input itself, and a causal convolution head over the sum of every
    layer's activations, scaled by the last weight of the stream.

    Weight stream order (what a model trained for this network stores):
    the input 1x1 (one weight per channel); per layer, the dilated convolution (output
    channel, input channel, tap), its 8 biases, the condition mix-in (8), the 1x1 mixer
    (output channel, input channel) and its 8 biases; then the head (input channel, tap),
    its bias when it has one, and the head scale.

    Tap t of a convolution with kernel size k and dilation d reads the sample
    (k - 1 - t) * d frames back, so the last tap is the current frame. */
class WaveNet : public DSP
{
public:
    struct LayerShape
    {
        int kernelSize = 0;
        int dilation = 0;
        float slope = 0.01f;
    };

    struct Shape
    {
        std::vector<LayerShape> layers;
        int headTaps = 0;
        bool headBias = true;
    };

    /** Reads a configuration this class can run; throws std::invalid_argument (or the JSON
        library's errors) for anything it can't, including every key it doesn't read and
        every value other than the one this network computes with. */
    static Shape parseConfig (const nlohmann::json& config);

    static std::size_t weightCount (const Shape& shape);

    /** Throws std::invalid_argument when weights doesn't hold exactly weightCount values. */
    WaveNet (const Shape& shape, const std::vector<float>& weights, double expectedSampleRate);

    void process (double** input, double** output, int numFrames) override;
    int getPrewarmSamples() const override { return receptiveField; }

    /** Frames of input that one output depends on, the current one included. */
    int getReceptiveField() const noexcept { return receptiveField; }

    /** Picks the inner loops by instruction set (the fastest one is chosen at construction).
        Returns false, changing nothing, when this CPU can't run that level. */
    bool useKernels (kernels::Level level) noexcept;
    kernels::Level getKernelLevel() const noexcept { return kernelSet->level; }

protected:
    void prepareBuffers (int maxBlockSize) override;
    void clearState() override;

private:
    static constexpr int channels = kernels::channels;

    struct Layer
    {
        LayerShape shape;
        int history = 0;               // frames of input the layer looks back
        std::vector<float> conv;       // tap, input channel, output channel
        std::vector<int> tapLags;
        float bias[channels] {};
        float mix[channels] {};
        float mixer[channels * channels] {}; // input channel, output channel
        float mixerBias[channels] {};
        std::vector<float> buffer;     // (history + span) frames of this layer's input
    };

    void processChunk (const double* input, double* output, int numFrames) noexcept;
    void rewindBuffers() noexcept;
    float* frameAt (std::vector<float>& buffer, int history) noexcept
    {
        return buffer.data() + (std::size_t) (history + writePosition) * channels;
    }

    const kernels::KernelSet* kernelSet;
    int receptiveField = 1;
    float rechannel[channels] {};
    std::vector<Layer> layers;
    std::vector<float> headWeights;    // tap, channel
    kernels::HeadParams head;
    int headHistory = 0;

    // Every buffer keeps its history followed by `span` frames of room; blocks are written
    // at writePosition, and only when the room runs out is the history moved back to the
    // front. That copies each history once per span rather than once per block.
    int span = 0;
    int writePosition = 0;
    std::vector<float> headBuffer;     // (headHistory + span) frames of summed activations
    std::vector<float> condition;      // the current chunk's input as float
    std::vector<float> result;         // the current chunk's output as float
};

} // namespace nam
