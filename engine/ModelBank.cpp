/*
 * Turns the embedded model descriptions into runtime models and runs audio through them.
 * makeModelRecord checks a descriptor's weight size, parses its JSON, refuses unknown top-level
 * keys and fills in per-layer defaults before copying the weights. loadNamedModel builds one model
 * per channel from such a record and, when the host rate is away from 48 kHz, prepares one
 * resampler per channel. configure must run before loads, because loads read the rate, block size
 * and channel count it stores. processSlotChannels then shares one scratch buffer across all slots
 * and keeps leftover output in each resampler's FIFO; applyGainRamp is a separate per-block gain
 * glide.
 */
#include "engine/ModelBank.h"

#include "nam/ModelLoader.h"

#include "ModelData.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace chorusquorvel
{

namespace
{
// The network both descriptions name takes 12146 weights; the resources' own sizes are
// checked against that before a single one is read.
constexpr std::int64_t embeddedWeightCount = 12146;

// findModelDescriptor searches these entries by exact, case-sensitive name; both entries declare
// the same weight count, which makeModelRecord checks against each resource's size.
const ModelDescriptor embeddedModels[] = {
    { "BufferedBypass", ModelData::BufferedBypass_json, reinterpret_cast<const unsigned char*> (ModelData::BufferedBypass_weights),
      embeddedWeightCount, ModelData::BufferedBypass_weightsSize },
    { "DryOut", ModelData::DryOut_json, reinterpret_cast<const unsigned char*> (ModelData::DryOut_weights),
      embeddedWeightCount, ModelData::DryOut_weightsSize },
};

// Older descriptions name one activation for the whole layer array and leave the
// bottleneck and the 1x1 mixer implicit; the runtime wants them spelled out per layer.
void fillInLayerDefaults (nlohmann::json& document)
{
    if (! document.is_object() || ! document.contains ("config"))
        return;

    auto& config = document["config"];
    if (! config.is_object() || ! config.contains ("layers") || ! config["layers"].is_array())
        return;

    for (auto& layer : config["layers"])
    {
        // Layers lacking channels or dilations get no defaults, since the bottleneck copies
        // channels and the activation list needs one entry per dilation.
        if (! layer.is_object() || ! layer.contains ("channels") || ! layer.contains ("dilations"))
            continue;

        // The bottleneck defaults to the channel count, so channels 16 gives bottleneck 16.
        if (! layer.contains ("bottleneck"))
            layer["bottleneck"] = layer["channels"];

        if (! layer.contains ("layer1x1"))
            layer["layer1x1"] = { { "active", true }, { "groups", 1 } };

        // A single LeakyReLU name becomes one object per dilation: dilations [1, 2, 4] give three
        // entries, each with slope 0.01. Any other activation is kept as written.
        if (layer.contains ("activation") && layer["activation"].is_string()
            && layer["activation"].get<std::string>() == "LeakyReLU")
        {
            auto perLayer = nlohmann::json::array();
            for (size_t i = 0; i < layer["dilations"].size(); ++i)
                perLayer.push_back ({ { "type", "LeakyReLU" }, { "negative_slope", 0.01 } });
            layer["activation"] = perLayer;
        }
    }
}

// The record carries only these parts of a description. Anything else at the top (a
// condition stage, weights of its own, ...) would change what the model computes if it
// were honoured, so a description holding it is refused rather than run without it.
void checkTopLevelKeys (const nlohmann::json& document)
{
    if (! document.is_object())
        return; // the version lookup below reports it

    // Only the five listed keys pass; the first other key throws, so one extra key refuses the
    // whole description.
    for (const auto& item : document.items())
    {
        const auto& key = item.key();
        if (key != "version" && key != "metadata" && key != "architecture" && key != "config" && key != "sample_rate")
            throw std::invalid_argument ("model description: unsupported key \"" + key + "\"");
    }
}
} // namespace

nam::ModelRecord makeModelRecord (const ModelDescriptor& descriptor)
{
    // Every failure in this function throws, and loadNamedModel catches it and leaves the slot
    // empty.
    if (descriptor.modelJson == nullptr)
        throw std::invalid_argument ("model description: no text");

    // Check the resource before reading from it: a short one would be read past its end.
    if (descriptor.weights == nullptr || descriptor.weightCount < 0
        || descriptor.weightBytes != descriptor.weightCount * (std::int64_t) sizeof (float))
        throw std::invalid_argument ("model weights: " + std::to_string (descriptor.weightBytes) + " bytes for "
                                     + std::to_string (descriptor.weightCount) + " weights");

    // parse throws on malformed text, and the keys are checked on the document as written, before
    // any defaults are added.
    auto document = nlohmann::json::parse (descriptor.modelJson);
    checkTopLevelKeys (document);
    fillInLayerDefaults (document);

    nam::ModelRecord record;
    // at throws when version or architecture is missing or the document is not an object, and get
    // throws when either is not a string.
    record.version = document.at ("version").get<std::string>();
    record.architecture = document.at ("architecture").get<std::string>();
    record.config = document.contains ("config") ? document["config"] : nlohmann::json();
    record.metadata = document.contains ("metadata") ? document["metadata"] : nlohmann::json();
    // The size was checked above, so 12146 weights need exactly 48584 bytes; memcpy copies raw
    // bytes, so the resource's alignment does not matter.
    record.weights.resize ((size_t) descriptor.weightCount);
    // An empty vector's data() may be null, and memcpy must not be handed a null pointer even
    // for no bytes at all.
    if (! record.weights.empty())
        std::memcpy (record.weights.data(), descriptor.weights, record.weights.size() * sizeof (float));
    // -1 stands for a description that names no sample rate; a sample_rate that is not a number
    // makes get throw.
    record.expectedSampleRate = document.contains ("sample_rate") ? document["sample_rate"].get<double>() : -1.0;
    return record;
}

const ModelDescriptor* findModelDescriptor (const char* name) noexcept
{
    if (name == nullptr)
        return nullptr;

    for (const auto& descriptor : embeddedModels)
        if (std::strcmp (descriptor.name, name) == 0)
            return &descriptor;

    return nullptr;
}

// Frees the scratch buffer, then every slot's resamplers, then every slot's models, with the slots
// taken from the last down.
ModelBank::~ModelBank()
{
    modelScratch.clear();
    modelScratch.shrink_to_fit();
    for (int slot = numSlots - 1; slot >= 0; --slot)
        resamplers[(size_t) slot].clear();
    for (int slot = numSlots - 1; slot >= 0; --slot)
        clearSlot (slot);
}

void ModelBank::configure (double hostRate, int hostBlock, int channels)
{
    hostSampleRate = hostRate;
    hostBlockSize = hostBlock;
    numChannels = channels;
    // Rates within half a hertz of 48 kHz run without conversion: 48000.4 does not resample, 44100
    // does.
    needsResampling = std::abs (hostRate - modelSampleRate) > 0.5;
    // With resampling, the inner block is the host block scaled to 48 kHz, rounded up, plus 8: a
    // 44100 host with 512-sample blocks gives ceil(557.28) + 8 = 566.
    innerBlockSize = needsResampling ? (int) std::ceil (hostBlock * modelSampleRate / hostRate) + 8 : hostBlock;
    // processSlotChannels uses this one buffer for every slot, so its length limits how many
    // samples a model gets in one call.
    modelScratch.assign ((size_t) innerBlockSize, 0.0);
}

void ModelBank::clearSlot (int slot) noexcept
{
    auto& slotModels = models[(size_t) slot];
    for (auto& model : slotModels)
        model.reset();
    slotModels.clear();
}

void ModelBank::resetWithPrewarm (nam::DSP& model, int blockSize)
{
    // The model's own prewarm setting is saved and restored on both paths, so prewarming is forced
    // only for this reset and a throwing reset leaves the flag as it was.
    const auto previous = model.getPrewarmOnReset();
    model.setPrewarmOnReset (true);
    try
    {
        model.reset (modelSampleRate, blockSize);
    }
    catch (...)
    {
        model.setPrewarmOnReset (previous);
        throw;
    }
    model.setPrewarmOnReset (previous);
}

void ModelBank::loadNamedModel (int slot, const char* name)
{
    // An out-of-range slot is ignored; a valid one is emptied first, so an unknown name leaves it
    // empty.
    if (slot < 0 || slot >= numSlots)
        return;

    clearSlot (slot);

    const auto* descriptor = descriptorSource != nullptr ? descriptorSource (name) : nullptr;
    if (descriptor == nullptr)
        return;

    auto& slotModels = models[(size_t) slot];
    try
    {
        slotModels.reserve ((size_t) numChannels);
        for (int c = 0; c < numChannels; ++c)
        {
            // Each channel gets its own model from a freshly built record, so channels keep
            // separate state; a model with more than two inputs or other than one output clears
            // the whole slot.
            auto model = nam::createModelFromRecord (makeModelRecord (*descriptor));
            if (model == nullptr || model->numInputChannels() > 2 || model->numOutputChannels() != 1)
            {
                clearSlot (slot);
                return;
            }

            // Models are reset for the inner block size, the largest count processSlotChannels
            // passes them.
            resetWithPrewarm (*model, innerBlockSize);
            slotModels.push_back (std::move (model));
        }
    }
    catch (const std::exception&)
    {
        // Any std::exception from parsing, checking, building or resetting lands here; exceptions
        // of other types reach the caller.
        clearSlot (slot);
        return;
    }

    auto& slotResamplers = resamplers[(size_t) slot];
    slotResamplers.clear();
    // One resampler per channel, each prepared with the host rate and both block sizes.
    if (needsResampling)
    {
        slotResamplers.resize ((size_t) numChannels);
        for (auto& resampler : slotResamplers)
            resampler.prepare (hostSampleRate, hostBlockSize, innerBlockSize);
    }
}

nam::DSP* ModelBank::firstModel (int slot) const noexcept
{
    // The slot must lie in 0..numSlots-1; it is not checked here.
    const auto& slotModels = models[(size_t) slot];
    return slotModels.empty() ? nullptr : slotModels.front().get();
}

void ModelBank::setModelsForTesting (int slot, std::vector<std::unique_ptr<nam::DSP>> newModels)
{
    clearSlot (slot);
    models[(size_t) slot] = std::move (newModels);
    for (auto& model : models[(size_t) slot])
        if (model != nullptr)
            resetWithPrewarm (*model, innerBlockSize);

    auto& slotResamplers = resamplers[(size_t) slot];
    slotResamplers.clear();
    if (needsResampling)
    {
        // The resampler count follows the models handed in, not numChannels.
        slotResamplers.resize (models[(size_t) slot].size());
        for (auto& resampler : slotResamplers)
            resampler.prepare (hostSampleRate, hostBlockSize, innerBlockSize);
    }
}

void ModelBank::processSlotChannels (int slot, const AudioBlockView& block) noexcept
{
    auto& slotModels = models[(size_t) slot];
    if (slotModels.empty() || block.numChannels <= 0)
        return;

    const auto n = block.numSamples;
    // Without resampling, n must not exceed the buffer's length, innerBlockSize, which then equals
    // the host block.
    double* scratch = modelScratch.data();

    for (int c = 0; c < block.numChannels; ++c)
    {
        // Channels beyond the slot's models, and channels whose model is null, pass through
        // unchanged.
        if (c >= (int) slotModels.size())
            break;

        auto* model = slotModels[(size_t) c].get();
        if (model == nullptr)
            continue;

        float* x = block.channel (c);

        if (! needsResampling)
        {
            for (int i = 0; i < n; ++i)
                scratch[i] = x[i];
            model->process (&scratch, &scratch, n);
            for (int i = 0; i < n; ++i)
                x[i] = (float) scratch[i];
            continue;
        }

        auto& r = resamplers[(size_t) slot][(size_t) c];
        // Upsampling writes at most innerBlockSize samples, the limit passed in, so d always fits
        // the scratch buffer.
        const auto d = r.up.process (x, n, r.upOutput.data(), innerBlockSize);

        if (d > 0)
        {
            for (int i = 0; i < d; ++i)
                scratch[i] = r.upOutput[(size_t) i];
            model->process (&scratch, &scratch, d);
            for (int i = 0; i < d; ++i)
                r.modelOutput[(size_t) i] = (float) scratch[i];

            const auto k = r.down.process (r.modelOutput.data(), d, r.downOutput.data(), (int) r.downOutput.size());
            const auto capacity = (int) r.fifo.size();
            // Downsampled samples that do not fit in the FIFO's remaining space are dropped.
            for (int i = 0; i < k && r.fifoCount < capacity; ++i)
                r.fifo[(size_t) r.fifoCount++] = r.downOutput[(size_t) i];
        }

        // With 600 queued and n 512, 512 are copied out and 88 move to the front; with 300 queued,
        // 300 are copied, the last 212 samples are zeroed and the FIFO empties.
        const auto t = std::min (r.fifoCount, n);
        std::copy (r.fifo.begin(), r.fifo.begin() + t, x);
        if (r.fifoCount < n)
            std::fill (x + r.fifoCount, x + n, 0.0f);
        std::copy (r.fifo.begin() + t, r.fifo.begin() + r.fifoCount, r.fifo.begin());
        r.fifoCount -= t;
    }
}

void ModelBank::resetAll() noexcept
{
    for (auto& slotModels : models)
        for (auto& model : slotModels)
            if (model != nullptr)
            {
                // The function is noexcept, so a throwing reset is swallowed and the remaining
                // models are still reset.
                try
                {
                    resetWithPrewarm (*model, innerBlockSize);
                }
                catch (...)
                {
                }
            }

    for (auto& slotResamplers : resamplers)
        for (auto& resampler : slotResamplers)
            resampler.reset();
}

//==============================================================================
namespace
{
bool approximatelyEqual (float a, float b) noexcept
{
    // Infinities match only an equal infinity, and NaN never matches.
    if (! std::isfinite (a) || ! std::isfinite (b))
        return a == b;

    const auto difference = std::abs (a - b);
    // Close means within the smallest normal float in absolute terms, or within float epsilon of
    // the larger magnitude.
    return difference <= 1.17549435e-38f || difference <= 1.1920929e-7f * std::max (std::abs (a), std::abs (b));
}
} // namespace

void applyGainRamp (const AudioBlockView& block, float& gainMemory, float gain) noexcept
{
    const auto n = block.numSamples;
    if (n < 1)
        return;

    const auto p = gainMemory;

    // A one-sample block, a non-positive target, a non-positive memory (none applied yet) or an
    // unchanged gain applies the new gain flat, since a geometric glide needs two positive ends.
    if (n == 1 || gain <= 0.0f || p <= 0.0f || approximatelyEqual (p, gain))
    {
        for (int c = 0; c < block.numChannels; ++c)
        {
            auto* x = block.channel (c);
            for (int i = 0; i < n; ++i)
                x[i] *= gain;
        }
    }
    else
    {
        // The ratio is applied n - 1 times, taking p to gain: p 0.5, gain 2, n 3 gives ratio 2, so
        // the samples scale by 0.5, 1 and 2.
        const auto ratio = (float) std::pow ((double) gain / (double) p, 1.0 / (double) (n - 1));
        for (int c = 0; c < block.numChannels; ++c)
        {
            auto* x = block.channel (c);
            auto g = p;
            for (int i = 0; i < n - 1; ++i)
            {
                x[i] *= g;
                g *= ratio;
            }
            // The last sample takes gain itself, so rounding error from the repeated products does
            // not carry into the next block.
            x[n - 1] *= gain;
        }
    }

    gainMemory = gain;
}

} // namespace chorusquorvel
