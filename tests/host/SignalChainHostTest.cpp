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

        // The plug-in prepares inside the host's activation, after the host has read its
        // latency; the new figure reaches the host as a restart request sent from the plug-in's
        // own message thread, whenever that thread gets to run.
        EXPECT_TRUE (quorveltest::pumpMessagesUntil ([&] { return instance->getLatencySamples() == row.latency; }, 10000))
            << "rate " << row.rate << ": the host was told " << instance->getLatencySamples();

        // The footswitch follows the host's bypass on the plug-in's message thread. The audio is
        // rendered once the two agree, so nothing the agreement does falls inside it.
        auto* footswitch = quorveltools::parameterNamed (*instance, "Footswitch");
        ASSERT_NE (footswitch, nullptr);
        instance->getBypassParameter()->setValueNotifyingHost (1.0f);
        ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return footswitch->getValue() >= 0.5f; }, 10000)) << row.rate;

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
    // One instance is switched, another hears the same audio with the effect on throughout.
    // While a fade runs, the switched output lies on the line between the effect and the
    // input delayed by the latency; how far along it is (the mix) may move by at most one
    // 480th per sample, so a jump anywhere fails. After each fade the output is exactly the
    // one side or the other.
    constexpr int latency = 21, fadeLength = 480, block = 128;
    auto instance = loadPrepared (48000.0, 2, block);
    auto reference = loadPrepared (48000.0, 2, block);
    ASSERT_NE (instance, nullptr);
    ASSERT_NE (reference, nullptr);

    const auto sineAt = [] (int n) { return 0.3f * (float) std::sin (2.0 * 3.14159265358979 * 250.0 * n / 48000.0); };
    int samplesSoFar = 0;
    struct Part
    {
        juce::AudioBuffer<float> output, effect;
        int start;
    };
    const auto renderBoth = [&] (int length)
    {
        Part part { juce::AudioBuffer<float> (2, length), {}, samplesSoFar };
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                part.output.setSample (c, i, sineAt (part.start + i));
        part.effect = part.output;
        quorveltools::renderInBlocks (*instance, part.output, block);
        quorveltools::renderInBlocks (*reference, part.effect, block);
        samplesSoFar += length;
        return part;
    };

    // The mix towards the delayed input, followed across every part, where the two sides
    // differ enough to tell it: the left (chorus) output always has such samples, the right
    // (dry stage) may have none.
    struct MixTrack
    {
        float mix = 0.0f;
        int at = -1;
    } tracks[2];
    const auto expectSmoothFade = [&] (const Part& part, int channel, const char* what)
    {
        auto& track = tracks[channel];
        int told = 0;
        for (int i = 0; i < part.output.getNumSamples(); ++i)
        {
            const auto effect = part.effect.getSample (channel, i);
            const auto dry = sineAt (part.start + i - latency);
            if (std::abs (dry - effect) < 0.05f)
                continue;

            const auto mix = (part.output.getSample (channel, i) - effect) / (dry - effect);
            const auto at = part.start + i;
            ASSERT_GE (mix, -1.0e-4f) << what << " " << channel << " " << i;
            ASSERT_LE (mix, 1.0f + 1.0e-4f) << what << " " << channel << " " << i;
            if (track.at >= 0)
                ASSERT_LE (std::abs (mix - track.mix), (float) (at - track.at) / fadeLength + 1.0e-4f)
                    << what << " " << channel << " " << i;
            track = { mix, at };
            ++told;
        }
        if (channel == 0)
            EXPECT_GT (told, part.output.getNumSamples() / 4) << what;
    };

    const auto warm = renderBoth (9600);
    for (int c = 0; c < 2; ++c)
        expectSmoothFade (warm, c, "warm");

    // Effect off: within the fade (plus a block for the change to arrive) the output is the
    // input, delayed by the reported latency. The host's bypass follows the footswitch on the
    // plug-in's message thread; each part is rendered once the two agree.
    auto* footswitch = quorveltools::parameterNamed (*instance, "Footswitch");
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (footswitch, nullptr);
    ASSERT_NE (bypass, nullptr);
    footswitch->setValueNotifyingHost (1.0f);
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return bypass->getValue() >= 0.5f; }, 10000));

    const auto off = renderBoth (4800);
    for (int c = 0; c < 2; ++c)
    {
        expectSmoothFade (off, c, "off");
        for (int i = fadeLength + latency + block; i < 4800; ++i)
            ASSERT_EQ (off.output.getSample (c, i), sineAt (off.start + i - latency)) << c << " " << i;
    }

    // Effect on again: the way back is as smooth, and after it the output is the effect's,
    // sample for sample.
    footswitch->setValueNotifyingHost (0.0f);
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return bypass->getValue() < 0.5f; }, 10000));

    const auto on = renderBoth (4800);
    for (int c = 0; c < 2; ++c)
    {
        expectSmoothFade (on, c, "on");
        for (int i = fadeLength + block; i < 4800; ++i)
            ASSERT_EQ (on.output.getSample (c, i), on.effect.getSample (c, i)) << c << " " << i;
    }
    EXPECT_GT (quorveltest::peakOf (on.output, 0, fadeLength + block, 4800 - fadeLength - block), 0.05f);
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
