/*
 * Tests that the model loader builds the two shipped network descriptions, throws a std::exception
 * for edited descriptions it cannot run, and treats equivalent spellings of one network the same.
 * Each case starts from a fresh copy of a shipped description and its weights from shipped(),
 * applies an Edit to the parsed JSON or the weight vector, then builds a model through recordFor.
 * That model comes either from the record exactly as written or from the record the model bank
 * makes after filling in layer defaults. runNoise pushes one fixed, seeded noise signal through a
 * model, so two models can be compared sample for sample with ==. Most cases run both ways, so a
 * rule must hold whether or not the rewrite runs first.
 */
#include "engine/ModelBank.h"
#include "nam/ModelLoader.h"
#include "support/ModelFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
using nlohmann::json;

/** A model description and its weights, to be edited by a test case. */
struct Description
{
    // The parsed description. Edits change this tree, and recordFor serialises it again, so erased
    // or added keys reach the loader exactly as edited.
    json document;
    // Raw weights. Their count must match what the described network needs, as the "one weight
    // short" and "one weight too many" cases check.
    std::vector<float> weights;
};

// Reads the named description and weights again on every call, so no case sees another case's
// edits.
Description shipped (const char* name)
{
    return { json::parse (quorveltest::readModelDescription (name)), quorveltest::readModelWeights (name) };
}

/** The record for a description: exactly as written (rewrite false), or as the plug-in's
    model bank makes it, layer defaults filled in (rewrite true). */
nam::ModelRecord recordFor (const Description& d, bool rewrite)
{
    // Serialising after the edit hands both paths the same text, including keys the edit added
    // that the loader has to refuse.
    const auto text = d.document.dump();
    if (! rewrite)
        return quorveltest::recordAsWritten (text, d.weights);

    // The bank takes the weights as raw bytes, with both the float count and the byte length, e.g.
    // 100 floats give 100 and, with four-byte floats, 400. The text pointer refers to the local
    // string, which outlives the call on the next line.
    const chorusquorvel::ModelDescriptor descriptor { "test", text.c_str(),
                                                      reinterpret_cast<const unsigned char*> (d.weights.data()),
                                                      (std::int64_t) d.weights.size(),
                                                      (std::int64_t) (d.weights.size() * sizeof (float)) };
    return chorusquorvel::makeModelRecord (descriptor);
}

// Builds from either record path; the rejection tests expect this call to throw for anything the
// runtime cannot run.
std::unique_ptr<nam::DSP> build (const Description& d, bool rewrite)
{
    return nam::createModelFromRecord (recordFor (d, rewrite));
}

// The first entry of config.layers. Non-const json::operator[] inserts missing keys, so the edits
// always get an element to change.
json& layerArray (Description& d) { return d.document["config"]["layers"][0]; }

std::vector<double> runNoise (nam::DSP& model)
{
    // A fixed seed makes every call produce the same input, so outputs from two models can be
    // compared exactly.
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> dist (-0.5, 0.5);
    // 4000 is not a multiple of 512, so the last block holds 4000 - 7 x 512 = 416 samples and the
    // short-block path runs too.
    std::vector<double> x (4000);
    for (auto& v : x)
        v = dist (rng);
    // Resetting first gives every run the same starting state, at 48 kHz with blocks of at most
    // 512 samples.
    model.reset (48000.0, 512);
    for (std::size_t pos = 0; pos < x.size(); pos += 512)
    {
        double* p = x.data() + pos;
        // Input and output share one pointer, so the block is processed in place and x ends up
        // holding the model's output.
        model.process (&p, &p, (int) std::min<std::size_t> (512, x.size() - pos));
    }
    return x;
}

using Edit = std::function<void (Description&)>;
// One rejection or equivalence case: a label for failure messages and the edit applied to a fresh
// shipped description.
struct Case
{
    const char* what;
    Edit edit;
};

