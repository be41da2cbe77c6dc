#include "engine/ChorusQuorvelProcessor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

using chorusquorvel::ChorusQuorvelProcessor;

namespace
{
juce::RangedAudioParameter& parameter (ChorusQuorvelProcessor& processor, const char* id)
{
    auto* p = processor.parameters.getParameter (id);
    EXPECT_NE (p, nullptr) << id;
    return *p;
}

float plainValue (ChorusQuorvelProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

bool isOn (ChorusQuorvelProcessor& processor, const char* id)
{
    return plainValue (processor, id) >= 0.5f;
}

void setOn (ChorusQuorvelProcessor& processor, const char* id, bool on)
{
    parameter (processor, id).setValueNotifyingHost (on ? 1.0f : 0.0f);
}

juce::MemoryBlock saveState (ChorusQuorvelProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

constexpr juce::int64 textLength = std::numeric_limits<juce::int64>::min();

juce::MemoryBlock makeStateBlock (const juce::String& xmlText, juce::int64 lengthOverride = textLength, juce::uint32 magic = 0x21324356)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt ((int) magic);
    out.writeInt (lengthOverride != textLength ? (int) lengthOverride : (int) xmlText.getNumBytesAsUTF8());
    out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
    out.writeByte (0);
    out.flush();
    return block;
}

struct Snapshot
{
    std::vector<float> values;
    juce::String deviceName;

    static Snapshot of (ChorusQuorvelProcessor& processor)
    {
        Snapshot s;
        for (auto* p : processor.getParameters())
            s.values.push_back (p->getValue());
        s.deviceName = processor.getLastCalibratedDeviceName();
        return s;
    }

    bool operator== (const Snapshot& other) const { return values == other.values && deviceName == other.deviceName; }
};
} // namespace

TEST (ChorusQuorvelProcessor, SmallOverridesAndInitialLatency)
{
    ChorusQuorvelProcessor processor;
    EXPECT_EQ (processor.getName(), "Quorvel");
    EXPECT_EQ (processor.getLatencySamples(), 21);
    EXPECT_EQ (processor.getPreparedBlockSize(), 512);
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_TRUE (processor.getProgramName (0).isEmpty());
    EXPECT_EQ (processor.getBypassParameter(), processor.parameters.getParameter ("bypass"));
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
}

TEST (ChorusQuorvelProcessor, LiveInstanceCountFollowsConstructionAndDestruction)
{
    const auto before = chorusquorvel::liveInstanceCount.load();
    {
        ChorusQuorvelProcessor first;
        ChorusQuorvelProcessor second;
        EXPECT_EQ (chorusquorvel::liveInstanceCount.load(), before + 2);
    }
    EXPECT_EQ (chorusquorvel::liveInstanceCount.load(), before);
}

TEST (ChorusQuorvelProcessor, BusLayoutTable)
{
    using Set = juce::AudioChannelSet;
    const struct
    {
        Set input, output;
        bool supported;
    } rows[] = {
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::mono(), Set::disabled(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::mono(), Set::createLCR(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::createLCR(), Set::stereo(), false },
    };

    ChorusQuorvelProcessor processor;
    for (const auto& row : rows)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (row.input);
        layout.outputBuses.add (row.output);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), row.supported)
            << row.input.getDescription() << " -> " << row.output.getDescription();
    }
}

