#include "nam/ModelLoader.h"
#include "support/ModelFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using nlohmann::json;
using quorveltest::makeRecord;

const char* const modelNames[] = { "BufferedBypass", "DryOut" };

nam::ModelRecord shippedRecord (const char* name, bool rewrite)
{
    return makeRecord (quorveltest::readModelDescription (name), quorveltest::readModelWeights (name), rewrite);
}

TEST (ModelLoader, BuildsBothShippedModelsAsWrittenAndAsTheLoaderRewritesThem)
{
    struct Expected
    {
        const char* name;
        float outputLevel;
        float loudness;
    };
    const Expected expected[] = { { "BufferedBypass", 4.4f, -30.016315460205078f }, { "DryOut", 4.3f, -29.175949096679688f } };

    for (const auto& e : expected)
        for (const bool rewrite : { false, true })
        {
            const auto model = nam::createModelFromRecord (shippedRecord (e.name, rewrite));
            ASSERT_NE (model, nullptr) << e.name;
            EXPECT_EQ (model->numInputChannels(), 1);
            EXPECT_EQ (model->numOutputChannels(), 1);
            EXPECT_TRUE (model->getPrewarmOnReset());
            EXPECT_EQ (model->getPrewarmSamples(), 6347);
            EXPECT_EQ (model->getLatency(), 0);
            EXPECT_TRUE (model->hasInputLevel());
            EXPECT_FLOAT_EQ (model->getInputLevel(), 5.0f);
            EXPECT_TRUE (model->hasOutputLevel());
            EXPECT_FLOAT_EQ (model->getOutputLevel(), e.outputLevel);
            EXPECT_TRUE (model->hasLoudness());
            EXPECT_FLOAT_EQ (model->getLoudness(), e.loudness);
            EXPECT_EQ (model->getExpectedSampleRate(), -1.0);
        }
}