TEST (ModelLoader, BuildsBothShippedModelsAsWrittenAndAsTheLoaderRewritesThem)
{
    struct Expected
    {
        const char* name;
        float outputLevel;
        float loudness;
    };
    // Per-model metadata that both the as-written and the rewritten build must report identically.
    const Expected expected[] = { { "BufferedBypass", 4.4f, -30.016315460205078f }, { "DryOut", 4.3f, -29.175949096679688f } };

    for (const auto& e : expected)
        for (const bool rewrite : { false, true })
        {
            const auto model = build (shipped (e.name), rewrite);
            ASSERT_NE (model, nullptr) << e.name;
            EXPECT_EQ (model->numInputChannels(), 1);
            EXPECT_EQ (model->numOutputChannels(), 1);
            EXPECT_TRUE (model->getPrewarmOnReset());
            // The same prewarm length is expected from both shipped models and from both record
            // paths.
            EXPECT_EQ (model->getPrewarmSamples(), 6347);
            EXPECT_EQ (model->getLatency(), 0);
            EXPECT_TRUE (model->hasInputLevel());
            EXPECT_FLOAT_EQ (model->getInputLevel(), 5.0f);
            EXPECT_TRUE (model->hasOutputLevel());
            EXPECT_FLOAT_EQ (model->getOutputLevel(), e.outputLevel);
            EXPECT_TRUE (model->hasLoudness());
            EXPECT_FLOAT_EQ (model->getLoudness(), e.loudness);
            // The shipped descriptions give -1 here. PassesTheExpectedSampleRateThrough shows that
            // a rate set on the record comes back unchanged.
            EXPECT_EQ (model->getExpectedSampleRate(), -1.0);
        }
}