TEST (ChorusQuorvelProcessor, SevenParametersInLayoutOrder)
{
    const struct
    {
        const char* id;
        const char* name;
        float minimum, maximum, defaultPlain;
        const char* label;
        const char* defaultText;
    } rows[] = {
        { "rate", "Rate", 0.3f, 3.0f, 0.975f, "Hz", "0.975" },
        { "depth", "Depth", 0.0f, 1.0f, 0.5f, "%", "0.500" },
        { "footswitch", "Footswitch", 0.0f, 1.0f, 0.0f, "", "EFFECT" },
        { "bypass", "Bypass", 0.0f, 1.0f, 0.0f, "", "Off" },
        { "bufferedBypass", "Buffered Bypass", 0.0f, 1.0f, 0.0f, "", "Off" },
        { "calibrationSource", "Calibration Source", 0.0f, 1.0f, 0.0f, "", "Line" },
        { "calibrationLevel", "Calibration Level", -20.0f, 40.0f, 12.2f, "dBu", "12.2" },
    };

    ChorusQuorvelProcessor processor;
    const auto& all = processor.getParameters();
    ASSERT_EQ (all.size(), 7);

    for (int i = 0; i < 7; ++i)
    {
        const auto& row = rows[i];
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getLabel(), row.label);
        EXPECT_FLOAT_EQ (p->getNormalisableRange().start, row.minimum) << row.id;
        EXPECT_FLOAT_EQ (p->getNormalisableRange().end, row.maximum) << row.id;
        EXPECT_NEAR (plainValue (processor, row.id), row.defaultPlain, 1e-6f) << row.id;
        EXPECT_EQ (p->getCurrentValueAsText(), row.defaultText) << row.id;
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_TRUE (p->isAutomatable());
    }
}

TEST (ChorusQuorvelProcessor, RateKnobSkewAndFootswitchWords)
{
    ChorusQuorvelProcessor processor;
    auto& rate = parameter (processor, "rate");
    EXPECT_NEAR (rate.convertFrom0to1 (0.5f), 0.975f, 1e-6f);
    EXPECT_NEAR (rate.convertFrom0to1 (0.0f), 0.3f, 1e-6f);
    EXPECT_NEAR (rate.convertFrom0to1 (1.0f), 3.0f, 1e-6f);

    auto& footswitch = parameter (processor, "footswitch");
    for (int length : { 0, 1, 3, 100 })
    {
        EXPECT_EQ (footswitch.getText (1.0f, length), "NORMAL");
        EXPECT_EQ (footswitch.getText (0.0f, length), "EFFECT");
    }
}

TEST (ChorusQuorvelProcessor, SavedBlockLayout)
{
    ChorusQuorvelProcessor processor;
    const auto block = saveState (processor);
    const auto* bytes = static_cast<const char*> (block.getData());

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::string (bytes, 4), "VC2!");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const juce::String text = juce::String::fromUTF8 (bytes + 8, (int) block.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS"));
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERS");
    EXPECT_TRUE (xml->hasAttribute ("lastCalibratedDeviceName"));
    EXPECT_TRUE (xml->getStringAttribute ("lastCalibratedDeviceName").isEmpty());

    juce::StringArray ids;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        ids.add (child->getStringAttribute ("id"));
    }
    EXPECT_EQ (ids.joinIntoString (","), "bufferedBypass,bypass,calibrationLevel,calibrationSource,depth,footswitch,rate");
}

TEST (ChorusQuorvelProcessor, StateRoundTripIntoAnotherProcessor)
{
    ChorusQuorvelProcessor source;
    parameter (source, "rate").setValueNotifyingHost (0.8f);
    parameter (source, "depth").setValueNotifyingHost (0.25f);
    parameter (source, "calibrationSource").setValueNotifyingHost (1.0f);
    parameter (source, "calibrationLevel").setValueNotifyingHost (0.7f);
    setOn (source, "bufferedBypass", true);
    setOn (source, "footswitch", true);
    source.setLastCalibratedDeviceName (juce::String::fromUTF8 ("Focusrite Scarlett 2i2 \xe2\x80\x94 3rd Gen & <co>"));

    const auto block = saveState (source);

    ChorusQuorvelProcessor target;
    target.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_TRUE (Snapshot::of (target) == Snapshot::of (source));
}