TEST (ModelLoader, RejectsWhatItCannotRunWithAStdException)
{
    using Edit = std::function<void (nam::ModelRecord&)>;
    auto layer = [] (nam::ModelRecord& r) -> json& { return r.config["layers"][0]; };
    const std::vector<std::pair<const char*, Edit>> cases {
        { "unknown architecture", [] (auto& r) { r.architecture = "LSTM"; } },
        { "architecture in the wrong case", [] (auto& r) { r.architecture = "wavenet"; } },
        { "one weight short", [] (auto& r) { r.weights.pop_back(); } },
        { "one weight too many", [] (auto& r) { r.weights.push_back (0.0f); } },
        { "no weights", [] (auto& r) { r.weights.clear(); } },
        { "newer minor version", [] (auto& r) { r.version = "0.6.0"; } },
        { "newer major version", [] (auto& r) { r.version = "1.5.4"; } },
        { "version not a number", [] (auto& r) { r.version = "five"; } },
        { "version with a tail", [] (auto& r) { r.version = "0.5.4beta"; } },
        { "config not an object", [] (auto& r) { r.config = json::array(); } },
        { "config null", [] (auto& r) { r.config = nullptr; } },
        { "no layers", [] (auto& r) { r.config.erase ("layers"); } },
        { "two layer arrays", [] (auto& r) { r.config["layers"].push_back (r.config["layers"][0]); } },
        { "layer array not an object", [] (auto& r) { r.config["layers"][0] = 3; } },
        { "a post-stack head", [] (auto& r) { r.config["head"] = json::object(); } },
        { "head scale a string", [] (auto& r) { r.config["head_scale"] = "0.01"; } },
        { "16 channels", [=] (auto& r) { layer (r)["channels"] = 16; } },
        { "channels missing", [=] (auto& r) { layer (r).erase ("channels"); } },
        { "input size 2", [=] (auto& r) { layer (r)["input_size"] = 2; } },
        { "condition size 0", [=] (auto& r) { layer (r)["condition_size"] = 0; } },
        { "fewer kernel sizes than dilations", [=] (auto& r) { layer (r)["kernel_sizes"].erase (0); } },
        { "no layers in the array", [=] (auto& r) { layer (r)["kernel_sizes"] = json::array(); layer (r)["dilations"] = json::array(); } },
        { "dilation zero", [=] (auto& r) { layer (r)["dilations"][3] = 0; } },
        { "dilation as text", [=] (auto& r) { layer (r)["dilations"][3] = "3"; } },
        { "kernel size negative", [=] (auto& r) { layer (r)["kernel_sizes"][0] = -6; } },
        { "tanh activation", [=] (auto& r) { layer (r)["activation"] = "Tanh"; } },
        { "activation missing", [=] (auto& r) { layer (r).erase ("activation"); } },
        { "too few activations", [=] (auto& r) { layer (r)["activation"] = json::array ({ "LeakyReLU" }); } },
        { "gated", [=] (auto& r) { layer (r)["gated"] = true; } },
        { "narrower bottleneck", [=] (auto& r) { layer (r)["bottleneck"] = 4; } },
        { "inactive layer1x1", [=] (auto& r) { layer (r)["layer1x1"] = { { "active", false }, { "groups", 1 } }; } },
        { "grouped layer1x1", [=] (auto& r) { layer (r)["layer1x1"] = { { "active", true }, { "groups", 2 } }; } },
        { "head missing", [=] (auto& r) { layer (r).erase ("head"); } },
        { "head with two outputs", [=] (auto& r) { layer (r)["head"]["out_channels"] = 2; } },
        { "head kernel size missing", [=] (auto& r) { layer (r)["head"].erase ("kernel_size"); } },
        { "head bias as a number", [=] (auto& r) { layer (r)["head"]["bias"] = 1; } },
    };

    for (const bool rewrite : { false, true })
        for (const auto& [what, edit] : cases)
        {
            auto record = shippedRecord ("BufferedBypass", rewrite);
            edit (record);
            EXPECT_THROW (nam::createModelFromRecord (record), std::exception) << what << (rewrite ? " (rewritten)" : "");
        }
}

TEST (ModelLoader, TakesOnlyNumbersFromTheMetadata)
{
    auto record = shippedRecord ("DryOut", true);
    record.metadata["input_level_dbu"] = "5.0";
    record.metadata.erase ("output_level_dbu");
    record.metadata["loudness"] = nullptr;
    const auto model = nam::createModelFromRecord (record);
    EXPECT_FALSE (model->hasInputLevel());
    EXPECT_FALSE (model->hasOutputLevel());
    EXPECT_FALSE (model->hasLoudness());

    record.metadata = nullptr;
    EXPECT_FALSE (nam::createModelFromRecord (record)->hasInputLevel());
}

TEST (ModelLoader, PassesTheExpectedSampleRateThrough)
{
    auto record = shippedRecord ("DryOut", false);
    record.expectedSampleRate = 44100.0;
    EXPECT_EQ (nam::createModelFromRecord (record)->getExpectedSampleRate(), 44100.0);
}

TEST (ModelLoader, EachModelKeepsItsOwnState)
{
    // Two models from one record (as for the two channels of a slot) never share memory.
    const auto record = shippedRecord ("BufferedBypass", true);
    auto a = nam::createModelFromRecord (record);
    auto b = nam::createModelFromRecord (record);
    a->reset (48000.0, 64);
    b->reset (48000.0, 64);

    std::vector<double> loud (64, 0.5), quiet (64, 0.0), quietAgain (64, 0.0);
    double* p = loud.data();
    a->process (&p, &p, 64);
    p = quiet.data();
    a->process (&p, &p, 64);
    p = quietAgain.data();
    b->process (&p, &p, 64);
    p = quietAgain.data();
    b->process (&p, &p, 64);
    EXPECT_NE (quiet, quietAgain);
}

} // namespace