TEST (ModelLoader, RejectsWhatItCannotRunWithAStdException)
{
    // Every key or value that would make the network compute something other than what
    // this runtime builds, written or reached through the loader's rewrite. Those that
    // happen to keep the weight count are the dangerous ones: ignored, they would run.
    auto layer = [] (Description& d) -> json& { return layerArray (d); };
    // 23 copies, one per layer: the accepted case "one activation name per layer" uses the same
    // count, so these cases fail only because of what each element contains.
    auto everyLayer = [] (const json& value) { return json::array_t (23, value); };
    const Case cases[] {
        { "unknown architecture", [] (auto& d) { d.document["architecture"] = "LSTM"; } },
        { "architecture in the wrong case", [] (auto& d) { d.document["architecture"] = "wavenet"; } },
        { "one weight short", [] (auto& d) { d.weights.pop_back(); } },
        { "one weight too many", [] (auto& d) { d.weights.push_back (0.0f); } },
        { "no weights", [] (auto& d) { d.weights.clear(); } },
        { "newer minor version", [] (auto& d) { d.document["version"] = "0.6.0"; } },
        { "newer major version", [] (auto& d) { d.document["version"] = "1.5.4"; } },
        { "version not a number", [] (auto& d) { d.document["version"] = "five"; } },
        { "version with a tail", [] (auto& d) { d.document["version"] = "0.5.4beta"; } },
        { "config not an object", [] (auto& d) { d.document["config"] = json::array(); } },
        { "config null", [] (auto& d) { d.document["config"] = nullptr; } },
        { "no layers", [] (auto& d) { d.document["config"].erase ("layers"); } },
        { "two layer arrays", [] (auto& d) { d.document["config"]["layers"].push_back (d.document["config"]["layers"][0]); } },
        { "layer array not an object", [] (auto& d) { d.document["config"]["layers"][0] = 3; } },
        { "a post-stack head", [] (auto& d) { d.document["config"]["head"] = json::object(); } },
        { "head scale a string", [] (auto& d) { d.document["config"]["head_scale"] = "0.01"; } },
        { "a condition stage in the configuration", [] (auto& d) { d.document["config"]["condition_dsp"] = shipped ("DryOut").document; } },
        { "an input channel count in the configuration", [] (auto& d) { d.document["config"]["in_channels"] = 2; } },
        { "16 channels", [=] (auto& d) { layer (d)["channels"] = 16; } },
        { "channels missing", [=] (auto& d) { layer (d).erase ("channels"); } },
        { "input size 2", [=] (auto& d) { layer (d)["input_size"] = 2; } },
        { "condition size 0", [=] (auto& d) { layer (d)["condition_size"] = 0; } },
        { "fewer kernel sizes than dilations", [=] (auto& d) { layer (d)["kernel_sizes"].erase (0); } },
        { "the older single kernel size beside the list", [=] (auto& d) { layer (d)["kernel_size"] = 6; } },
        { "no layers in the array", [=] (auto& d) { layer (d)["kernel_sizes"] = json::array(); layer (d)["dilations"] = json::array(); } },
        { "dilation zero", [=] (auto& d) { layer (d)["dilations"][3] = 0; } },
        { "dilation as text", [=] (auto& d) { layer (d)["dilations"][3] = "3"; } },
        { "kernel size negative", [=] (auto& d) { layer (d)["kernel_sizes"][0] = -6; } },
        { "tanh activation", [=] (auto& d) { layer (d)["activation"] = "Tanh"; } },
        { "activation missing", [=] (auto& d) { layer (d).erase ("activation"); } },
        { "too few activations", [=] (auto& d) { layer (d)["activation"] = json::array ({ "LeakyReLU" }); } },
        { "activation of another type", [=] (auto& d) { layer (d)["activation"] = everyLayer ({ { "type", "PReLU" } }); } },
        { "activation with a parameter it doesn't read",
          [=] (auto& d) { layer (d)["activation"] = everyLayer ({ { "type", "LeakyReLU" }, { "negative_slope", 0.01 }, { "alpha", 2.0 } }); } },
        { "gated", [=] (auto& d) { layer (d)["gated"] = true; } },
        { "a gating mode", [=] (auto& d) { layer (d)["gating_mode"] = "blended"; } },
        { "per-layer gating modes", [=] (auto& d) { layer (d)["gating_mode"] = everyLayer ("gated"); } },
        { "FiLM conditioning", [=] (auto& d) { layer (d)["film"] = { { "active", true } }; } },
        { "a head 1x1", [=] (auto& d) { layer (d)["head1x1"] = { { "active", true }, { "out_channels", 8 }, { "groups", 1 } }; } },
        { "a grouped dilated convolution", [=] (auto& d) { layer (d)["groups"] = 2; } },
        { "a grouped input convolution", [=] (auto& d) { layer (d)["groups_input"] = 2; } },
        { "narrower bottleneck", [=] (auto& d) { layer (d)["bottleneck"] = 4; } },
        { "inactive layer1x1", [=] (auto& d) { layer (d)["layer1x1"] = { { "active", false }, { "groups", 1 } }; } },
        { "grouped layer1x1", [=] (auto& d) { layer (d)["layer1x1"] = { { "active", true }, { "groups", 2 } }; } },
        { "layer1x1 with its own width", [=] (auto& d) { layer (d)["layer1x1"] = { { "active", true }, { "groups", 1 }, { "out_channels", 4 } }; } },
        { "head dilation 2", [=] (auto& d) { layer (d)["head_dilation"] = 2; } },
        { "head dilation 0", [=] (auto& d) { layer (d)["head_dilation"] = 0; } },
        { "head dilation as text", [=] (auto& d) { layer (d)["head_dilation"] = "1"; } },
        { "head missing", [=] (auto& d) { layer (d).erase ("head"); } },
        { "head with two outputs", [=] (auto& d) { layer (d)["head"]["out_channels"] = 2; } },
        { "head kernel size missing", [=] (auto& d) { layer (d)["head"].erase ("kernel_size"); } },
        { "head bias as a number", [=] (auto& d) { layer (d)["head"]["bias"] = 1; } },
        { "head with a dilation of its own", [=] (auto& d) { layer (d)["head"]["dilation"] = 2; } },
        { "head with an activation", [=] (auto& d) { layer (d)["head"]["activation"] = "Tanh"; } },
        { "the older head bias key", [=] (auto& d) { layer (d)["head_bias"] = false; } },
    };

    for (const bool rewrite : { false, true })
        for (const auto& c : cases)
        {
            // A fresh shipped description per case keeps the edits from piling up across cases.
            auto description = shipped ("BufferedBypass");
            c.edit (description);
            // EXPECT_THROW lets the loop go on, so one run reports every case that builds when it
            // should not, tagged with the path that let it through.
            EXPECT_THROW (build (description, rewrite), std::exception) << c.what << (rewrite ? " (rewritten)" : "");
        }
}

TEST (ModelLoader, RejectsDescriptionsWhoseTopLevelItWouldNotHonour)
{
    // The record carries only version, architecture, configuration, metadata and the
    // expected rate; the loader refuses a description with anything else at the top.
    const Case cases[] {
        { "a condition stage at the top", [] (auto& d) { d.document["condition_dsp"] = shipped ("DryOut").document; } },
        { "weights of its own", [] (auto& d) { d.document["weights"] = json::array ({ 0.5, 0.25 }); } },
        { "sample rate as text", [] (auto& d) { d.document["sample_rate"] = "48000"; } },
        { "version missing", [] (auto& d) { d.document.erase ("version"); } },
        { "architecture a number", [] (auto& d) { d.document["architecture"] = 1; } },
        { "not an object", [] (auto& d) { d.document = json::array ({ 1, 2 }); } },
    };

    for (const auto& c : cases)
    {
        // These top-level cases run only through the bank's rewrite, on the DryOut description.
        auto description = shipped ("DryOut");
        c.edit (description);
        EXPECT_THROW (build (description, true), std::exception) << c.what;
    }
}

