// The model bank's loader as the chain calls it: which names load, what a load builds, what
// the description rewrite hands the runtime, and that every failure leaves the slot empty.

#include "engine/ModelBank.h"
#include "nam/ModelLoader.h"
#include "support/AllocationCounter.h"
#include "support/ModelFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using chorusquorvel::AudioBlockView;
using chorusquorvel::ModelBank;
using chorusquorvel::ModelDescriptor;
using nlohmann::json;

namespace
{
// The slot most tests load "DryOut" into; other tests show any slot takes either model.
constexpr int dryOutSlot = 2;

/** A description of the test's own: text and weights bytes it owns, and the descriptor
    that points at them. */
struct OwnDescription
{
    // The descriptor below points into these members, so it stays valid only while this object
    // lives and is not changed.
    std::string name;
    std::string text;
    std::vector<unsigned char> weightBytes;
    // Passed as given whatever the byte count, so the failure cases that shorten or lengthen the
    // bytes make the two disagree.
    std::int64_t weightCount = 12146;
    // When set, the descriptor carries a null text pointer instead of the text.
    bool noText = false;
    // When set, the descriptor carries a null weights pointer while the byte size stays as it is.
    bool noWeights = false;

    ModelDescriptor descriptor() const
    {
        // The weights go as raw bytes with their byte size; the loader gets the float count
        // separately.
        return { name.c_str(), noText ? nullptr : text.c_str(), noWeights ? nullptr : weightBytes.data(), weightCount,
                 (std::int64_t) weightBytes.size() };
    }
};

// Copies the shipped float weights byte for byte, so the byte size is the float count times sizeof
// (float).
OwnDescription shippedDryOut()
{
    OwnDescription d;
    d.name = "DryOut";
    d.text = quorveltest::readModelDescription ("DryOut");
    const auto weights = quorveltest::readModelWeights ("DryOut");
    d.weightBytes.resize (weights.size() * sizeof (float));
    std::memcpy (d.weightBytes.data(), weights.data(), d.weightBytes.size());
    return d;
}

/** The shipped DryOut description with its document edited. */
OwnDescription editedDryOut (const std::function<void (json&)>& edit)
{
    // The edited document is written back with dump, so the text differs in layout from the
    // shipped one but carries the same values plus the edit.
    auto d = shippedDryOut();
    auto document = json::parse (d.text);
    edit (document);
    d.text = document.dump();
    return d;
}

std::vector<float> noise (int length, unsigned seed)
{
    // A fixed seed gives the same samples on every run, each within -0.3 to 0.3.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.3f, 0.3f);
    std::vector<float> x ((size_t) length);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

/** A model that passes samples through, to fill a slot without the loader. */
class PassModel : public nam::DSP
{
public:
    PassModel() : nam::DSP (1, 1, -1.0) {}
    // Copies only the first channel of input to output.
    void process (double** input, double** output, int numFrames) override
    {
        for (int i = 0; i < numFrames; ++i)
            output[0][i] = input[0][i];
    }

protected:
    void prepareBuffers (int) override {}
    void clearState() override {}
};

// One model per channel, so a slot filled with two reads as loaded for a two-channel host without
// the loader.
std::vector<std::unique_ptr<nam::DSP>> passModels (int count)
{
    std::vector<std::unique_ptr<nam::DSP>> models;
    for (int i = 0; i < count; ++i)
        models.push_back (std::make_unique<PassModel>());
    return models;
}
} // namespace

// At 48000 Hz, and 48000.4 too, no resamplers are made; at 44100 and 96000 each channel gets one.
// In every case the models run at 48000, and the two models are told apart by their output levels
// of 4.4 and 4.3.
TEST (ModelBank, LoadsTheEmbeddedModelsIntoEveryChannel)
{
    const struct
    {
        double rate;
        int channels;
        bool resampling;
    } hosts[] = { { 48000.0, 2, false }, { 48000.4, 1, false }, { 44100.0, 2, true }, { 96000.0, 1, true } };

    for (const auto& host : hosts)
    {
        ModelBank bank;
        bank.configure (host.rate, 512, host.channels);
        bank.loadNamedModel (0, "Primary");
        bank.loadNamedModel (1, "BufferedBypass");
        bank.loadNamedModel (2, "DryOut");

        // "Primary" is not one of the names that load, so slot 0 stays empty and has no
        // resamplers.
        EXPECT_FALSE (bank.isSlotLoaded (0)) << host.rate;
        EXPECT_TRUE (bank.getResamplers (0).empty()) << host.rate;
        for (int slot : { 1, 2 })
        {
            ASSERT_EQ (bank.getNumModels (slot), host.channels) << host.rate << " slot " << slot;
            EXPECT_EQ (bank.getResamplers (slot).size(), host.resampling ? (size_t) host.channels : 0u) << host.rate;
            const auto* model = bank.firstModel (slot);
            EXPECT_EQ (model->getSampleRate(), 48000.0);
            EXPECT_EQ (model->getMaxBlockSize(), bank.getInnerBlockSize());
            EXPECT_TRUE (model->getPrewarmOnReset()); // put back after the prewarmed reset
            EXPECT_FLOAT_EQ (model->getOutputLevel(), slot == 1 ? 4.4f : 4.3f);
        }
    }
}

TEST (ModelBank, OnlyTheTwoExactNamesLoadAndAnyOtherEmptiesTheSlotAlone)
{
    // Names differing by case, a trailing space, a prefix, a missing letter, an empty name and a
    // null pointer all fail.
    const char* const otherNames[] = { "Primary", "bufferedbypass", "BufferedBypass ", "Buffered", "DRYOUT", "DryOu", "", nullptr };

    for (const char* name : otherNames)
    {
        ModelBank bank;
        bank.configure (44100.0, 512, 2);
        // The slot is filled first so the failed load can be seen to empty it; the resamplers'
        // data pointer is kept to show their vector is not rebuilt.
        bank.setModelsForTesting (dryOutSlot, passModels (2));
        const auto* resamplersBefore = bank.getResamplers (dryOutSlot).data();

        bank.loadNamedModel (dryOutSlot, name);
        const auto label = name == nullptr ? std::string ("(null)") : "\"" + std::string (name) + "\"";
        EXPECT_FALSE (bank.isSlotLoaded (dryOutSlot)) << label;
        // Its resamplers are left exactly as they were.
        EXPECT_EQ (bank.getResamplers (dryOutSlot).size(), 2u) << label;
        EXPECT_EQ (bank.getResamplers (dryOutSlot).data(), resamplersBefore) << label;
    }

    // Either model loads into any slot under its exact name.
    ModelBank bank;
    bank.configure (48000.0, 512, 1);
    bank.loadNamedModel (0, "DryOut");
    bank.loadNamedModel (2, "BufferedBypass");
    EXPECT_FLOAT_EQ (bank.firstModel (0)->getOutputLevel(), 4.3f);
    EXPECT_FLOAT_EQ (bank.firstModel (2)->getOutputLevel(), 4.4f);
}

TEST (ModelBank, EveryFailedLoadLeavesTheSlotEmptyAndItsResamplersAsTheyWere)
{
    const struct
    {
        const char* what;
        std::function<OwnDescription()> make;
    } failures[] = {
        { "weights resource one float short", [] { auto d = shippedDryOut(); d.weightBytes.resize (d.weightBytes.size() - 4); return d; } },
        { "weights resource one byte short", [] { auto d = shippedDryOut(); d.weightBytes.pop_back(); return d; } },
        { "weights resource empty", [] { auto d = shippedDryOut(); d.weightBytes.clear(); return d; } },
        { "weights resource one float long", [] { auto d = shippedDryOut(); d.weightBytes.resize (d.weightBytes.size() + 4); return d; } },
        { "no weights at all", [] { auto d = shippedDryOut(); d.noWeights = true; return d; } },
        { "no description text", [] { auto d = shippedDryOut(); d.noText = true; return d; } },
        { "a description cut short", [] { auto d = shippedDryOut(); d.text.resize (d.text.size() - 1); return d; } },
        { "a newer version", [] { return editedDryOut ([] (json& j) { j["version"] = "0.6.0"; }); } },
        { "version as a number", [] { return editedDryOut ([] (json& j) { j["version"] = 5; }); } },
        { "a top-level condition stage", [] { return editedDryOut ([] (json& j) { const auto whole = j; j["condition_dsp"] = whole; }); } },
        { "a sample rate as text", [] { return editedDryOut ([] (json& j) { j["sample_rate"] = "48000"; }); } },
        { "a dilated head", [] { return editedDryOut ([] (json& j) { j["config"]["layers"][0]["head_dilation"] = 2; }); } },
        { "a tanh activation, kept by the rewrite", [] { return editedDryOut ([] (json& j) { j["config"]["layers"][0]["activation"] = "Tanh"; }); } },
        { "a bottleneck of 4, kept by the rewrite", [] { return editedDryOut ([] (json& j) { j["config"]["layers"][0]["bottleneck"] = 4; }); } },
        { "an inactive layer1x1, kept by the rewrite",
          [] { return editedDryOut ([] (json& j) { j["config"]["layers"][0]["layer1x1"] = { { "active", false }, { "groups", 1 } }; }); } },
    };

    for (const auto& failure : failures)
    {
        ModelBank bank;
        bank.configure (44100.0, 512, 2);
        // Slot 1 is loaded so a failure in the DryOut slot can be shown to leave another slot
        // alone, and the DryOut slot starts loaded so the failure must clear it.
        bank.loadNamedModel (1, "BufferedBypass");
        bank.loadNamedModel (dryOutSlot, "DryOut");
        ASSERT_TRUE (bank.isSlotLoaded (dryOutSlot));
        const auto* resamplersBefore = bank.getResamplers (dryOutSlot).data();

        const auto broken = failure.make();
        const auto descriptor = broken.descriptor();
        // Only "DryOut" resolves, to the broken descriptor; it is captured by reference and lives
        // until this iteration ends.
        bank.setDescriptorSource ([&] (const char* name) { return std::strcmp (name, "DryOut") == 0 ? &descriptor : nullptr; });
        bank.loadNamedModel (dryOutSlot, "DryOut");

        EXPECT_FALSE (bank.isSlotLoaded (dryOutSlot)) << failure.what;
        EXPECT_EQ (bank.getResamplers (dryOutSlot).size(), 2u) << failure.what;
        EXPECT_EQ (bank.getResamplers (dryOutSlot).data(), resamplersBefore) << failure.what;
        EXPECT_EQ (bank.getNumModels (1), 2) << failure.what << ": the other slot is unaffected";

        // An empty slot passes audio through untouched.
        auto audio = noise (512, 1);
        const auto input = audio;
        float* channels[] = { audio.data() };
        bank.processSlotChannels (dryOutSlot, { channels, 1, 0, 512 });
        EXPECT_EQ (audio, input) << failure.what;
    }

    // The same description with its full weights loads.
    ModelBank bank;
    bank.configure (44100.0, 512, 2);
    // The same descriptor source with the unedited description loads two models, so the failures
    // above come from the edits alone.
    const auto whole = shippedDryOut();
    const auto descriptor = whole.descriptor();
    bank.setDescriptorSource ([&] (const char*) { return &descriptor; });
    bank.loadNamedModel (dryOutSlot, "DryOut");
    EXPECT_EQ (bank.getNumModels (dryOutSlot), 2);
}

#if QUORVEL_COUNTS_ALLOCATIONS // not in a sanitizer build, where the sanitizer owns the heap
TEST (ModelBank, AFailureOnTheSecondChannelTakesTheFirstChannelsModelWithIt)
{
    // Channel 0's model is built whole, then an allocation fails while channel 1's is:
    // the slot ends with no model at all.
    long oneChannel = 0;
    {
        ModelBank bank;
        bank.configure (48000.0, 512, 1);
        // With 0 the load still succeeds, as the assert shows, and seen() gives the number of
        // allocations one channel's load makes.
        const quorveltest::ScopedAllocationFailure numbering (0);
        bank.loadNamedModel (dryOutSlot, "DryOut");
        oneChannel = numbering.seen();
        ASSERT_TRUE (bank.isSlotLoaded (dryOutSlot));
    }

    // The failing allocation is counted past one channel's allocations, so it lands inside channel
    // 1's build: its 1st, its 20th, or one halfway through.
    for (const long intoSecondChannel : { 1L, 20L, oneChannel / 2 })
    {
        ModelBank bank;
        bank.configure (48000.0, 512, 2);
        {
            // The failure is scoped to this block so the check and the reload after it allocate
            // normally.
            quorveltest::ScopedAllocationFailure failure (oneChannel + intoSecondChannel);
            bank.loadNamedModel (dryOutSlot, "DryOut");
        }
        EXPECT_FALSE (bank.isSlotLoaded (dryOutSlot)) << "failing allocation " << intoSecondChannel << " of channel 1";
        // A reload after the failure gives both channels their models, so the failed load left
        // nothing behind that blocks a later one.
        bank.loadNamedModel (dryOutSlot, "DryOut");
        EXPECT_EQ (bank.getNumModels (dryOutSlot), 2);
    }
}
#endif

TEST (ModelBank, TheRewriteFillsInTheLayerDefaultsAndNothingElse)
{
    // The shipped description: the layer array gains its bottleneck, its 1x1 mixer and one
    // activation object per layer; everything else reaches the runtime as written.
    for (const char* name : { "BufferedBypass", "DryOut" })
    {
        const auto written = json::parse (quorveltest::readModelDescription (name));
        auto expectedConfig = written["config"];
        auto& layer = expectedConfig["layers"][0];
        layer["bottleneck"] = 8;
        layer["layer1x1"] = { { "active", true }, { "groups", 1 } };
        layer["activation"] = json::array_t (23, { { "type", "LeakyReLU" }, { "negative_slope", 0.01 } });

        // The record is built from the bank's own descriptor for the name, the same one a load
        // uses.
        const auto record = chorusquorvel::makeModelRecord (*chorusquorvel::findModelDescriptor (name));
        EXPECT_EQ (record.config, expectedConfig) << name;
        EXPECT_EQ (record.version, "0.5.4");
        EXPECT_EQ (record.architecture, "WaveNet");
        EXPECT_EQ (record.metadata, written["metadata"]);
        EXPECT_EQ (record.weights, quorveltest::readModelWeights (name));
        // The shipped descriptions have no top-level sample rate, and the record then holds -1.
        EXPECT_EQ (record.expectedSampleRate, -1.0);
    }

    // Layers that already say more keep what they say; elements that are not layer arrays
    // stay as they are; a top-level sample rate becomes the expected rate.
    const auto layers = json::parse (R"([
        {"channels": 8, "dilations": [1, 2], "activation": "Tanh", "bottleneck": 4, "layer1x1": {"active": false}},
        {"channels": 8, "dilations": [1, 2, 3], "activation": "leakyrelu"},
        {"channels": 8, "dilations": null, "activation": "LeakyReLU"},
        {"dilations": [1], "activation": "LeakyReLU"},
        7
    ])");
    // The first layer says everything and is kept; a lowercase "leakyrelu" stays a string but
    // gains the defaults; null dilations give an empty activation array; a layer without
    // "channels" and the number 7 pass through unchanged.
    const auto expected = json::parse (R"([
        {"channels": 8, "dilations": [1, 2], "activation": "Tanh", "bottleneck": 4, "layer1x1": {"active": false}},
        {"channels": 8, "dilations": [1, 2, 3], "activation": "leakyrelu", "bottleneck": 8, "layer1x1": {"active": true, "groups": 1}},
        {"channels": 8, "dilations": null, "activation": [], "bottleneck": 8, "layer1x1": {"active": true, "groups": 1}},
        {"dilations": [1], "activation": "LeakyReLU"},
        7
    ])");
    auto d = editedDryOut ([&] (json& j) {
        j["config"]["layers"] = layers;
        j["sample_rate"] = 44100;
    });
    const auto record = chorusquorvel::makeModelRecord (d.descriptor());
    EXPECT_EQ (record.config["layers"], expected);
    EXPECT_EQ (record.expectedSampleRate, 44100.0);
}

