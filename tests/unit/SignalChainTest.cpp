// The processor's audio path measured from outside: latency, routing, crossfades, the
// silence sleep and the guards, driven through processBlock as a host drives it.

#include "engine/ChorusQuorvelProcessor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include <limits>
#include <random>
#include <thread>

using chorusquorvel::ChorusQuorvelProcessor;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Asks for one input bus and one output bus of the given channel counts, checks that the layout is
// accepted, then sets the rate and block size and prepares, as a host would in that order.
std::unique_ptr<ChorusQuorvelProcessor> makePrepared (double sampleRate, int inputs, int outputs, int blockSize = 512)
{
    auto processor = std::make_unique<ChorusQuorvelProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputs));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outputs));
    EXPECT_TRUE (processor->setBusesLayout (layout));
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}

void setSwitch (ChorusQuorvelProcessor& processor, const char* id, bool on)
{
    // Switches are written as normalised 0 or 1 through the host-notifying setter, the same route
    // host automation takes.
    processor.parameters.getParameter (id)->setValueNotifyingHost (on ? 1.0f : 0.0f);
}

// Runs the whole buffer through the processor in blocks of the given sizes (cycled).
void render (ChorusQuorvelProcessor& processor, juce::AudioBuffer<float>& audio, const std::vector<int>& blockSizes)
{
    juce::MidiBuffer midi;
    size_t next = 0;
    for (int start = 0; start < audio.getNumSamples();)
    {
        // Sizes are used in turn and wrap around, and the last block is cut to what is left: {37,
        // 512, 5, 200, 64} over 20000 samples repeats that cycle.
        const auto length = std::min (blockSizes[next++ % blockSizes.size()], audio.getNumSamples() - start);
        // This buffer points into audio's own channels from start onward, so processBlock writes
        // its output straight back into audio.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, length);
        processor.processBlock (block, midi);
        start += length;
    }
}

// Every channel carries the same sine.
juce::AudioBuffer<float> sine (int channels, int length, double frequency, double sampleRate, float amplitude)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, amplitude * (float) std::sin (2.0 * pi * frequency * i / sampleRate));
    return buffer;
}

// One generator fills the channels in order, so each channel gets different noise.
juce::AudioBuffer<float> noise (int channels, int length, float amplitude, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-amplitude, amplitude);
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, distribution (generator));
    return buffer;
}

// Starting from at least sample 1 keeps i − 1 inside the buffer.
float largestStep (const juce::AudioBuffer<float>& buffer, int channel, int start, int end)
{
    float step = 0.0f;
    for (int i = std::max (1, start); i < end; ++i)
        step = std::max (step, std::abs (buffer.getSample (channel, i) - buffer.getSample (channel, i - 1)));
    return step;
}

/** A model that multiplies by a constant and can be told to produce an infinity. */
class ScaleModel : public nam::DSP
{
public:
    explicit ScaleModel (double gainToUse) : nam::DSP (1, 1, -1.0), gain (gainToUse) {}

    void process (double** input, double** output, int numFrames) override
    {
        for (int i = 0; i < numFrames; ++i)
            output[0][i] = poison ? std::numeric_limits<double>::infinity() : input[0][i] * gain;
        poison = false;
    }

    bool poison = false;
    int resets = 0;

protected:
    void prepareBuffers (int) override {}
    // Counts resets, so a test can tell whether the chain reset the model after bad output.
    void clearState() override { ++resets; }

private:
    double gain;
};

/** A model whose output shows the level it is driven at: it squares its input (keeping
    the sign) and remembers the largest input it saw. */
class DriveModel : public nam::DSP
{
public:
    DriveModel() : nam::DSP (1, 1, -1.0) {}

    void process (double** input, double** output, int numFrames) override
    {
        for (int i = 0; i < numFrames; ++i)
        {
            const auto x = input[0][i];
            largestInput = std::max (largestInput, std::abs (x));
            // x·|x| keeps the sign and doubles the level in dB, so an input peak of 0.1 comes out
            // as 0.01 and any gain applied before the model shows up squared.
            output[0][i] = x * std::abs (x);
        }
    }

    double largestInput = 0.0;

protected:
    void prepareBuffers (int) override {}
    void clearState() override {}
};

/** A chain whose named model descriptions are broken (their weights resource one float
    short), so those slots stay empty, with the chorus depth at 0: the wet path then adds
    a constant 3.2 ms. */