TEST (ModelLoader, AcceptedSpellingsOfTheSameNetworkComputeBitIdentically)
{
    // Whatever a description spells out that the network already does by default changes
    // nothing: each runs exactly like the shipped description.
    auto layer = [] (Description& d) -> json& { return layerArray (d); };
    const Case cases[] {
        { "as shipped", [] (auto&) {} },
        { "head dilation 1", [=] (auto& d) { layer (d)["head_dilation"] = 1; } },
        { "bottleneck and layer1x1 spelled out",
          [=] (auto& d) { layer (d)["bottleneck"] = 8; layer (d)["layer1x1"] = { { "active", true }, { "groups", 1 } }; } },
        { "one activation name per layer", [=] (auto& d) { layer (d)["activation"] = json::array_t (23, "LeakyReLU"); } },
        { "one activation object", [=] (auto& d) { layer (d)["activation"] = { { "type", "LeakyReLU" } }; } },
        { "gated left out", [=] (auto& d) { layer (d).erase ("gated"); } },
        { "a top-level sample rate", [] (auto& d) { d.document["sample_rate"] = 48000; } },
        { "more metadata", [] (auto& d) { d.document["metadata"]["comment"] = "re-amped"; } },
    };

    for (const char* name : { "BufferedBypass", "DryOut" })
    {
        // The reference is the shipped description built as written. Every accepted spelling, on
        // both paths, must reproduce it exactly.
        const auto reference = runNoise (*build (shipped (name), false));
        for (const bool rewrite : { false, true })
            for (const auto& c : cases)
            {
                auto description = shipped (name);
                c.edit (description);
                std::unique_ptr<nam::DSP> model;
                // ASSERT stops the test here, because a failed build leaves model null and the
                // next line would dereference it.
                ASSERT_NO_THROW (model = build (description, rewrite)) << name << ": " << c.what;
                // Exact equality of the double vectors, not a tolerance: equivalent spellings must
                // compute bit-identically.
                EXPECT_EQ (runNoise (*model), reference) << name << ": " << c.what << (rewrite ? " (rewritten)" : "");
            }
    }
}

TEST (ModelLoader, TakesOnlyNumbersFromTheMetadata)
{
    auto description = shipped ("DryOut");
    // A level given as a string, one left out and one set to null must each leave its value unset
    // rather than be parsed or defaulted.
    description.document["metadata"]["input_level_dbu"] = "5.0";
    description.document["metadata"].erase ("output_level_dbu");
    description.document["metadata"]["loudness"] = nullptr;
    const auto model = build (description, true);
    EXPECT_FALSE (model->hasInputLevel());
    EXPECT_FALSE (model->hasOutputLevel());
    EXPECT_FALSE (model->hasLoudness());

    auto record = recordFor (description, true);
    // With the whole metadata null, the record still builds and reports no input level.
    record.metadata = nullptr;
    EXPECT_FALSE (nam::createModelFromRecord (record)->hasInputLevel());
}

TEST (ModelLoader, PassesTheExpectedSampleRateThrough)
{
    auto record = recordFor (shipped ("DryOut"), false);
    // The rate is set on the record directly, after the bank has made it, and the model must
    // report it unchanged.
    record.expectedSampleRate = 44100.0;
    EXPECT_EQ (nam::createModelFromRecord (record)->getExpectedSampleRate(), 44100.0);
}

TEST (ModelLoader, EachModelKeepsItsOwnState)
{
    // Two models from one record (as for the two channels of a slot) never share memory.
    const auto record = recordFor (shipped ("BufferedBypass"), true);
    auto a = nam::createModelFromRecord (record);
    auto b = nam::createModelFromRecord (record);
    a->reset (48000.0, 64);
    b->reset (48000.0, 64);

    // a gets a loud block and then silence. b gets only silence, twice, processed in place, so its
    // second call runs on its own first output.
    std::vector<double> loud (64, 0.5), quiet (64, 0.0), quietAgain (64, 0.0);
    double* p = loud.data();
    a->process (&p, &p, 64);
    p = quiet.data();
    a->process (&p, &p, 64);
    p = quietAgain.data();
    b->process (&p, &p, 64);
    p = quietAgain.data();
    b->process (&p, &p, 64);
    // a's second output still carries its response to the loud block, while b has heard nothing
    // loud. The two can differ only if a's history stayed inside a.
    EXPECT_NE (quiet, quietAgain);
}

} // namespace
