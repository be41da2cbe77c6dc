#pragma once

#include "engine/AudioBlockView.h"
#include "engine/ChannelResampler.h"
#include "nam/Dsp.h"
#include "nam/ModelRecord.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace chorusquorvel
{

/** One embedded model: its name, its description (compact JSON) and its weights. */
struct ModelDescriptor
{
    const char* name;
    const char* modelJson;
    const unsigned char* weights; // little-endian IEEE floats, not necessarily aligned
    std::int64_t weightCount;     // the floats the described network takes
    std::int64_t weightBytes;     // the size of the weights resource as embedded
};

/** The two models compiled into the plug-in: "BufferedBypass" and "DryOut". */
const ModelDescriptor* findModelDescriptor (const char* name) noexcept;

/** The record the loader hands the model runtime for a description: the description
    parsed, its layer arrays given the defaults older descriptions leave implicit, and the
    weights copied. Throws a std::exception when the description doesn't parse, holds a
    top-level key the runtime would not honour, or the weights resource is not exactly
    weightCount floats long. */
nam::ModelRecord makeModelRecord (const ModelDescriptor& descriptor);

/** The pedal's neural stages: three model slots, each holding one model per channel and,
    when the host does not run at 48 kHz, one ChannelResampler per model.

    Slot 0 "Primary" has no embedded model and always stays empty; slot 1 is the pedal's
    buffer ("BufferedBypass"), slot 2 its dry output stage ("DryOut"). An empty slot
    passes audio through untouched. Loading allocates and runs in prepareToPlay;
    processSlotChannels runs on the audio thread and allocates nothing. */
class ModelBank
{
public:
    static constexpr int numSlots = 3;
    static constexpr double modelSampleRate = 48000.0;

    ModelBank() = default;
    ~ModelBank();

    ModelBank (const ModelBank&) = delete;
    ModelBank& operator= (const ModelBank&) = delete;

    /** Sets the host rate, block size and channel count for the next loads, and sizes the
        models' working buffer. */
    void configure (double hostRate, int hostBlock, int channels);

    /** (Re)builds a slot from the description with that name; any failure leaves it empty. */
    void loadNamedModel (int slot, const char* name);

    /** Where loadNamedModel looks descriptions up by name: findModelDescriptor unless a
        test hands it other descriptions. */
    using DescriptorSource = std::function<const ModelDescriptor* (const char* name)>;
    void setDescriptorSource (DescriptorSource newSource) { descriptorSource = std::move (newSource); }

    /** Runs channel c of block through model c of the slot, in place. */
    void processSlotChannels (int slot, const AudioBlockView& block) noexcept;

    /** Every model reset (and prewarmed) for 48 kHz, every resampler back to its primed start. */
    void resetAll() noexcept;

    /** Model 0 of a slot, or null when the slot is empty. */
    nam::DSP* firstModel (int slot) const noexcept;
    bool isSlotLoaded (int slot) const noexcept { return ! models[(size_t) slot].empty(); }
    int getNumModels (int slot) const noexcept { return (int) models[(size_t) slot].size(); }
    const std::vector<ChannelResampler>& getResamplers (int slot) const noexcept { return resamplers[(size_t) slot]; }

    bool getNeedsResampling() const noexcept { return needsResampling; }
    double getHostSampleRate() const noexcept { return hostSampleRate; }
    int getInnerBlockSize() const noexcept { return innerBlockSize; }
    int getHostBlockSize() const noexcept { return hostBlockSize; }
    int getNumChannels() const noexcept { return numChannels; }

    /** Replaces a slot's models, for tests that need a model with a known response. */
    void setModelsForTesting (int slot, std::vector<std::unique_ptr<nam::DSP>> newModels);

private:
    void clearSlot (int slot) noexcept;
    static void resetWithPrewarm (nam::DSP& model, int blockSize);

    std::array<std::vector<std::unique_ptr<nam::DSP>>, numSlots> models;
    std::array<std::vector<ChannelResampler>, numSlots> resamplers;
    bool needsResampling = false;
    double hostSampleRate = 48000.0;
    int innerBlockSize = 512;
    int hostBlockSize = 512;
    int numChannels = 2;
    std::vector<double> modelScratch;
    DescriptorSource descriptorSource = findModelDescriptor;
};

/** Multiplies the block by a gain that glides from gainMemory to gain over the block
    (geometrically, ending exactly on gain), then stores gain in gainMemory. A memory of
    0 or less (-1: none applied yet) takes the new gain at once. */
void applyGainRamp (const AudioBlockView& block, float& gainMemory, float gain) noexcept;

} // namespace chorusquorvel
