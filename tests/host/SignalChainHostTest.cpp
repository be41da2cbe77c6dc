// The audio path as a DAW hears it through Quorvel.vst3.

#include "support/TestSupport.h"
#include "tools/PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadPrepared (double rate, int channels, int blockSize)
{
    juce::String error;
    auto instance = quorveltools::loadVst3 (quorveltools::vst3BundleOf (juce::File (QUORVEL_VST3_BINARY)), rate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    if (instance == nullptr)
        return {};
    EXPECT_TRUE (quorveltools::setLayout (*instance, channels, channels));
    instance->prepareToPlay (rate, blockSize);
    quorveltest::pumpMessages (50);
    return instance;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* p : instance.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}
} // namespace

TEST (SignalChainHost, HostBypassDelaysAnImpulseByTheReportedLatency)
{
    const struct
    {
        double rate;
        int latency;
    } rows[] = { { 44100.0, 111 }, { 48000.0, 21 }, { 96000.0, 238 } };

    for (const auto& row : rows)
    {
        auto instance = loadPrepared (row.rate, 2, 256);
        ASSERT_NE (instance, nullptr);
        EXPECT_EQ (instance->getLatencySamples(), row.latency) << row.rate;

        instance->getBypassParameter()->setValueNotifyingHost (1.0f);
        quorveltest::pumpMessages (20);

        // Let the 10 ms fade finish, then an impulse on both channels.
        juce::AudioBuffer<float> settle (2, 8192);
        settle.clear();
        quorveltools::renderInBlocks (*instance, settle, 256);

        juce::AudioBuffer<float> impulse (2, 2048);
        impulse.clear();
        impulse.setSample (0, 100, 0.5f);
        impulse.setSample (1, 100, -0.25f);
        quorveltools::renderInBlocks (*instance, impulse, 256);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 2048; ++i)
            {
                const float expected = i == 100 + row.latency ? (c == 0 ? 0.5f : -0.25f) : 0.0f;
                ASSERT_EQ (impulse.getSample (c, i), expected) << "rate " << row.rate << " channel " << c << " sample " << i;
            }
        instance->releaseResources();
    }
}

TEST (SignalChainHost, FootswitchFadesToTheDelayedInputAndBack)
{
    auto instance = loadPrepared (48000.0, 2, 128);
    ASSERT_NE (instance, nullptr);

    auto makeSine = [] (int length, int offset)
    {
        juce::AudioBuffer<float> buffer (2, length);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, 0.3f * (float) std::sin (2.0 * 3.14159265358979 * 250.0 * (i + offset) / 48000.0));
        return buffer;
    };

    auto warm = makeSine (9600, 0);
    quorveltools::renderInBlocks (*instance, warm, 128);

    parameterNamed (*instance, "Footswitch")->setValueNotifyingHost (1.0f);
    quorveltest::pumpMessages (20);

    auto audio = makeSine (4800, 9600);
    const auto input = audio;
    quorveltools::renderInBlocks (*instance, audio, 128);

    for (int c = 0; c < 2; ++c)
    {
        float largestStep = 0.0f;
        for (int i = 1; i < 4800; ++i)
            largestStep = std::max (largestStep, std::abs (audio.getSample (c, i) - audio.getSample (c, i - 1)));
        EXPECT_LT (largestStep, 0.05f);
        for (int i = 480 + 21 + 128; i < 4800; ++i)
            ASSERT_EQ (audio.getSample (c, i), input.getSample (c, i - 21)) << c << " " << i;
    }
}

TEST (SignalChainHost, NonFiniteInputNeverReachesTheHost)
{
    for (int channels : { 1, 2 })
    {
        auto instance = loadPrepared (44100.0, channels, 512);
        ASSERT_NE (instance, nullptr);
        juce::AudioBuffer<float> audio (channels, 4096);
        juce::Random random (1);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 4096; ++i)
                audio.setSample (c, i, i % 97 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                    : i % 89 == 0 ? std::numeric_limits<float>::infinity()
                                                  : random.nextFloat() - 0.5f);
        quorveltools::renderInBlocks (*instance, audio, 512);
        EXPECT_TRUE (quorveltest::allFinite (audio));
    }
}