TEST (ChorusQuorvelProcessor, RejectedBlocksChangeNothing)
{
    const auto goodXml = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS lastCalibratedDeviceName=\"New\">"
                                       "<PARAM id=\"rate\" value=\"2.5\"/></PARAMETERS>");
    const auto eightBytes = [] { auto b = makeStateBlock ({}); b.setSize (8); return b; }();

    const struct
    {
        const char* what;
        juce::MemoryBlock block;
    } rows[] = {
        { "eight bytes", eightBytes },
        { "other magic", makeStateBlock (goodXml, textLength, 0x21324357) },
        { "length 0", makeStateBlock (goodXml, 0) },
        { "negative length", makeStateBlock (goodXml, -5) },
        { "not xml", makeStateBlock ("this is no xml") },
        { "other root", makeStateBlock ("<OTHER lastCalibratedDeviceName=\"New\"><PARAM id=\"rate\" value=\"2.5\"/></OTHER>") },
        { "empty", juce::MemoryBlock() },
    };

    for (const auto& row : rows)
    {
        ChorusQuorvelProcessor processor;
        processor.setLastCalibratedDeviceName ("Old");
        const auto before = Snapshot::of (processor);
        processor.setStateInformation (row.block.getData(), (int) row.block.getSize());
        EXPECT_TRUE (Snapshot::of (processor) == before) << row.what;
    }

    ChorusQuorvelProcessor processor;
    processor.setStateInformation (nullptr, 100);
    EXPECT_NEAR (plainValue (processor, "rate"), 0.975f, 1e-6f);
}

TEST (ChorusQuorvelProcessor, PartialAndOddBlocksRestoreWhatTheyHold)
{
    {
        // Root tag in another letter case is accepted; only the rate is named, so only it moves.
        ChorusQuorvelProcessor processor;
        parameter (processor, "depth").setValueNotifyingHost (0.9f);
        processor.setLastCalibratedDeviceName ("Old");
        const auto block = makeStateBlock ("<parameters><PARAM id=\"rate\" value=\"2.5\"/></parameters>");
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_NEAR (plainValue (processor, "rate"), 2.5f, 1e-6f);
        EXPECT_NEAR (plainValue (processor, "depth"), 0.9f, 1e-6f);
        // No device attribute: the name is cleared.
        EXPECT_TRUE (processor.getLastCalibratedDeviceName().isEmpty());
    }
    {
        // A PARAM without a value returns its parameter to the default.
        ChorusQuorvelProcessor processor;
        parameter (processor, "rate").setValueNotifyingHost (1.0f);
        const auto block = makeStateBlock ("<PARAMETERS lastCalibratedDeviceName=\"X\"><PARAM id=\"rate\"/></PARAMETERS>");
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_NEAR (plainValue (processor, "rate"), 0.975f, 1e-6f);
        EXPECT_EQ (processor.getLastCalibratedDeviceName(), "X");
    }
    {
        // A stored length beyond the block is cut to the bytes present.
        ChorusQuorvelProcessor processor;
        const auto block = makeStateBlock ("<PARAMETERS><PARAM id=\"depth\" value=\"0.125\"/></PARAMETERS>", 100000);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_NEAR (plainValue (processor, "depth"), 0.125f, 1e-6f);
    }
}