std::unique_ptr<ChorusQuorvelProcessor> makePreparedWithEmptySlots (const std::vector<std::string>& broken, double sampleRate,
                                                                      int channels)
{
    auto processor = std::make_unique<ChorusQuorvelProcessor>();
    // With depth at 0 the chorus path becomes a fixed delay, which lets the tests find its peak.
    processor->parameters.getParameter ("depth")->setValueNotifyingHost (0.0f);

    std::vector<chorusquorvel::ModelDescriptor> shortened;
    for (const auto& name : broken)
    {
        auto descriptor = *chorusquorvel::findModelDescriptor (name.c_str());
        // Four bytes less is one float fewer than the description expects, which leaves that slot
        // without a model.
        descriptor.weightBytes -= 4;
        shortened.push_back (descriptor);
    }
    // The lambda owns its copy of the shortened descriptors and returns pointers into that copy,
    // so the pointers stay valid as long as the bank keeps the lambda; any other name falls
    // through to the normal lookup. It is set before preparation, so the models built there see
    // the broken descriptors.
    processor->getModelBankForTesting().setDescriptorSource (
        [shortened] (const char* name) -> const chorusquorvel::ModelDescriptor*
        {
            for (const auto& descriptor : shortened)
                if (std::strcmp (descriptor.name, name) == 0)
                    return &descriptor;
            return chorusquorvel::findModelDescriptor (name);
        });

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));
    EXPECT_TRUE (processor->setBusesLayout (layout));
    processor->setRateAndBufferSizeDetails (sampleRate, 512);
    processor->prepareToPlay (sampleRate, 512);
    return processor;
}

/** Index of the largest magnitude in channel c over [start, end). */
int peakIndex (const juce::AudioBuffer<float>& buffer, int c, int start, int end)
{
    // The strict comparison keeps the earliest sample among equal magnitudes.
    int best = start;
    for (int i = start; i < end; ++i)
        if (std::abs (buffer.getSample (c, i)) > std::abs (buffer.getSample (c, best)))
            best = i;
    return best;
}
} // namespace

// In every row the silence limit is 0.75 s of samples: 0.75 × 44100 = 33075 and 0.75 × 48000 =
// 36000.
TEST (SignalChain, LatencyAndAlignmentAtEveryRate)
{
    const struct
    {
        double rate;
        int latency, align;
        juce::int64 silenceLimit;
    } rows[] = {
        { 44100.0, 111, 4, 33075 },
        { 48000.0, 21, 4, 36000 },
        { 88200.0, 219, 8, 66150 },
        { 96000.0, 238, 9, 72000 },
        { 192000.0, 473, 17, 144000 },
    };

    for (const auto& row : rows)
    {
        auto processor = makePrepared (row.rate, 2, 2);
        EXPECT_EQ (processor->getReportedLatency(), row.latency) << row.rate;
        EXPECT_EQ (processor->getLatencySamples(), row.latency) << row.rate;
        EXPECT_EQ (processor->getDryOutAlignSamples(), row.align) << row.rate;
        EXPECT_EQ (processor->getSilenceLimit(), row.silenceLimit) << row.rate;
    }
}

TEST (SignalChain, LatencyIsTheDelayTheAudioCarriesWhicheverSlotIsEmpty)
{
    // The longer path sets the latency and the shorter one waits for it, so the two
    // outputs, the blend and the true-bypass signal line up with what the host is told,
    // also when a model fails to load. Without the BufferedBypass model the DryOut path
    // (17.1 samples at 48 kHz, plus its resampler elsewhere) is the longer one.
    const std::vector<std::string> none, buffered { "BufferedBypass" }, dryOut { "DryOut" }, both { "BufferedBypass", "DryOut" };
    const struct
    {
        double rate;
        const std::vector<std::string>* empty;
        int latency, dryOutAlign, bufferedAlign;
    } rows[] = {
        { 44100.0, &none, 111, 4, 0 },  { 44100.0, &buffered, 107, 0, 107 }, { 44100.0, &dryOut, 111, 111, 0 }, { 44100.0, &both, 0, 0, 0 },
        { 48000.0, &none, 21, 4, 0 },   { 48000.0, &buffered, 17, 0, 17 },   { 48000.0, &dryOut, 21, 21, 0 },   { 48000.0, &both, 0, 0, 0 },
        { 96000.0, &none, 238, 9, 0 },  { 96000.0, &buffered, 229, 0, 229 }, { 96000.0, &dryOut, 238, 238, 0 }, { 96000.0, &both, 0, 0, 0 },
    };

    for (const auto& row : rows)
    {
        for (int channels : { 1, 2 })
        {
            std::string label = std::to_string ((int) row.rate) + " Hz, " + std::to_string (channels) + " channel(s), empty:";
            for (const auto& name : *row.empty)
                label += " " + name;

            auto processor = makePreparedWithEmptySlots (*row.empty, row.rate, channels);
            for (const char* name : { "BufferedBypass", "DryOut" })
                ASSERT_EQ (processor->getModelBank().isSlotLoaded (std::strcmp (name, "DryOut") == 0 ? 2 : 1),
                           std::find (row.empty->begin(), row.empty->end(), name) == row.empty->end())
                    << label;

            const auto latency = processor->getReportedLatency();
            EXPECT_EQ (latency, row.latency) << label;
            EXPECT_EQ (processor->getLatencySamples(), row.latency) << label;
            EXPECT_EQ (processor->getDryOutAlignSamples(), row.dryOutAlign) << label;
            EXPECT_EQ (processor->getBufferedAlignSamples(), row.bufferedAlign) << label;

            // Through the effect: the DryOut path peaks at the latency, the chorus path
            // 3.2 ms after it.
            const double chorusDelay = 0.0032 * row.rate;
            const int at = 500, length = 2048;
            // The split sits halfway between the expected peaks: at 48 kHz with both models
            // loaded, 500 + 21 + 76 = 597.
            const int split = at + latency + (int) (chorusDelay / 2);
            juce::AudioBuffer<float> impulse (channels, length);
            impulse.clear();
            for (int c = 0; c < channels; ++c)
                impulse.setSample (c, at, 0.25f);
            render (*processor, impulse, { 512 });

            // In stereo the right channel carries the DryOut path; in mono the single channel is
            // the blend, so both peaks are sought on it.
            const int dryChannel = channels - 1;
            EXPECT_NEAR (peakIndex (impulse, dryChannel, at, split), at + latency, 1) << label << ": DryOut path";
            EXPECT_NEAR (peakIndex (impulse, 0, split, length), at + latency + chorusDelay, 1.0) << label << ": chorus path";

            // Through true bypass: the input, exactly the latency later.
            setSwitch (*processor, "footswitch", true);
            juce::AudioBuffer<float> fade (channels, 1024);
            fade.clear();
            render (*processor, fade, { 512 });
            impulse.clear();
            for (int c = 0; c < channels; ++c)
                impulse.setSample (c, at, 0.25f);
            render (*processor, impulse, { 512 });
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < length; ++i)
                    ASSERT_EQ (impulse.getSample (c, i), i == at + latency ? 0.25f : 0.0f) << label << ", channel " << c << ", sample " << i;
        }
    }
}