TEST (ModelBank, ALoadedSlotRunsExactlyTheModelOfTheDescriptionAsWritten)
{
    // The rewrite only spells out defaults: the slot's model computes bit for bit what the
    // plain description computes.
    for (const char* name : { "BufferedBypass", "DryOut" })
    {
        ModelBank bank;
        bank.configure (48000.0, 512, 1);
        bank.loadNamedModel (1, name);

        // The reference model is built from the text and weights as written, without the rewrite,
        // and reset to the bank's rate and inner block size.
        auto plain = nam::createModelFromRecord (
            quorveltest::recordAsWritten (quorveltest::readModelDescription (name), quorveltest::readModelWeights (name)));
        plain->reset (48000.0, bank.getInnerBlockSize());

        auto audio = noise (2048, 3);
        std::vector<double> expected (audio.begin(), audio.end());
        // The reference runs in doubles, in place, in 512-sample blocks, the same blocking the
        // bank gets below.
        for (size_t pos = 0; pos < expected.size(); pos += 512)
        {
            double* p = expected.data() + pos;
            plain->process (&p, &p, 512);
        }

        for (size_t pos = 0; pos < audio.size(); pos += 512)
        {
            float* channels[] = { audio.data() + pos };
            bank.processSlotChannels (1, { channels, 1, 0, 512 });
        }

        // At 48000 Hz no resampling happens, so the bank's float output must equal the reference
        // cast to float exactly.
        for (size_t i = 0; i < audio.size(); ++i)
            ASSERT_EQ (audio[i], (float) expected[i]) << name << " sample " << i;
    }
}

TEST (ModelBank, ABlockWithMoreChannelsThanModelsPassesTheRestUnchanged)
{
    ModelBank bank;
    // Configured for one channel, so the slot holds one model while the block below has two
    // channels.
    bank.configure (48000.0, 512, 1);
    bank.loadNamedModel (dryOutSlot, "DryOut");

    auto left = noise (512, 4), right = noise (512, 5);
    const auto leftIn = left, rightIn = right;
    float* channels[] = { left.data(), right.data() };
    bank.processSlotChannels (dryOutSlot, { channels, 2, 0, 512 });
    // The first channel goes through the model and changes; the second has no model and comes back
    // untouched.
    EXPECT_NE (left, leftIn);
    EXPECT_EQ (right, rightIn);
}