TEST (ChorusQuorvelProcessor, AgreementFollowsTheExampleTable)
{
    ChorusQuorvelProcessor processor;
    const auto expectSwitches = [&] (bool fs, bool bp, bool bb, int step)
    {
        EXPECT_EQ (isOn (processor, "footswitch"), fs) << "step " << step;
        EXPECT_EQ (isOn (processor, "bypass"), bp) << "step " << step;
        EXPECT_EQ (isOn (processor, "bufferedBypass"), bb) << "step " << step;
    };

    expectSwitches (false, false, false, 1);

    // 2: the user presses the footswitch on the message thread: the host's bypass follows at once.
    setOn (processor, "footswitch", true);
    expectSwitches (true, true, false, 2);

    // 3: host automation turns bypass off on another thread: nothing happens there, and the
    // 50 ms timer brings the footswitch along.
    std::thread ([&] { setOn (processor, "bypass", false); }).join();
    expectSwitches (true, false, false, 3);
    EXPECT_TRUE (quorveltest::pumpMessagesUntil ([&] { return ! isOn (processor, "footswitch"); }, 10000));
    expectSwitches (false, false, false, 3);

    // 4: the host turns its bypass on from its own window (message thread); the footswitch
    // follows on the message loop's next turn. The timer ran just now (it ended step 3) and is
    // not due for another 50 ms, while a message posted right after the change is delivered
    // behind what the change queued: by then the footswitch has followed, without the timer.
    setOn (processor, "bypass", true);
    std::optional<bool> followedByNextTurn;
    juce::MessageManager::callAsync ([&] { followedByNextTurn = isOn (processor, "footswitch"); });
    EXPECT_TRUE (quorveltest::pumpMessagesUntil ([&] { return followedByNextTurn.has_value(); }, 2000));
    EXPECT_EQ (followedByNextTurn, std::optional<bool> (true));
    expectSwitches (true, true, false, 4);

    // 5, 6: with buffered bypass on, the footswitch is independent of the host's bypass.
    setOn (processor, "bufferedBypass", true);
    expectSwitches (true, true, true, 5);
    setOn (processor, "footswitch", false);
    expectSwitches (false, true, true, 6);
    quorveltest::pumpMessages (120);
    expectSwitches (false, true, true, 6);

    // 7: switching buffered bypass off sets the host's bypass to the footswitch.
    setOn (processor, "bufferedBypass", false);
    expectSwitches (false, false, false, 7);
}

TEST (ChorusQuorvelProcessor, RestoreOnMessageThreadLetsTheFootswitchWin)
{
    ChorusQuorvelProcessor source;
    setOn (source, "bufferedBypass", true);
    setOn (source, "footswitch", true);
    setOn (source, "bypass", false);
    setOn (source, "bufferedBypass", false);
    // Buffered bypass going off made the bypass follow the footswitch; undo that on another
    // thread so the saved block holds footswitch on, bypass off.
    std::thread ([&] { setOn (source, "bypass", false); }).join();
    const auto block = saveState (source);
    const auto savedText = juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
    ASSERT_TRUE (savedText.contains ("id=\"footswitch\" value=\"1")) << savedText;
    ASSERT_TRUE (savedText.contains ("id=\"bypass\" value=\"0")) << savedText;

    // Starting points the agreement can be in: both off, both on, and, with buffered bypass
    // on, either switch on alone. The block restores buffered bypass off in each case.
    const struct
    {
        bool footswitch, bypass, bufferedBypass;
    } starts[] = { { false, false, false }, { true, true, false }, { false, true, true }, { true, false, true } };

    for (const auto& start : starts)
    {
        ChorusQuorvelProcessor target;
        setOn (target, "bufferedBypass", start.bufferedBypass);
        setOn (target, "footswitch", start.footswitch);
        setOn (target, "bypass", start.bypass);
        const auto where = ::testing::Message() << "from footswitch " << start.footswitch << ", bypass " << start.bypass
                                                << ", buffered " << start.bufferedBypass;
        ASSERT_EQ (isOn (target, "footswitch"), start.footswitch) << where;
        ASSERT_EQ (isOn (target, "bypass"), start.bypass) << where;

        target.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_TRUE (isOn (target, "footswitch")) << where;
        EXPECT_TRUE (isOn (target, "bypass")) << where;
        EXPECT_FALSE (isOn (target, "bufferedBypass")) << where;
    }
}