TEST (SignalChain, PreparationSizesAtFortyEightKilohertz)
{
    const struct
    {
        int hostBlock, prepared;
    } rows[] = { { 64, 512 }, { 256, 512 }, { 512, 512 }, { 2048, 2048 } };

    for (const auto& row : rows)
    {
        auto processor = makePrepared (48000.0, 2, 2, row.hostBlock);
        // The prepared size is never below 512, so host blocks of 64 and 256 both prepare for 512,
        // while 2048 keeps its own size.
        EXPECT_EQ (processor->getPreparedBlockSize(), row.prepared);
        const auto& bank = processor->getModelBank();
        EXPECT_FALSE (bank.getNeedsResampling());
        EXPECT_EQ (bank.getInnerBlockSize(), row.prepared);
        EXPECT_FALSE (bank.isSlotLoaded (0));
        EXPECT_EQ (bank.getNumModels (1), 2);
        EXPECT_EQ (bank.getNumModels (2), 2);
        EXPECT_TRUE (bank.getResamplers (1).empty());
    }

    auto resampled = makePrepared (44100.0, 1, 1, 512);
    EXPECT_TRUE (resampled->getModelBank().getNeedsResampling());
    // At 44.1 kHz a 512-sample block becomes ceil(512 × 48000 / 44100) = 558 samples at the
    // models' rate, plus 8 samples of margin, giving 566.
    EXPECT_EQ (resampled->getModelBank().getInnerBlockSize(), (int) std::ceil (512 * 48000.0 / 44100.0) + 8);
    // One resampler for a mono slot.
    EXPECT_EQ (resampled->getModelBank().getResamplers (2).size(), 1u);
}

TEST (SignalChain, TrueBypassDelaysTheInputByTheReportedLatency)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int outputs : { 1, 2 })
        {
            auto processor = makePrepared (rate, outputs, outputs);
            setSwitch (*processor, "footswitch", true);
            // Pressing the footswitch sets the bypass parameter as well.
            ASSERT_TRUE (processor->parameters.getRawParameterValue ("bypass")->load() >= 0.5f);

            // Let the crossfade settle on signal, then send an impulse through.
            auto settle = noise (outputs, 4096, 0.1f, 3);
            // Noise first settles the crossfade; then 600 silent samples clear the delay line,
            // whose latency here is at most 238.
            render (*processor, settle, { 512 });
            auto silenceBefore = juce::AudioBuffer<float> (outputs, 600);
            silenceBefore.clear();
            render (*processor, silenceBefore, { 512 });

            juce::AudioBuffer<float> impulse (outputs, 1024);
            impulse.clear();
            for (int c = 0; c < outputs; ++c)
                impulse.setSample (c, 10, 0.5f);
            render (*processor, impulse, { 256 });

            const auto latency = processor->getReportedLatency();
            for (int c = 0; c < outputs; ++c)
                for (int i = 0; i < 1024; ++i)
                    EXPECT_EQ (impulse.getSample (c, i), i == 10 + latency ? 0.5f : 0.0f)
                        << "rate " << rate << " channel " << c << " sample " << i;
        }
    }
}

