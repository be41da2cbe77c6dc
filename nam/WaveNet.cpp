/*
 * Validates a WaveNet configuration, lays its flat weight stream out in the orders the kernels
 * read, and runs the network over one-channel audio. parseConfig turns the JSON into a Shape and
 * refuses anything this class does not run. weightCount gives the exact stream length for that
 * Shape, and the constructor checks it before consuming the weights in order. process splits each
 * call into chunks; each chunk enters at writePosition in every buffer, the chosen kernel set runs
 * the layers and then the head, and writePosition advances until rewindBuffers moves each history
 * back to the front.
 */
#include "nam/WaveNet.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace nam
{

namespace
{
// Every configuration error goes through here, so each one is a std::invalid_argument with the
// same prefix.
[[noreturn]] void reject (const std::string& why)
{
    throw std::invalid_argument ("WaveNet configuration: " + why);
}

// Accepts only JSON integers from 1 to 2^20, so the later get<int> can't overflow. A float such as
// 3.0 is refused because is_number_integer is false for it.
int positiveInt (const nlohmann::json& value, const char* what)
{
    if (! value.is_number_integer() || value.get<long long>() < 1 || value.get<long long>() > (1 << 20))
        reject (std::string (what) + " must be a positive integer");
    return value.get<int>();
}

// A missing key becomes a configuration error rather than a JSON library exception; the reference
// returned lives as long as object.
const nlohmann::json& member (const nlohmann::json& object, const char* key)
{
    const auto it = object.find (key);
    if (it == object.end())
        reject (std::string ("missing \"") + key + "\"");
    return *it;
}

/** Every key of object must be one this network reads. A key it doesn't know may change
    what a network computes (a condition stage, gating, FiLM, a head 1x1, grouped
    convolutions...), so it is refused rather than ignored: running the network without it
    would be a different model that merely has the right number of weights. */
void onlyKnownKeys (const nlohmann::json& object, std::initializer_list<const char*> known, const char* where)
{
    for (const auto& item : object.items())
    {
        bool isKnown = false;
        // A linear scan is enough, since the longest list of known keys has eleven entries.
        for (const char* key : known)
            isKnown = isKnown || item.key() == key;
        if (! isKnown)
            reject (std::string ("unsupported key \"") + item.key() + "\" in " + where);
    }
}

// Reads a LeakyReLU slope from either form the configuration allows: the bare name, which means
// 0.01, or an object with type and an optional negative_slope. Any other name or JSON type is
// refused, and so is a slope that isn't a number.
float leakySlope (const nlohmann::json& activation)
{
    if (activation.is_string())
    {
        if (activation.get<std::string>() != "LeakyReLU")
            reject ("unsupported activation " + activation.dump());
        return 0.01f;
    }
    if (activation.is_object())
    {
        onlyKnownKeys (activation, { "type", "negative_slope" }, "an activation");
        const auto& type = member (activation, "type");
        if (! type.is_string() || type.get<std::string>() != "LeakyReLU")
            reject ("unsupported activation " + activation.dump());
        const auto it = activation.find ("negative_slope");
        if (it == activation.end())
            return 0.01f;
        if (! it->is_number())
            reject ("negative_slope must be a number");
        return it->get<float>();
    }
    // Numbers, arrays, booleans and null end up here; reject never returns, so no value follows
    // it.
    reject ("unsupported activation " + activation.dump());
}
} // namespace

// Checks run from the outer object inward and stop at the first failure. Optional keys pass only
// at the value this network already computes with: bottleneck equal to channels, layer1x1 active
// with one group, gated false, head_dilation 1.
WaveNet::Shape WaveNet::parseConfig (const nlohmann::json& config)
{
    if (! config.is_object())
        reject ("not an object");
    onlyKnownKeys (config, { "layers", "head", "head_scale" }, "the configuration");

    const auto& arrays = member (config, "layers");
    if (! arrays.is_array() || arrays.size() != 1)
        reject ("exactly one layer array is supported");
    // A head key that is present but null counts as absent.
    if (const auto it = config.find ("head"); it != config.end() && ! it->is_null())
        reject ("a post-stack head is not supported");

    const auto& a = arrays[0];
    if (! a.is_object())
        reject ("the layer array must be an object");
    onlyKnownKeys (a,
                   { "input_size", "condition_size", "channels", "bottleneck", "kernel_sizes", "dilations",
                     "activation", "gated", "head", "head_dilation", "layer1x1" },
                   "the layer array");
    if (positiveInt (member (a, "input_size"), "input_size") != 1)
        reject ("input_size must be 1");
    if (positiveInt (member (a, "condition_size"), "condition_size") != 1)
        reject ("condition_size must be 1");
    const int channelCount = positiveInt (member (a, "channels"), "channels");
    // channels is the compile-time kernel width, so any other count is refused rather than
    // supported by resizing.
    if (channelCount != channels)
        reject ("only 8 channels are supported");
    if (const auto it = a.find ("bottleneck"); it != a.end() && positiveInt (*it, "bottleneck") != channelCount)
        reject ("a bottleneck other than the channel count is not supported");
    if (const auto it = a.find ("layer1x1"); it != a.end())
    {
        if (! it->is_object())
            reject ("layer1x1 must be an object");
        onlyKnownKeys (*it, { "active", "groups" }, "layer1x1");
        const auto active = it->find ("active");
        const auto groups = it->find ("groups");
        if ((active != it->end() && (! active->is_boolean() || ! active->get<bool>()))
            || (groups != it->end() && positiveInt (*groups, "layer1x1 groups") != 1))
            reject ("only an active, ungrouped layer1x1 is supported");
    }
    if (const auto it = a.find ("gated"); it != a.end() && (! it->is_boolean() || it->get<bool>()))
        reject ("gated layers are not supported");
    // The head is a plain causal convolution over consecutive frames.
    if (const auto it = a.find ("head_dilation"); it != a.end() && positiveInt (*it, "head_dilation") != 1)
        reject ("a dilated head is not supported");

    const auto& kernelSizes = member (a, "kernel_sizes");
    const auto& dilations = member (a, "dilations");
    if (! kernelSizes.is_array() || ! dilations.is_array() || kernelSizes.size() != dilations.size()
        || dilations.empty())
        reject ("kernel_sizes and dilations must be arrays of the same, non-zero length");

    const auto& activation = member (a, "activation");
    // A single activation applies to every layer; an array must give exactly one per dilation.
    if (activation.is_array() && activation.size() != dilations.size())
        reject ("one activation per layer is needed");

    Shape shape;
    for (std::size_t i = 0; i < dilations.size(); ++i)
    {
        LayerShape layer;
        layer.kernelSize = positiveInt (kernelSizes[i], "a kernel size");
        layer.dilation = positiveInt (dilations[i], "a dilation");
        layer.slope = leakySlope (activation.is_array() ? activation[i] : activation);
        shape.layers.push_back (layer);
    }

    const auto& headConfig = member (a, "head");
    if (! headConfig.is_object())
        reject ("the layer array's head must be an object");
    onlyKnownKeys (headConfig, { "out_channels", "kernel_size", "bias" }, "the layer array's head");
    if (positiveInt (member (headConfig, "out_channels"), "head out_channels") != 1)
        reject ("the head must have one output channel");
    shape.headTaps = positiveInt (member (headConfig, "kernel_size"), "head kernel_size");
    // When the bias key is absent, headBias keeps its default of true.
    if (const auto it = headConfig.find ("bias"); it != headConfig.end())
    {
        if (! it->is_boolean())
            reject ("head bias must be true or false");
        shape.headBias = it->get<bool>();
    }

    // Only the type of head_scale is checked; the scale the network applies is the last value of
    // the weight stream.
    if (const auto it = config.find ("head_scale"); it != config.end() && ! it->is_number())
        reject ("head_scale must be a number");

    // Sums each layer's look-back in long long so large dilations can't overflow before the limit
    // test. Kernel sizes 3 with dilations 1, 2 and 4 give 2 + 4 + 8 = 14; with a 2-tap head, 16 is
    // compared with 2^22.
    long long history = 0;
    for (const auto& layer : shape.layers)
        history += (long long) (layer.kernelSize - 1) * layer.dilation;
    if (history + shape.headTaps > (1 << 22))
        reject ("receptive field too long");
    return shape;
}

// Mirrors the constructor's reads one for one: 8 for the input 1x1, then per layer 64k + 8 + 8 +
// 64 + 8, then 8 per head tap, the optional bias and the scale. One layer with k = 3 and a 1-tap
// head with a bias gives 8 + 280 + 9 + 1 = 298.
std::size_t WaveNet::weightCount (const Shape& shape)
{
    constexpr std::size_t c = channels;
    std::size_t n = c; // input 1x1
    for (const auto& layer : shape.layers)
        n += c * c * (std::size_t) layer.kernelSize + c + c + c * c + c;
    n += c * (std::size_t) shape.headTaps + (shape.headBias ? 1 : 0);
    return n + 1; // head scale
}

WaveNet::WaveNet (const Shape& shape, const std::vector<float>& weights, double expectedSampleRate)
    : DSP (1, 1, expectedSampleRate), kernelSet (kernels::kernelsFor (kernels::bestLevel()))
{
    // A Shape built without parseConfig can reach here, so the minimum is checked again; the count
    // must match exactly because take reads the stream without bounds checks.
    if (shape.layers.empty() || shape.headTaps < 1)
        throw std::invalid_argument ("WaveNet needs at least one layer and a head");
    if (weights.size() != weightCount (shape))
        throw std::invalid_argument ("WaveNet expects " + std::to_string (weightCount (shape)) + " weights, got "
                                     + std::to_string (weights.size()));

    auto next = weights.begin();
    // take consumes weights strictly in order, so every read below must follow weightCount's
    // order.
    auto take = [&next] { return *next++; };

    for (auto& w : rechannel)
        w = take();

    // Starts at headTaps and adds each layer's (k - 1) * d. That gives the frames one output
    // depends on, the current frame included.
    receptiveField = shape.headTaps;
    layers.resize (shape.layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i)
    {
        auto& layer = layers[i];
        layer.shape = shape.layers[i];
        const int k = layer.shape.kernelSize;
        layer.history = (k - 1) * layer.shape.dilation;
        receptiveField += layer.history;

        // Stored output, input, tap; the kernels want tap, input, output so that one
        // contiguous column of 8 output weights multiplies one input sample.
        layer.conv.assign ((std::size_t) (k * channels * channels), 0.0f);
        for (int out = 0; out < channels; ++out)
            for (int in = 0; in < channels; ++in)
                for (int tap = 0; tap < k; ++tap)
                    layer.conv[(std::size_t) ((tap * channels + in) * channels + out)] = take();
        // With k = 3 and d = 4 the lags are 8, 4 and 0, and the layer keeps a history of 8 frames.
        layer.tapLags.resize ((std::size_t) k);
        for (int tap = 0; tap < k; ++tap)
            layer.tapLags[(std::size_t) tap] = (k - 1 - tap) * layer.shape.dilation;

        for (auto& b : layer.bias)
            b = take();
        for (auto& m : layer.mix)
            m = take();
        // The mixer is stored output-major and placed input-major, the same reordering as the
        // convolution.
        for (int out = 0; out < channels; ++out)
            for (int in = 0; in < channels; ++in)
                layer.mixer[in * channels + out] = take();
        for (auto& b : layer.mixerBias)
            b = take();
    }

    // The head reads headTaps - 1 frames before the block, so its buffer keeps that many frames of
    // history.
    headHistory = shape.headTaps - 1;
    headWeights.assign ((std::size_t) (shape.headTaps * channels), 0.0f);
    for (int c = 0; c < channels; ++c)
        for (int tap = 0; tap < shape.headTaps; ++tap)
            headWeights[(std::size_t) (tap * channels + c)] = take();
    // head keeps a raw pointer into headWeights, which nothing here resizes afterwards.
    head.weights = headWeights.data();
    head.taps = shape.headTaps;
    // The bias is read only when the shape has one, which keeps the scale as the final weight
    // either way.
    head.bias = shape.headBias ? take() : 0.0f;
    head.scale = take();

    // Sets 512 frames as the default maximum block; process cuts longer calls into pieces of
    // getMaxBlockSize frames.
    setMaxBlockSize (512);
}

bool WaveNet::useKernels (kernels::Level level) noexcept
{
    // When kernelsFor reports the level unavailable, kernelSet is left as it was and processing
    // keeps using the previous loops.
    if (const auto* set = kernels::kernelsFor (level))
    {
        kernelSet = set;
        return true;
    }
    return false;
}

void WaveNet::prepareBuffers (int maxBlockSize)
{
    // Room for several blocks after each history: the history moves back to the front
    // once every `span` frames, not on every block.
    span = std::max (4 * maxBlockSize, 2048);
    // With a 512-frame maximum, span is 2048, so four full blocks fit before a rewind; a 128-frame
    // maximum still gets the 2048 floor.
    for (auto& layer : layers)
        layer.buffer.assign ((std::size_t) (layer.history + span) * channels, 0.0f);
    headBuffer.assign ((std::size_t) (headHistory + span) * channels, 0.0f);
    // condition and result hold one chunk, and process never passes more than maxBlockSize frames.
    condition.assign ((std::size_t) maxBlockSize, 0.0f);
    result.assign ((std::size_t) maxBlockSize, 0.0f);
}

void WaveNet::clearState()
{
    for (auto& layer : layers)
        std::fill (layer.buffer.begin(), layer.buffer.end(), 0.0f);
    std::fill (headBuffer.begin(), headBuffer.end(), 0.0f);
    // Zeroed histories read as silence before the first input, and writing restarts at the front
    // of each buffer.
    writePosition = 0;
}

void WaveNet::rewindBuffers() noexcept
{
    // The next chunk's history is the frames from writePosition up to writePosition + history,
    // because frameAt places the chunk at history + writePosition. They move to the front with
    // memmove, since the two ranges overlap when history exceeds writePosition.
    auto moveHistory = [this] (std::vector<float>& buffer, int history) {
        std::memmove (buffer.data(), buffer.data() + (std::size_t) writePosition * channels,
                      (std::size_t) history * channels * sizeof (float));
    };
    for (auto& layer : layers)
        moveHistory (layer.buffer, layer.history);
    moveHistory (headBuffer, headHistory);
    writePosition = 0;
}

void WaveNet::process (double** input, double** output, int numFrames)
{
    const int block = getMaxBlockSize();
    // Only channel 0 is read and written. 1100 frames with a 512-frame maximum run as chunks of
    // 512, 512 and 76.
    for (int start = 0; start < numFrames; start += block)
        processChunk (input[0] + start, output[0] + start, std::min (block, numFrames - start));
}

void WaveNet::processChunk (const double* input, double* output, int numFrames) noexcept
{
    // A chunk must fit in the room after each history. Because span is at least four maximum
    // blocks, one rewind always makes room. At writePosition 2048 with span 2048, a 512-frame
    // chunk rewinds first.
    if (writePosition + numFrames > span)
        rewindBuffers();

    for (int t = 0; t < numFrames; ++t)
        condition[(std::size_t) t] = (float) input[t];

    float* first = frameAt (layers.front().buffer, layers.front().history);
    // The input 1x1 writes straight into the first layer's buffer: channel c is the input sample
    // times rechannel[c].
    for (int t = 0; t < numFrames; ++t)
        for (int c = 0; c < channels; ++c)
            first[t * channels + c] = rechannel[c] * condition[(std::size_t) t];

    // The layers fill headInput (the first overwrites, the rest add), and the head then reads it
    // together with its own history.
    float* headInput = frameAt (headBuffer, headHistory);
    for (std::size_t i = 0; i < layers.size(); ++i)
    {
        auto& layer = layers[i];
        kernels::LayerParams p;
        p.conv = layer.conv.data();
        p.tapLags = layer.tapLags.data();
        p.kernelSize = layer.shape.kernelSize;
        p.bias = layer.bias;
        p.mix = layer.mix;
        p.slope = layer.shape.slope;
        p.mixer = layer.mixer;
        p.mixerBias = layer.mixerBias;

        kernels::LayerIO io;
        io.input = frameAt (layer.buffer, layer.history);
        // The last layer's residual output feeds nothing, so it isn't computed.
        io.output = i + 1 < layers.size() ? frameAt (layers[i + 1].buffer, layers[i + 1].history) : nullptr;
        io.condition = condition.data();
        io.headInput = headInput;
        io.firstLayer = i == 0;
        // Layers run in order because each one writes the next layer's input before that layer
        // reads it.
        kernelSet->layer (p, io, numFrames);
    }

    // The head writes float results, which are widened to the caller's doubles.
    kernelSet->head (head, headInput, result.data(), numFrames);
    for (int t = 0; t < numFrames; ++t)
        output[t] = (double) result[(std::size_t) t];

    // writePosition advances only after every layer and the head have run, so all buffers stay at
    // the same position for the next chunk.
    writePosition += numFrames;
}

} // namespace nam
