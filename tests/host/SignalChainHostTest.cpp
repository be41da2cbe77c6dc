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
    // One instance is switched, another hears the same audio with the effect on throughout:
    // once the fade back is over, the switched one must sound exactly like it again.
    auto instance = loadPrepared (48000.0, 2, 128);
    auto reference = loadPrepared (48000.0, 2, 128);
    ASSERT_NE (instance, nullptr);
    ASSERT_NE (reference, nullptr);

    auto makeSine = [] (int length, int offset)
    {
        juce::AudioBuffer<float> buffer (2, length);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, 0.3f * (float) std::sin (2.0 * 3.14159265358979 * 250.0 * (i + offset) / 48000.0));
        return buffer;
    };
    auto renderBoth = [&] (juce::AudioBuffer<float>& audio)
    {
        auto heard = audio;
        quorveltools::renderInBlocks (*instance, audio, 128);
        quorveltools::renderInBlocks (*reference, heard, 128);
        return heard;
    };
    auto largestStep = [] (const juce::AudioBuffer<float>& audio, int c)
    {
        float step = 0.0f;
        for (int i = 1; i < audio.getNumSamples(); ++i)
            step = std::max (step, std::abs (audio.getSample (c, i) - audio.getSample (c, i - 1)));
        return step;
    };

    auto warm = makeSine (9600, 0);
    renderBoth (warm);

    // Effect off: within the 10 ms fade (plus a block for the change to arrive) the output
    // is the input, delayed by the reported latency.
    auto* footswitch = parameterNamed (*instance, "Footswitch");
    ASSERT_NE (footswitch, nullptr);
    footswitch->setValueNotifyingHost (1.0f);
    quorveltest::pumpMessages (20);

    auto off = makeSine (4800, 9600);
    const auto input = off;
    renderBoth (off);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_LT (largestStep (off, c), 0.05f) << c;
        for (int i = 480 + 21 + 128; i < 4800; ++i)
            ASSERT_EQ (off.getSample (c, i), input.getSample (c, i - 21)) << c << " " << i;
    }

    // Effect on again: the fade back is as smooth, and after it the output is the effect's,
    // sample for sample.
    footswitch->setValueNotifyingHost (0.0f);
    quorveltest::pumpMessages (20);

    auto on = makeSine (4800, 14400);
    const auto effect = renderBoth (on);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_LT (largestStep (on, c), 0.05f) << c;
        for (int i = 480 + 128; i < 4800; ++i)
            ASSERT_EQ (on.getSample (c, i), effect.getSample (c, i)) << c << " " << i;
    }
    EXPECT_GT (quorveltest::peakOf (on, 0, 480 + 128, 4800 - 480 - 128), 0.05f);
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