TEST (SignalChain, StereoRoutesLeftToTheChorusAndRightToTheDryOutput)
{
    // Whatever one input carries, the other channel's output stays the same.
    for (int changedChannel : { 0, 1 })
    {
        juce::AudioBuffer<float> outputs[2];
        for (int run = 0; run < 2; ++run)
        {
            auto processor = makePrepared (48000.0, 2, 2);
            auto audio = sine (2, 9600, 440.0, 48000.0, 0.3f);
            // The second run flips and halves one channel; if that channel leaked into the other
            // output, the other output would differ from the first run.
            if (run == 1)
                audio.applyGain (changedChannel, 0, audio.getNumSamples(), -0.5f);
            render (*processor, audio, { 512 });
            outputs[run] = audio;
        }

        const auto other = 1 - changedChannel;
        for (int i = 0; i < 9600; ++i)
            ASSERT_EQ (outputs[0].getSample (other, i), outputs[1].getSample (other, i)) << i;
        // Past 0.1 s, the changed channel must carry a real signal, so the test does not pass on a
        // silent output.
        EXPECT_GT (quorveltest::peakOf (outputs[0], changedChannel, 4800, 4800), 0.05f);
    }
}

TEST (SignalChain, MonoOutputIsAnEvenBlendOfTheTwoStereoOutputs)
{
    auto mono = makePrepared (48000.0, 1, 1);
    auto stereo = makePrepared (48000.0, 2, 2);

    auto monoAudio = noise (1, 12000, 0.2f, 11);
    juce::AudioBuffer<float> stereoAudio (2, 12000);
    // Both stereo channels get the mono input, so the mono output can be compared with the mean of
    // the two stereo outputs.
    stereoAudio.copyFrom (0, 0, monoAudio, 0, 0, 12000);
    stereoAudio.copyFrom (1, 0, monoAudio, 0, 0, 12000);

    render (*mono, monoAudio, { 480 });
    render (*stereo, stereoAudio, { 480 });

    for (int i = 0; i < 12000; ++i)
    {
        const auto blend = 0.5f * stereoAudio.getSample (0, i) + 0.5f * stereoAudio.getSample (1, i);
        ASSERT_NEAR (monoAudio.getSample (0, i), blend, 1.0e-5f) << i;
    }
}

TEST (SignalChain, MonoInStereoOutFeedsBothPathsFromTheOneInput)
{
    auto monoIn = makePrepared (48000.0, 1, 2);
    auto stereoIn = makePrepared (48000.0, 2, 2);

    auto monoAudio = sine (2, 9600, 220.0, 48000.0, 0.25f);
    // The stereo-out processor with a mono input must match the stereo-in one whose two channels
    // are equal: the single input feeds both paths.
    monoAudio.clear (1, 0, 9600); // the host leaves the second channel empty
    auto stereoAudio = sine (2, 9600, 220.0, 48000.0, 0.25f);

    render (*monoIn, monoAudio, { 512 });
    render (*stereoIn, stereoAudio, { 512 });

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 9600; ++i)
            ASSERT_EQ (monoAudio.getSample (c, i), stereoAudio.getSample (c, i)) << c << " " << i;
}