// A host's change that lands on another thread while an agreement run is between reading the
// switches and recording them was never seen by that run: the next run must settle it as a
// move of that switch, never undo it as if it were already settled.
TEST (ChorusQuorvelProcessor, AChangeArrivingWhileTheAgreementRunsIsSettledAsAMove)
{
    const auto setOnAnotherThread = [] (ChorusQuorvelProcessor& processor, const char* id, bool on)
    {
        std::thread ([&] { setOn (processor, id, on); }).join();
    };

    const struct
    {
        const char* what;
        const char* pressedBefore;  // a switch the host turned on before the run, or none
        const char* changedId;      // what the host changes while the run is under way
        bool changedTo;
        bool footswitch, bypass;    // where the next run leaves the switches
    } rows[] = {
        { "the host presses the footswitch during a run at rest", nullptr, "footswitch", true, true, true },
        { "the host takes the footswitch back while the run makes the bypass follow it", "footswitch", "footswitch", false, false, false },
        { "the host's bypass moves during a run at rest", nullptr, "bypass", true, true, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        ChorusQuorvelProcessor processor;
        if (row.pressedBefore != nullptr)
            setOnAnotherThread (processor, row.pressedBefore, true);

        // The run is the timer's; the change comes from the host's thread right after it read.
        bool injected = false;
        processor.setAgreementReadHookForTesting ([&]
        {
            if (! std::exchange (injected, true))
                setOnAnotherThread (processor, row.changedId, row.changedTo);
        });
        processor.syncFootswitchAndBypass();
        ASSERT_TRUE (injected);

        processor.setAgreementReadHookForTesting (nullptr);
        processor.syncFootswitchAndBypass();
        EXPECT_EQ (isOn (processor, "footswitch"), row.footswitch);
        EXPECT_EQ (isOn (processor, "bypass"), row.bypass);

        // And it stays so.
        quorveltest::pumpMessages (120);
        EXPECT_EQ (isOn (processor, "footswitch"), row.footswitch);
        EXPECT_EQ (isOn (processor, "bypass"), row.bypass);
    }
}

// JUCE tells a parameter's listeners with that parameter's listener lock held, and a switch
// set from inside that call takes its own lock inside it. The agreement may do so only ever for
// the host's bypass: were it to set the footswitch inside a change of the bypass as well, a
// footswitch press and a bypass change would take the two locks in opposite orders.
TEST (ChorusQuorvelProcessor, OnlyTheBypassIsSetFromInsideAnotherSwitchsChange)
{
    struct NestingWatch final : juce::AudioProcessorParameter::Listener, juce::AudioProcessorListener
    {
        std::vector<int> beingTold; // the parameters whose change is being told, innermost last
        std::vector<std::pair<int, int>> nested; // (outer, inner) for each call inside another

        void parameterValueChanged (int index, float) override
        {
            noteCall (index);
            beingTold.push_back (index);
        }
        void parameterGestureChanged (int index, bool) override { noteCall (index); }
        void noteCall (int index)
        {
            if (! beingTold.empty())
                nested.emplace_back (beingTold.back(), index);
        }

        // The processor's listeners are told last, still under the parameter's lock.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
        {
            if (! beingTold.empty() && beingTold.back() == index)
                beingTold.pop_back();
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    };

    ChorusQuorvelProcessor processor;
    NestingWatch watch;
    // Added after the parameter tree's own listener, so told before it.
    for (const auto* id : { "footswitch", "bypass", "bufferedBypass" })
        parameter (processor, id).addListener (&watch);
    processor.addListener (&watch);
    const auto bypassIndex = parameter (processor, "bypass").getParameterIndex();

    setOn (processor, "footswitch", true);
    EXPECT_TRUE (isOn (processor, "bypass"));
    setOn (processor, "bypass", false);
    EXPECT_TRUE (quorveltest::pumpMessagesUntil ([&] { return ! isOn (processor, "footswitch"); }, 2000));
    setOn (processor, "bufferedBypass", true);
    setOn (processor, "footswitch", true);
    setOn (processor, "bufferedBypass", false);
    EXPECT_TRUE (isOn (processor, "bypass"));

    const auto block = makeStateBlock ("<PARAMETERS><PARAM id=\"bypass\" value=\"0\"/>"
                                       "<PARAM id=\"footswitch\" value=\"1\"/></PARAMETERS>");
    processor.setStateInformation (block.getData(), (int) block.getSize());
    quorveltest::pumpMessages (120);
    EXPECT_TRUE (isOn (processor, "footswitch") && isOn (processor, "bypass"));

    processor.removeListener (&watch);
    for (const auto* id : { "footswitch", "bypass", "bufferedBypass" })
        parameter (processor, id).removeListener (&watch);

    EXPECT_FALSE (watch.nested.empty()) << "the footswitch press sets the bypass inside its own change";
    for (const auto& [outer, inner] : watch.nested)
        EXPECT_EQ (inner, bypassIndex) << "parameter " << inner << " set inside the change of parameter " << outer;
}

// A value that is no number a parameter can hold returns that parameter to its default, as a
// child without a value does; the other parameters take what the block holds.
TEST (ChorusQuorvelProcessor, UnusableValuesInABlockReturnTheirParameterToTheDefault)
{
    const char* unusable[] = { "nan", "NaN", "-nan", "inf", "-inf", "1e999", "1e39", "1e99999999999", "-1e99999999999" };

    for (const auto* value : unusable)
    {
        SCOPED_TRACE (value);
        ChorusQuorvelProcessor processor;
        parameter (processor, "rate").setValueNotifyingHost (1.0f);
        parameter (processor, "depth").setValueNotifyingHost (1.0f);
        setOn (processor, "bufferedBypass", true);

        const juce::String v (value);
        const auto block = makeStateBlock ("<PARAMETERS><PARAM id=\"rate\" value=\"" + v + "\"/><PARAM id=\"depth\" value=\"" + v
                                           + "\"/><PARAM id=\"bufferedBypass\" value=\"" + v + "\"/>"
                                           "<PARAM id=\"calibrationLevel\" value=\"7\"/></PARAMETERS>");
        processor.setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_NEAR (plainValue (processor, "rate"), 0.975f, 1e-6f);
        EXPECT_NEAR (plainValue (processor, "depth"), 0.5f, 1e-6f);
        EXPECT_FALSE (isOn (processor, "bufferedBypass"));
        EXPECT_NEAR (plainValue (processor, "calibrationLevel"), 7.0f, 1e-6f);
        for (auto* p : processor.getParameters())
            EXPECT_TRUE (std::isfinite (p->getValue())) << p->getName (100);

        // The next save holds what this load took.
        const auto saved = saveState (processor);
        ChorusQuorvelProcessor again;
        again.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_TRUE (Snapshot::of (again) == Snapshot::of (processor));
    }
}

// A repeated attribute means the first one, on this load and on the next.
TEST (ChorusQuorvelProcessor, ARepeatedAttributeMeansTheSameOnEveryLoad)
{
    const auto block = makeStateBlock ("<PARAMETERS lastCalibratedDeviceName=\"A\" lastCalibratedDeviceName=\"B\">"
                                       "<PARAM id=\"calibrationLevel\" value=\"\" value=\"7\"/>"
                                       "<PARAM id=\"depth\" id=\"rate\" value=\"0.25\"/></PARAMETERS>");
    ChorusQuorvelProcessor first;
    first.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_NEAR (plainValue (first, "calibrationLevel"), 0.0f, 1e-6f);
    EXPECT_NEAR (plainValue (first, "depth"), 0.25f, 1e-6f);
    EXPECT_NEAR (plainValue (first, "rate"), 0.975f, 1e-6f);
    EXPECT_EQ (first.getLastCalibratedDeviceName(), "A");

    const auto saved = saveState (first);
    ChorusQuorvelProcessor second;
    second.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (Snapshot::of (second) == Snapshot::of (first));
    EXPECT_NEAR (plainValue (second, "calibrationLevel"), 0.0f, 1e-6f);
}

// The reported blocks change nothing, and return at once.
TEST (ChorusQuorvelProcessor, BlocksTheXmlReaderCannotTakeChangeNothing)
{
    const auto bytes = [] (std::initializer_list<int> values)
    {
        juce::MemoryBlock block;
        for (auto v : values)
            block.append (&v, 1);
        return block;
    };

    const struct { const char* what; juce::MemoryBlock block; } rows[] = {
        { "not UTF-8 after <P>", bytes ({ 0x56, 0x43, 0x32, 0x21, 0x04, 0, 0, 0, 0x3c, 0x50, 0x3e, 0xff, 0x00 }) },
        { "an instruction followed by text", makeStateBlock ("<E>re1io<?x8\"?>r") },
        { "the same inside the root", makeStateBlock ("<PARAMETERS><?x?>r<PARAM id=\"rate\" value=\"2.5\"/></PARAMETERS>") },
        { "a reference running into the end", makeStateBlock ("<PARAMETERS><PARAM id=\"rate\" value=\"2.5\"/>&#x") },
        { "entity definitions", makeStateBlock ("<!DOCTYPE PARAMETERS [<!ENTITY r \"2.5\">]><PARAMETERS><PARAM id=\"rate\" value=\"&r;\"/></PARAMETERS>") },
    };

    for (const auto& row : rows)
    {
        ChorusQuorvelProcessor processor;
        processor.setLastCalibratedDeviceName ("Old");
        const auto before = Snapshot::of (processor);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        processor.setStateInformation (row.block.getData(), (int) row.block.getSize());
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 250.0) << row.what;
        EXPECT_TRUE (Snapshot::of (processor) == before) << row.what;
    }
}

TEST (ChorusQuorvelProcessor, ADeviceNameIsCutToTheLongestItKeeps)
{
    ChorusQuorvelProcessor processor;
    processor.setLastCalibratedDeviceName (juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 1000));
    EXPECT_EQ (processor.getLastCalibratedDeviceName().length(), ChorusQuorvelProcessor::maxDeviceNameLength);

    const auto saved = saveState (processor);
    ChorusQuorvelProcessor again;
    again.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (again.getLastCalibratedDeviceName(), processor.getLastCalibratedDeviceName());
}