TEST (SignalChain, OutputDoesNotDependOnHowTheHostSplitsBlocks)
{
    // The splits include one-sample blocks and blocks of 1500 and 3000, larger than the prepared
    // 512, so the chain must split internally.
    const std::vector<std::vector<int>> splits = { { 512 }, { 1 }, { 37, 512, 5, 200, 64 }, { 1500 }, { 7, 3000 } };
    juce::AudioBuffer<float> reference;

    for (size_t s = 0; s < splits.size(); ++s)
    {
        auto processor = makePrepared (48000.0, 2, 2);
        // Same seed in every run, so each split hears identical input.
        auto audio = noise (2, 20000, 0.3f, 5);
        render (*processor, audio, splits[s]);

        if (s == 0)
        {
            reference = audio;
            continue;
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_NEAR (audio.getSample (c, i), reference.getSample (c, i), 1.0e-6f) << "split " << s << " channel " << c << " sample " << i;
    }
}

TEST (SignalChain, FootswitchFadesWithoutAStep)
{
    auto processor = makePrepared (48000.0, 2, 2);
    auto warm = sine (2, 4800, 300.0, 48000.0, 0.3f);
    render (*processor, warm, { 480 });

    // Press the footswitch at a block boundary: within 480 samples the output is the
    // delayed input, with no jump larger than the signal's own steps on the way.
    setSwitch (*processor, "footswitch", true);
    auto audio = sine (2, 2400, 300.0, 48000.0, 0.3f);
    auto input = audio;
    render (*processor, audio, { 240 });

    const auto latency = processor->getReportedLatency();
    for (int c = 0; c < 2; ++c)
    {
        // A 300 Hz sine at 0.3 moves at most about 0.3 × 2π × 300 / 48000 ≈ 0.012 per sample; 0.06
        // allows the fade but no jump.
        EXPECT_LT (largestStep (audio, c, 0, 2400), 0.06f);
        // After the 480-sample fade, plus the latency for the last faded input to drain, the
        // output is the input exactly.
        for (int i = 480 + latency; i < 2400; ++i)
            ASSERT_EQ (audio.getSample (c, i), input.getSample (c, i - latency)) << c << " " << i;
    }
}

TEST (SignalChain, BufferedBypassChangesOnlyTheLeftOutputInStereo)
{
    auto reference = makePrepared (48000.0, 2, 2);
    auto buffered = makePrepared (48000.0, 2, 2);
    setSwitch (*buffered, "bufferedBypass", true);
    setSwitch (*buffered, "footswitch", true);
    // Preparing again after setting the switches starts the chain already in the buffered state,
    // with no fade in the rendered audio.
    buffered->prepareToPlay (48000.0, 512); // start settled in the buffered state

    auto a = noise (2, 9600, 0.2f, 21);
    auto b = a;
    render (*reference, a, { 512 });
    render (*buffered, b, { 512 });

    float leftDifference = 0.0f;
    for (int i = 0; i < 9600; ++i)
    {
        // The right channel, the DryOut output, must be bit-identical with the buffered bypass on.
        ASSERT_EQ (a.getSample (1, i), b.getSample (1, i)) << i;
        leftDifference = std::max (leftDifference, std::abs (a.getSample (0, i) - b.getSample (0, i)));
    }
    EXPECT_GT (leftDifference, 0.01f);
}

TEST (SignalChain, DisagreeingSwitchesAtPreparationStartFullyBypassed)
{
    auto processor = std::make_unique<ChorusQuorvelProcessor>();
    // Host automation on another thread leaves footswitch off, bypass on.
    std::thread ([&] { setSwitch (*processor, "bypass", true); }).join();
    processor->setRateAndBufferSizeDetails (48000.0, 512);
    processor->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> impulse (2, 512);
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    impulse.setSample (1, 0, 1.0f);
    render (*processor, impulse, { 512 });
    // Sample 21, the latency at 48 kHz, carries the impulse at full level on both channels, so the
    // chain starts fully in true bypass rather than fading in.
    EXPECT_EQ (impulse.getSample (0, 21), 1.0f);
    EXPECT_EQ (impulse.getSample (1, 21), 1.0f);
}

TEST (SignalChain, NonFiniteAndHugeInputNeverReachTheOutput)
{
    for (int outputs : { 1, 2 })
    {
        for (bool bypassed : { false, true })
        {
            auto processor = makePrepared (48000.0, outputs, outputs);
            setSwitch (*processor, "footswitch", bypassed);
            processor->prepareToPlay (48000.0, 512); // start settled in that state

            auto audio = sine (outputs, 4096, 200.0, 48000.0, 0.5f);
            for (int c = 0; c < outputs; ++c)
            {
                // Each bad value sits 600 samples after the last, in a different 512-sample block.
                audio.setSample (c, 100, std::numeric_limits<float>::quiet_NaN());
                audio.setSample (c, 700, std::numeric_limits<float>::infinity());
                audio.setSample (c, 1300, -std::numeric_limits<float>::infinity());
                audio.setSample (c, 1900, 100.0f);
            }
            render (*processor, audio, { 512 });
            EXPECT_TRUE (quorveltest::allFinite (audio));
            if (bypassed)
            {
                const auto latency = processor->getReportedLatency();
                // The NaN at sample 100 comes out as 0.
                EXPECT_EQ (audio.getSample (0, 100 + latency), 0.0f);
                // The 100.0 at sample 1900 comes out as 64, so the bypass path bounds huge values
                // at that level.
                EXPECT_EQ (audio.getSample (0, 1900 + latency), 64.0f);
            }
        }
    }
}

TEST (SignalChain, SilenceSleepsAtTheLimitAndATinySignalWakesIt)
{
    auto processor = makePrepared (48000.0, 2, 2);
    auto music = noise (2, 4800, 0.2f, 8);
    render (*processor, music, { 500 });

    // 36000 samples of silence in blocks of 500: the 72nd block reaches the limit, and
    // from then on the chain outputs plain zeros. Before it, the chain still runs and the
    // tails of the models and the chorus ring out.
    for (int block = 1; block <= 80; ++block)
    {
        juce::AudioBuffer<float> silence (2, 500);
        silence.clear();
        render (*processor, silence, { 500 });
        // Silent samples accumulate by 500 per block; 36000 / 500 = 72 blocks reach the limit.
        EXPECT_EQ (processor->getSilentSampleCount(), (juce::int64) block * 500);
        if (block == 1)
            EXPECT_GT (quorveltest::peakOf (silence, 0, 0, 500), 1.0e-4f);
        if (block >= 72)
            EXPECT_EQ (std::max (quorveltest::peakOf (silence, 0, 0, 500), quorveltest::peakOf (silence, 1, 0, 500)), 0.0f) << block;
    }

    juce::AudioBuffer<float> tiny (2, 500);
    tiny.clear();
    // A single sample of 2e-7 must restart the chain and reset the count, and the output must not
    // be left marked as cleared.
    tiny.setSample (0, 250, 2.0e-7f);
    render (*processor, tiny, { 500 });
    EXPECT_EQ (processor->getSilentSampleCount(), 0);
    EXPECT_FALSE (tiny.hasBeenCleared());
}

TEST (SignalChain, AModelThatProducesInfinityIsSilencedAndReset)
{
    auto processor = makePrepared (48000.0, 2, 2);
    std::vector<std::unique_ptr<nam::DSP>> models;
    // Both models in slot 2 pass the signal unchanged, so any loss comes only from the poisoned
    // one.
    models.push_back (std::make_unique<ScaleModel> (1.0));
    models.push_back (std::make_unique<ScaleModel> (1.0));
    auto* first = static_cast<ScaleModel*> (models.front().get());
    processor->getModelBankForTesting().setModelsForTesting (2, std::move (models));

    auto audio = sine (2, 1024, 500.0, 48000.0, 0.3f);
    render (*processor, audio, { 512 });

    first->poison = true;
    const auto resetsBefore = first->resets;
    auto poisoned = sine (2, 512, 500.0, 48000.0, 0.3f);
    render (*processor, poisoned, { 512 });
    EXPECT_TRUE (quorveltest::allFinite (poisoned));
    // The right output is the DryOut model's, a few samples late: all of it from the
    // poisoned model is zero.
    const auto align = processor->getDryOutAlignSamples();
    // From align onward the right output comes from the poisoned block, and every sample there
    // must be zero.
    EXPECT_EQ (quorveltest::peakOf (poisoned, 1, align, 512 - align), 0.0f);

    auto next = sine (2, 512, 500.0, 48000.0, 0.3f);
    render (*processor, next, { 512 });
    // The model is reset after the bad block, and on the next block its output returns.
    EXPECT_GT (first->resets, resetsBefore);
    EXPECT_GT (quorveltest::peakOf (next, 1, 0, 512), 0.05f);
}

TEST (SignalChain, BypassedProcessingDelaysTheDrySignal)
{
    auto processor = makePrepared (48000.0, 1, 2);
    juce::AudioBuffer<float> audio (2, 256);
    audio.clear();
    audio.setSample (0, 5, 0.75f);
    // With one input and two outputs, whatever the host left in channel 1 is replaced with the
    // input.
    audio.setSample (1, 9, 0.5f); // whatever the host left in channel 1 is replaced
    juce::MidiBuffer midi;
    processor->processBlockBypassed (audio, midi);

    // Both channels carry the input 21 samples late (what came before is whatever the
    // delay line held from the warm-up).
    for (int c = 0; c < 2; ++c)
        for (int i = 21; i < 256; ++i)
            EXPECT_EQ (audio.getSample (c, i), i == 5 + 21 ? 0.75f : 0.0f) << c << " " << i;
}

TEST (SignalChain, LevelStagingFollowsTheCalibration)
{
    // A model that squares its input shows the level it is driven at: Line drives it from
    // the +4 dBu reference, DI from the calibrated level, each brought to the model's
    // 5 dBu input level; its output is brought back from its 4.3 dBu output level.
    const struct
    {
        bool di;
        float level;
        float reference;
    } cases[] = { { false, 12.2f, 4.0f }, { true, 12.2f, 12.2f }, { true, -6.0f, -6.0f }, { false, 30.0f, 4.0f }, { true, 30.0f, 30.0f } };

    for (const auto& c : cases)
    {
        auto processor = makePrepared (48000.0, 2, 2);
        processor->parameters.getParameter ("calibrationSource")->setValueNotifyingHost (c.di ? 1.0f : 0.0f);
        auto* level = processor->parameters.getParameter ("calibrationLevel");
        // The dB value goes through the parameter's own normalisation and is read back to confirm
        // it, so the case at 30 dB really runs at 30.
        level->setValueNotifyingHost (level->convertTo0to1 (c.level));
        const auto reference = processor->parameters.getRawParameterValue ("calibrationLevel")->load();
        ASSERT_NEAR (reference, c.level, 1.0e-4f);
        // Line always uses +4 dBu as its reference; DI uses the calibrated level.
        const auto ref = c.di ? reference : c.reference;

        std::vector<std::unique_ptr<nam::DSP>> models;
        for (int ch = 0; ch < 2; ++ch)
        {
            auto model = std::make_unique<DriveModel>();
            model->setInputLevel (5.0f);
            model->setOutputLevel (4.3f);
            models.push_back (std::move (model));
        }
        auto* drive = static_cast<DriveModel*> (models.front().get());
        processor->getModelBankForTesting().setModelsForTesting (2, std::move (models));

        // A 1 kHz sine at 48 kHz reaches its peak exactly on a sample.
        auto audio = sine (2, 4096, 1000.0, 48000.0, 0.1f);
        auto input = audio;
        render (*processor, audio, { 512 });

        const auto label = std::string (c.di ? "DI " : "Line ") + std::to_string (c.level);
        // Line drives the model 1 dB low, 10^(−1/20) ≈ 0.891; DI at 12.2 drives it 10^(7.2/20) ≈
        // 2.29.
        const auto inputGain = std::pow (10.0, (ref - 5.0) / 20.0);
        // For Line this is 4.3 − 4 + 6.75 = 7.05 dB, about 2.25 in linear gain.
        const auto outputGain = std::pow (10.0, (4.3 - ref + 6.75) / 20.0);
        // A 1 kHz cycle is 48 samples, so the peak falls exactly on sample 12 and the largest
        // input is 0.1 times the input gain.
        EXPECT_NEAR (drive->largestInput, 0.1 * inputGain, 1.0e-5 * inputGain) << label;

        const auto align = processor->getDryOutAlignSamples();
        // From sample 1024 on, startup has passed and input at i − align exists, so each output
        // must be the squared, rescaled input align samples earlier.
        for (int i = 1024; i < 4096; ++i)
        {
            const double x = input.getSample (1, i - align) * inputGain;
            ASSERT_NEAR (audio.getSample (1, i), x * std::abs (x) * outputGain, 2.0e-6) << label << ", sample " << i;
        }
    }
}

TEST (SignalChain, FootswitchPressedAgainMidFadeTurnsBackFromWhereTheMixIs)
{
    // Models that output nothing leave only the true-bypass mix in the output: with a
    // constant input of 1 the output is the mix itself, sample by sample.
    auto processor = makePrepared (48000.0, 2, 2);
    // Gain-0 models in both slots silence the model paths, leaving only the true-bypass share in
    // the output.
    for (int slot : { 1, 2 })
    {
        std::vector<std::unique_ptr<nam::DSP>> models;
        models.push_back (std::make_unique<ScaleModel> (0.0));
        models.push_back (std::make_unique<ScaleModel> (0.0));
        processor->getModelBankForTesting().setModelsForTesting (slot, std::move (models));
    }

    const auto constant = [] (int length)
    {
        juce::AudioBuffer<float> buffer (2, length);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, length);
        return buffer;
    };

    auto before = constant (1024);
    render (*processor, before, { 512 });
    // Before the press the output is exactly 0 throughout.
    ASSERT_EQ (std::max (quorveltest::peakOf (before, 0, 0, 1024), quorveltest::peakOf (before, 1, 0, 1024)), 0.0f);

    // Pressed: the mix rises by 1/480 per sample. Pressed again half way: a full-length
    // fade of 480 samples back from 0.5, with no jump at the turn.
    setSwitch (*processor, "footswitch", true);
    auto first = constant (240);
    render (*processor, first, { 240 });
    setSwitch (*processor, "footswitch", false);
    auto second = constant (720);
    render (*processor, second, { 720 });

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < 240; ++i)
            ASSERT_NEAR (first.getSample (c, i), (float) (i + 1) / 480.0f, 1.0e-5f) << c << " " << i;
        for (int i = 0; i < 720; ++i)
        {
            // The reverse fade runs the full 480 samples starting from 0.5, so it falls 1/960 per
            // sample and reaches 0 at sample 479.
            const auto expected = i < 480 ? 0.5f * (1.0f - (float) (i + 1) / 480.0f) : 0.0f;
            ASSERT_NEAR (second.getSample (c, i), expected, 1.0e-5f) << c << " " << i;
        }
    }
}