// A host may restore on any thread. The switches a restore ends with are the same on every
// one: the agreement is worked out from the block's values in its order, not left to whoever
// runs next.
TEST (ChorusQuorvelProcessor, ARestoreEndsWithTheSameSwitchesOnEveryThread)
{
    struct Switches
    {
        bool footswitch, bypass, bufferedBypass;
        bool operator== (const Switches& other) const
        {
            return footswitch == other.footswitch && bypass == other.bypass && bufferedBypass == other.bufferedBypass;
        }
    };

    const auto switchesOf = [] (ChorusQuorvelProcessor& processor)
    {
        return Switches { isOn (processor, "footswitch"), isOn (processor, "bypass"), isOn (processor, "bufferedBypass") };
    };

    struct Row
    {
        const char* what;
        Switches start;
        const char* children;
        Switches end;
    };

    const Row rows[] = {
        { "the footswitch on, a block with the bypass off and the footswitch on", { true, true, false },
          "<PARAM id=\"bypass\" value=\"0\"/><PARAM id=\"footswitch\" value=\"1\"/>", { true, true, false } },
        { "all off, a block with buffered bypass on first", { false, false, false },
          "<PARAM id=\"bufferedBypass\" value=\"1\"/><PARAM id=\"bypass\" value=\"0\"/><PARAM id=\"footswitch\" value=\"1\"/>",
          { true, false, true } },
        { "the switches apart under buffered bypass, a block turning it off", { true, false, true },
          "<PARAM id=\"bufferedBypass\" value=\"0\"/>", { true, true, false } },
        { "the bypass alone moves", { false, false, false }, "<PARAM id=\"bypass\" value=\"1\"/>", { true, true, false } },
        // What the plug-in saves at rest loads as it stands, in the order a partial restore left.
        { "all off, a saved block with the footswitch alone on under buffered bypass", { false, false, false },
          "<PARAM id=\"footswitch\" value=\"1\"/><PARAM id=\"bypass\" value=\"0\"/><PARAM id=\"bufferedBypass\" value=\"1\"/>",
          { true, false, true } },
        { "all off, a saved block with the bypass alone on under buffered bypass", { false, false, false },
          "<PARAM id=\"footswitch\" value=\"0\"/><PARAM id=\"bypass\" value=\"1\"/><PARAM id=\"bufferedBypass\" value=\"1\"/>",
          { false, true, true } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto block = makeStateBlock (juce::String ("<PARAMETERS>") + row.children + "</PARAMETERS>");

        const auto restore = [&] (bool fromAnotherThread)
        {
            auto processor = std::make_unique<ChorusQuorvelProcessor>();
            setOn (*processor, "bufferedBypass", row.start.bufferedBypass);
            setOn (*processor, "footswitch", row.start.footswitch);
            setOn (*processor, "bypass", row.start.bypass);
            quorveltest::pumpMessages (120);
            EXPECT_TRUE (switchesOf (*processor) == row.start);

            if (fromAnotherThread)
                std::thread ([&] { processor->setStateInformation (block.getData(), (int) block.getSize()); }).join();
            else
                processor->setStateInformation (block.getData(), (int) block.getSize());

            // Long enough for the 50 ms timer to have run a few times.
            quorveltest::pumpMessages (200);
            return switchesOf (*processor);
        };

        const auto onMessageThread = restore (false);
        const auto onAnotherThread = restore (true);
        EXPECT_TRUE (onMessageThread == row.end);
        EXPECT_TRUE (onAnotherThread == row.end);
    }
}

// A block as this plug-in writes it loads to exactly the values it holds, on a processor
// whose values differ and on one that already holds them, and saves back byte for byte.
TEST (ChorusQuorvelProcessor, ABlockThisPlugInSavedLoadsExactlyAndSavesTheSame)
{
    const juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS lastCalibratedDeviceName=\"Focusrite Scarlett 2i2 &amp; co\">"
                             "<PARAM id=\"bufferedBypass\" value=\"1.0\"/><PARAM id=\"bypass\" value=\"0.0\"/>"
                             "<PARAM id=\"calibrationLevel\" value=\"15.60000228881836\"/><PARAM id=\"calibrationSource\" value=\"1.0\"/>"
                             "<PARAM id=\"depth\" value=\"0.25\"/><PARAM id=\"footswitch\" value=\"1.0\"/>"
                             "<PARAM id=\"rate\" value=\"1.634999990463257\"/></PARAMETERS>");
    const auto block = makeStateBlock (text);

    ChorusQuorvelProcessor processor;
    for (int load = 0; load < 2; ++load)
    {
        SCOPED_TRACE (load);
        processor.setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_EQ (plainValue (processor, "rate"), (float) 1.634999990463257);
        EXPECT_EQ (plainValue (processor, "depth"), 0.25f);
        EXPECT_EQ (plainValue (processor, "calibrationLevel"), (float) 15.60000228881836);
        EXPECT_EQ (plainValue (processor, "calibrationSource"), 1.0f);
        EXPECT_TRUE (isOn (processor, "bufferedBypass") && isOn (processor, "footswitch") && ! isOn (processor, "bypass"));
        EXPECT_EQ (processor.getLastCalibratedDeviceName(), "Focusrite Scarlett 2i2 & co");

        const auto saved = saveState (processor);
        EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, (int) saved.getSize() - 9), text);
    }
}