TEST (SignalChain, HostBypassTakesOverFromTheBufferedBypassInOneFade)
{
    // Three processors hear the same stereo input: one plays the effect, one sits in the
    // buffered bypass, and one starts there and then gets the host's bypass. The buffered mix
    // must fall while the true-bypass mix rises, both over the same 480 samples.
    auto effect = makePrepared (48000.0, 2, 2);
    const auto prepareBuffered = [] (std::unique_ptr<ChorusQuorvelProcessor>& p)
    {
        p = makePrepared (48000.0, 2, 2);
        setSwitch (*p, "bufferedBypass", true);
        setSwitch (*p, "footswitch", true);
        p->prepareToPlay (48000.0, 512); // start settled in the buffered state
    };
    std::unique_ptr<ChorusQuorvelProcessor> buffered, handover;
    prepareBuffered (buffered);
    prepareBuffered (handover);

    const auto input = noise (2, 4800, 0.2f, 31);
    auto effectOut = input, bufferedOut = input, handoverOut = input;
    const auto renderPart = [&] (int start, int length)
    {
        // Each processor renders into its own copy of the input, block by block in lockstep.
        for (auto [processor, audio] : { std::pair { effect.get(), &effectOut }, std::pair { buffered.get(), &bufferedOut },
                                         std::pair { handover.get(), &handoverOut } })
        {
            juce::AudioBuffer<float> part (audio->getArrayOfWritePointers(), 2, start, length);
            juce::MidiBuffer midi;
            processor->processBlock (part, midi);
        }
    };

    for (int start = 0; start < 2400; start += 480)
        renderPart (start, 480);

    setSwitch (*handover, "bypass", true);
    // The host's bypass leaves the footswitch set to on.
    EXPECT_TRUE (handover->parameters.getRawParameterValue ("footswitch")->load() >= 0.5f);
    for (int start = 2400; start < 4800; start += 480)
        renderPart (start, 480);

    const auto latency = handover->getReportedLatency();
    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < 2400; ++i)
            ASSERT_EQ (handoverOut.getSample (c, i), bufferedOut.getSample (c, i)) << c << " " << i;

        for (int i = 2400; i < 4800; ++i)
        {
            const auto dry = input.getSample (c, i - latency);
            // step is 1 on the first sample after the handover; from 480 on the fade is complete.
            const auto step = i - 2400 + 1;
            if (step >= 480)
            {
                ASSERT_EQ (handoverOut.getSample (c, i), dry) << c << " " << i;
                continue;
            }

            const auto rising = (float) step / 480.0f;
            const auto effectSample = effectOut.getSample (c, i);
            // The buffered share falls from 1 while the true-bypass share rises: at step 240 both
            // are 0.5, so the expected value lies halfway from the mix of effect and buffered
            // toward the dry input.
            const auto afterBuffered = effectSample + (1.0f - rising) * (bufferedOut.getSample (c, i) - effectSample);
            const auto expected = afterBuffered + rising * (dry - afterBuffered);
            ASSERT_NEAR (handoverOut.getSample (c, i), expected, 1.0e-5f) << c << " " << i;
        }
    }
}

TEST (SignalChain, ReleaseResourcesLeavesLatencyAndModelsAsTheyAre)
{
    // releaseResources only logs: the latency the host was told, the loaded models and the
    // state of the chain stay, so audio after it is what it would have been without it.
    for (double rate : { 44100.0, 48000.0 })
    {
        auto released = makePrepared (rate, 2, 2);
        auto untouched = makePrepared (rate, 2, 2);

        auto a = noise (2, 8192, 0.2f, 41);
        auto b = a;
        render (*released, a, { 512 });
        render (*untouched, b, { 512 });

        const auto& bank = released->getModelBank();
        const auto latency = released->getLatencySamples();
        const auto align = released->getDryOutAlignSamples();
        const nam::DSP* models[] = { bank.firstModel (1), bank.firstModel (2) };
        ASSERT_NE (models[0], nullptr);
        ASSERT_NE (models[1], nullptr);
        const auto logFile = released->getDiagnostics().getLogFile();
        // Counts log lines ending in "] RELEASE", so the test can check that releaseResources
        // added exactly one.
        const auto countReleaseLines = [&]
        {
            int count = 0;
            for (const auto& line : juce::StringArray::fromLines (logFile.loadFileAsString()))
                count += line.endsWith ("] RELEASE") ? 1 : 0;
            return count;
        };
        const auto linesBefore = countReleaseLines();

        released->releaseResources();

        EXPECT_EQ (countReleaseLines(), linesBefore + 1) << rate;
        EXPECT_EQ (released->getLatencySamples(), latency) << rate;
        EXPECT_EQ (released->getReportedLatency(), latency) << rate;
        EXPECT_EQ (released->getDryOutAlignSamples(), align) << rate;
        EXPECT_EQ (bank.firstModel (1), models[0]) << rate;
        EXPECT_EQ (bank.firstModel (2), models[1]) << rate;
        EXPECT_EQ (bank.getNumModels (1), 2) << rate;
        EXPECT_EQ (bank.getNumModels (2), 2) << rate;
        // Slot 1 keeps two resamplers when the rate needs resampling (44.1 kHz here) and none at
        // 48 kHz.
        EXPECT_EQ (bank.getResamplers (1).size(), bank.getNeedsResampling() ? 2u : 0u) << rate;

        auto c = noise (2, 4096, 0.2f, 42);
        auto d = c;
        render (*released, c, { 512 });
        render (*untouched, d, { 512 });
        // Audio after the release must be bit-identical to that of the processor that was never
        // released.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 4096; ++i)
                ASSERT_EQ (c.getSample (ch, i), d.getSample (ch, i)) << rate << " " << ch << " " << i;
    }
}
