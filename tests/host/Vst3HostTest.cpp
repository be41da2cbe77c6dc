// Quorvel.vst3 as a DAW sees it: loaded from the built bundle through JUCE's own VST3 hosting
// and driven only through the format.

#include "support/StateBlockCases.h"
#include "support/SwitchStates.h"
#include "support/Vst3MemoryStream.h"
#include "support/TestSupport.h"
#include "tools/PluginHost.h"

#include <gtest/gtest.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wunused-parameter")
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/base/ibstream.h>
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/vst/ivstaudioprocessor.h>
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/vst/ivstcomponent.h>
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/vst/ivstparameterchanges.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <array>
#include <atomic>
#include <thread>

namespace
{
juce::File bundle()
{
    return quorveltools::vst3BundleOf (juce::File (QUORVEL_VST3_BINARY));
}

std::unique_ptr<juce::AudioPluginInstance> load (juce::PluginDescription* description = nullptr)
{
    juce::String error;
    auto instance = quorveltools::loadVst3 (bundle(), 48000.0, 512, error, description);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

std::vector<float> valuesOf (juce::AudioPluginInstance& instance)
{
    std::vector<float> values;
    for (auto* p : instance.getParameters())
        values.push_back (p->getValue());
    return values;
}

juce::StringArray textsOf (juce::AudioPluginInstance& instance)
{
    juce::StringArray texts;
    for (auto* p : instance.getParameters())
        texts.add (p->getCurrentValueAsText());
    return texts;
}

Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& instance)
{
    struct Visitor final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override
        {
            component = static_cast<Steinberg::Vst::IComponent*> (client.getIComponentPtr());
        }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    instance.getExtensions (visitor);
    return visitor.component;
}

Steinberg::Vst::ParamID vst3IdOf (juce::AudioProcessorParameter& parameter)
{
    auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter);
    return hosted != nullptr ? (Steinberg::Vst::ParamID) hosted->getParameterID().getLargeIntValue() : 0;
}

// The host's side of a process call's parameter changes, kept on the stack.
template <typename Interface>
struct HostObject : Interface
{
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (iid, Interface::iid) || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid))
        {
            *object = this;
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

struct ValueQueue final : HostObject<Steinberg::Vst::IParamValueQueue>
{
    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return 1; }

    Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& offset, Steinberg::Vst::ParamValue& v) override
    {
        if (index != 0)
            return Steinberg::kResultFalse;
        offset = 0;
        v = value;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32, Steinberg::Vst::ParamValue v, Steinberg::int32& index) override
    {
        value = v;
        index = 0;
        return Steinberg::kResultOk;
    }

    Steinberg::Vst::ParamID id = 0;
    Steinberg::Vst::ParamValue value = 0.0;
};

struct ParameterChanges final : HostObject<Steinberg::Vst::IParameterChanges>
{
    Steinberg::int32 PLUGIN_API getParameterCount() override { return count; }

    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override
    {
        return index >= 0 && index < count ? &queues[(std::size_t) index] : nullptr;
    }

    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID& id, Steinberg::int32& index) override
    {
        for (index = 0; index < count; ++index)
            if (queues[(std::size_t) index].id == id)
                return &queues[(std::size_t) index];
        if (count == (Steinberg::int32) queues.size())
            return nullptr;
        queues[(std::size_t) count].id = id;
        return &queues[(std::size_t) count++];
    }

    bool contains (Steinberg::Vst::ParamID id) const
    {
        return std::any_of (queues.begin(), queues.begin() + count, [id] (const ValueQueue& q) { return q.id == id; });
    }

    std::array<ValueQueue, 16> queues;
    Steinberg::int32 count = 0;
};

struct ReportedChanges final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        if (index >= 0 && index < (int) counts.size())
            ++counts[(std::size_t) index];
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        if (index >= 0 && index < (int) gestureEnds.size())
            ++gestureEnds[(std::size_t) index];
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    // Atomic: the plug-in tells its changes from its own message thread.
    std::array<std::atomic<int>, 8> counts {}, gestureEnds {};
};

quorveltest::StateBytes componentState (Steinberg::Vst::IComponent& component)
{
    quorveltest::Vst3MemoryStream stream;
    EXPECT_EQ (component.getState (&stream), Steinberg::kResultOk);
    return stream.bytes;
}

Steinberg::tresult setComponentState (Steinberg::Vst::IComponent& component, const quorveltest::StateBytes& bytes)
{
    quorveltest::Vst3MemoryStream stream (bytes);
    return component.setState (&stream);
}

/** The processor's XML in a component state: JUCE's VST3 trailer is 31 bytes. */
std::unique_ptr<juce::XmlElement> xmlOfComponentState (const quorveltest::StateBytes& bytes)
{
    return bytes.size() > 31 ? juce::AudioProcessor::getXmlFromBinary (bytes.data(), (int) bytes.size() - 31) : nullptr;
}
} // namespace

TEST (Vst3Host, IdentityAsTheHostListsIt)
{
    juce::PluginDescription description;
    auto instance = load (&description);
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (description.name, "Quorvel");
    EXPECT_EQ (description.manufacturerName, "Halvane Studio LLC");
    EXPECT_EQ (description.version, "1.0.9");
    EXPECT_EQ (description.category, "Fx|Modulation");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (instance->getName(), "Quorvel");
}

TEST (Vst3Host, SevenParametersWithTheirTexts)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    const struct
    {
        const char* name;
        const char* defaultText;
        float probe; // a normalised value and the text it must show
        const char* probeText;
    } rows[] = {
        { "Rate", "0.975", 1.0f, "3.000" },
        { "Depth", "0.500", 0.25f, "0.250" },
        { "Footswitch", "EFFECT", 1.0f, "NORMAL" },
        { "Bypass", "Off", 1.0f, "On" },
        { "Buffered Bypass", "Off", 1.0f, "On" },
        { "Calibration Source", "Line", 1.0f, "DI" },
        { "Calibration Level", "12.2", 0.0f, "-20.0" },
    };

    const auto& parameters = instance->getParameters();
    ASSERT_GE (parameters.size(), 7);
    for (int i = 0; i < 7; ++i)
    {
        auto* p = parameters[i];
        EXPECT_EQ (p->getName (100), rows[i].name) << i;
        EXPECT_EQ (p->getCurrentValueAsText(), rows[i].defaultText) << rows[i].name;
        EXPECT_EQ (p->getText (rows[i].probe, 100), rows[i].probeText) << rows[i].name;
    }

    // The plug-in names "Bypass" as its bypass control, so the host adds none of its own.
    EXPECT_EQ (parameters.size(), 7);
    ASSERT_NE (instance->getBypassParameter(), nullptr);
    EXPECT_EQ (instance->getBypassParameter()->getName (100), "Bypass");
}

TEST (Vst3Host, LatencyBeforeAndAfterPreparation)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    // JUCE's host wrapper only asks at preparation; a host asks the component directly.
    auto* component = componentOf (*instance);
    ASSERT_NE (component, nullptr);
    Steinberg::Vst::IAudioProcessor* audioProcessor = nullptr;
    ASSERT_EQ (component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, (void**) &audioProcessor), Steinberg::kResultOk);
    EXPECT_EQ (audioProcessor->getLatencySamples(), 21u);

    instance->prepareToPlay (48000.0, 512);
    EXPECT_EQ (audioProcessor->getLatencySamples(), 21u);
    audioProcessor->release();

    // At 48 kHz the figure does not move, so no restart request follows to change what the
    // host read as it prepared; a moment of the message loop gives one the chance to.
    quorveltest::pumpMessages (100);
    EXPECT_EQ (instance->getLatencySamples(), 21);
    instance->releaseResources();
}

TEST (Vst3Host, BusLayoutsOfferedByTheHost)
{
    const struct
    {
        int inputs, outputs;
        bool supported;
    } rows[] = {
        { 1, 1, true }, { 1, 2, true }, { 2, 2, true }, { 2, 1, false }, { 2, 6, false }, { 6, 6, false },
    };

    auto instance = load();
    ASSERT_NE (instance, nullptr);
    for (const auto& row : rows)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (row.inputs));
        layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (row.outputs));
        EXPECT_EQ (instance->checkBusesLayoutSupported (layout), row.supported) << row.inputs << " -> " << row.outputs;
    }
}

TEST (Vst3Host, StateSavedByOneInstanceRestoresInAnother)
{
    auto source = load();
    ASSERT_NE (source, nullptr);
    quorveltools::parameterNamed (*source, "Rate")->setValueNotifyingHost (0.8f);
    quorveltools::parameterNamed (*source, "Depth")->setValueNotifyingHost (0.2f);
    quorveltools::parameterNamed (*source, "Calibration Source")->setValueNotifyingHost (1.0f);
    quorveltools::parameterNamed (*source, "Calibration Level")->setValueNotifyingHost (0.75f);
    quorveltools::parameterNamed (*source, "Buffered Bypass")->setValueNotifyingHost (1.0f);
    quorveltest::pumpMessages (100);

    juce::MemoryBlock state;
    source->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto target = load();
    ASSERT_NE (target, nullptr);
    target->setStateInformation (state.getData(), (int) state.getSize());

    // The plug-in snaps values to each parameter's interval, so compare what the host shows,
    // once the host shows it.
    const auto& expected = source->getParameters();
    const auto& restored = target->getParameters();
    ASSERT_EQ (expected.size(), restored.size());
    EXPECT_TRUE (quorveltest::pumpMessagesUntil ([&] { return textsOf (*target) == textsOf (*source); }, 10000));
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (restored[i]->getCurrentValueAsText(), expected[i]->getCurrentValueAsText()) << expected[i]->getName (100);
    EXPECT_EQ (quorveltools::parameterNamed (*target, "Calibration Level")->getCurrentValueAsText(), "25.0");
}

TEST (Vst3Host, CorruptStateChangesNothing)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    quorveltools::parameterNamed (*instance, "Depth")->setValueNotifyingHost (0.3f);
    quorveltest::pumpMessages (50);
    const auto before = valuesOf (*instance);

    juce::MemoryBlock good;
    instance->getStateInformation (good);

    // Garbage, a truncated copy of a good state, and a good state with its bytes scrambled.
    juce::MemoryBlock garbage;
    for (int i = 0; i < 300; ++i)
        garbage.append ("\x13\x37\xff\x00", 4);
    juce::MemoryBlock truncated (good.getData(), good.getSize() / 3);
    juce::MemoryBlock scrambled (good);
    for (size_t i = 0; i < scrambled.getSize(); i += 7)
        static_cast<char*> (scrambled.getData())[i] ^= 0x5a;

    for (auto* block : { &garbage, &truncated, &scrambled })
    {
        instance->setStateInformation (block->getData(), (int) block->getSize());
        quorveltest::pumpMessages (20);
        EXPECT_EQ (valuesOf (*instance), before);
    }
}

// Each block as a DAW hands it over when it opens a session: through IComponent::setState with
// a sizeable stream. None may crash or read past the block; each is refused, leaving the state
// as it was to the byte, or loads finite values that save and load again to the same state.
TEST (Vst3Host, StateBlocksLoadWholeOrNotAtAll)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    auto* component = componentOf (*instance);
    ASSERT_NE (component, nullptr);

    for (const auto& c : quorveltest::stateBlockCases())
    {
        SCOPED_TRACE (c.what);
        ASSERT_EQ (setComponentState (*component, quorveltest::stateBeforeEachCase()), Steinberg::kResultTrue);
        const auto before = componentState (*component);
        ASSERT_NEAR (quorveltest::rateInState (*xmlOfComponentState (before)), 2.0, 1e-6);

        const auto peakBefore = quorveltest::peakResidentBytes();
        setComponentState (*component, c.bytes);
        EXPECT_LT (quorveltest::peakResidentBytes() - peakBefore, quorveltest::stateLoadMemoryBound);
        const auto after = componentState (*component);

        if (! c.loads)
        {
            EXPECT_EQ (after, before);
            continue;
        }

        const auto xml = xmlOfComponentState (after);
        ASSERT_NE (xml, nullptr);
        EXPECT_NE (after, before);
        EXPECT_TRUE (quorveltest::allParameterValuesFinite (*xml));
        EXPECT_NEAR (quorveltest::rateInState (*xml), c.rate, 1e-6);

        ASSERT_EQ (setComponentState (*component, after), Steinberg::kResultTrue);
        EXPECT_EQ (componentState (*component), after);
    }
}

TEST (Vst3Host, AnEditorCreatedAndDeletedUnseenAsksNoFirstRunQuestion)
{
    // What a validator does: create the plug-in's view to see that there is one, maybe wait a
    // moment, and delete it without ever attaching it to a window.
    if (! quorveltest::hasDisplay())
        GTEST_SKIP() << "the hosted editor needs a display";

    const auto marker = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                            .getChildFile ("Quorvel/first_run.json");
    marker.deleteFile();

    auto instance = load();
    ASSERT_NE (instance, nullptr);
    for (const int waitMs : { 0, 300 })
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditor());
        ASSERT_NE (editor, nullptr);
        quorveltest::pumpMessages (waitMs);
        editor.reset();
    }
    quorveltest::pumpMessages (300);

    EXPECT_FALSE (marker.exists());
    EXPECT_TRUE (quorveltest::openAlertWindows().empty());
}

TEST (Vst3Host, AutomationIsNotSentBackButThePlugInsAnswerIs)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);
    auto* footswitch = quorveltools::parameterNamed (*instance, "Footswitch");
    auto* bypass = quorveltools::parameterNamed (*instance, "Bypass");
    ASSERT_TRUE (footswitch != nullptr && bypass != nullptr);

    ReportedChanges reported;
    instance->addListener (&reported);

    auto* component = componentOf (*instance);
    ASSERT_NE (component, nullptr);
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    ASSERT_EQ (component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, (void**) &processor), Steinberg::kResultOk);

    // One block on a host's audio thread carrying the footswitch in its parameter changes.
    std::array<std::vector<float>, 2> channels { std::vector<float> (512, 0.1f), std::vector<float> (512, 0.1f) };
    std::array<float*, 2> pointers { channels[0].data(), channels[1].data() };
    Steinberg::Vst::AudioBusBuffers input {}, output {};
    input.numChannels = output.numChannels = 2;
    input.channelBuffers32 = output.channelBuffers32 = pointers.data();

    ParameterChanges in, out;
    Steinberg::int32 index = 0;
    in.addParameterData (vst3IdOf (*footswitch), index)->addPoint (0, 1.0, index);

    Steinberg::Vst::ProcessData data;
    data.processMode = Steinberg::Vst::kRealtime;
    data.symbolicSampleSize = Steinberg::Vst::kSample32;
    data.numSamples = 512;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    data.inputParameterChanges = &in;
    data.outputParameterChanges = &out;

    Steinberg::tresult result = Steinberg::kResultFalse;
    std::thread audioThread ([&] { result = processor->process (data); });
    audioThread.join();
    processor->release();

    // The host's own change does not come back as one the plug-in made...
    EXPECT_EQ (result, Steinberg::kResultOk);
    EXPECT_FALSE (out.contains (vst3IdOf (*footswitch)));

    // ...while the footswitch agreement moving Bypass is the plug-in's change and reaches it.
    EXPECT_TRUE (quorveltest::pumpMessagesUntil ([&] { return reported.counts[(std::size_t) bypass->getParameterIndex()] > 0; }, 10000));
    EXPECT_EQ (bypass->getValue(), 1.0f);
    EXPECT_EQ (reported.counts[(std::size_t) footswitch->getParameterIndex()].load(), 0);

    // The plug-in tells the host from its own thread, and the host walks its listeners there:
    // the listener goes only once the plug-in's gesture has ended and nothing more is coming.
    EXPECT_TRUE (quorveltest::pumpMessagesUntil ([&] { return reported.gestureEnds[(std::size_t) bypass->getParameterIndex()] > 0; }, 10000));
    instance->removeListener (&reported);
    instance->releaseResources();
}

//==============================================================================
namespace
{
quorveltest::Switches switchesOf (Steinberg::Vst::IComponent& component)
{
    const auto xml = xmlOfComponentState (componentState (component));
    return xml != nullptr ? quorveltest::switchesInState (*xml) : quorveltest::Switches {};
}

/** An instance as a DAW creates one on a track: from what its one scan of the bundle found. */
std::unique_ptr<juce::AudioPluginInstance> loadAsScanned()
{
    static const auto scanned = []
    {
        juce::PluginDescription description;
        load (&description);
        return description;
    }();

    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (scanned, 48000.0, 512, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

/** A DAW's track with the plug-in on it, its switches changed as a user changes them. */
struct Vst3Track
{
    std::unique_ptr<juce::AudioPluginInstance> instance = loadAsScanned();
    Steinberg::Vst::IComponent* component = instance != nullptr ? componentOf (*instance) : nullptr;

    bool isLoaded() const { return component != nullptr; }

    /** Each change through the host's parameter, waiting until the plug-in has settled it. */
    bool change (const std::vector<quorveltest::SwitchStep>& steps)
    {
        for (const auto& step : steps)
        {
            quorveltools::parameterNamed (*instance, step.parameterName)->setValueNotifyingHost (step.on ? 1.0f : 0.0f);
            if (! quorveltest::pumpMessagesUntil ([&] { return switchesOf (*component) == step.settled; }, 10000))
                return false;
        }
        return true;
    }
};

/** The project as the plug-in saves it with its switches at `switches`, its parameters listed
    in `order`. */
quorveltest::StateBytes savedProject (quorveltest::Switches switches, quorveltest::SavedOrder order)
{
    Vst3Track track;
    EXPECT_TRUE (track.isLoaded());
    if (! track.isLoaded())
        return {};
    if (order == quorveltest::SavedOrder::afterPartialRestore)
        EXPECT_EQ (setComponentState (*track.component, quorveltest::stateBlockOfText (quorveltest::rateOnlyStateText())),
                   Steinberg::kResultTrue);
    EXPECT_TRUE (track.change (quorveltest::stepsFromFresh (switches)));

    auto block = componentState (*track.component);
    const auto xml = xmlOfComponentState (block);
    EXPECT_TRUE (xml != nullptr && quorveltest::switchesInState (*xml) == switches && quorveltest::savedOrderOf (*xml) == order);
    return block;
}
} // namespace

// A saved state is a finished state: a project reopens with the switches it was saved with,
// whatever order the plug-in listed them in and whatever the instance that loads it held.
TEST (Vst3Host, ASavedProjectReopensWithTheSwitchesItWasSavedWith)
{
    for (const auto order : { quorveltest::SavedOrder::freshTree, quorveltest::SavedOrder::afterPartialRestore })
    {
        for (const auto& saved : quorveltest::switchesAtRest())
        {
            SCOPED_TRACE ("saved with " + saved.text() + ", in " + quorveltest::nameOf (order));
            const auto block = savedProject (saved, order);
            ASSERT_FALSE (block.empty());

            // One instance per state it can be in when the project opens; all load at once.
            std::vector<std::unique_ptr<Vst3Track>> tracks;
            for (const auto& start : quorveltest::switchesAtRest())
            {
                tracks.push_back (std::make_unique<Vst3Track>());
                ASSERT_TRUE (tracks.back()->isLoaded());
                ASSERT_TRUE (tracks.back()->change (quorveltest::stepsFromFresh (start))) << start.text();
            }
            for (auto& track : tracks)
                ASSERT_EQ (setComponentState (*track->component, block), Steinberg::kResultTrue);

            // Long enough for the plug-in's 50 ms timer to have run a few times.
            quorveltest::pumpMessages (150);
            for (std::size_t i = 0; i < tracks.size(); ++i)
            {
                SCOPED_TRACE ("loaded into an instance at " + quorveltest::switchesAtRest()[i].text());
                EXPECT_EQ (switchesOf (*tracks[i]->component).text(), saved.text());
                EXPECT_EQ (componentState (*tracks[i]->component), block);
            }
        }
    }
}

// A session opened once from a hand-made state that named only the rate, then buffered bypass
// on and the footswitch pressed, then saved: it reopens with the footswitch still pressed.
TEST (Vst3Host, APartlyRestoredProjectReopensWithTheFootswitchAsPressed)
{
    Vst3Track session;
    ASSERT_TRUE (session.isLoaded());
    ASSERT_EQ (setComponentState (*session.component, quorveltest::stateBlockOfText (quorveltest::rateOnlyStateText())),
               Steinberg::kResultTrue);
    ASSERT_TRUE (session.change ({ { "Buffered Bypass", true, { false, false, true } },
                                   { "Footswitch", true, { true, false, true } } }));
    const auto block = componentState (*session.component);

    Vst3Track reopened;
    ASSERT_TRUE (reopened.isLoaded());
    ASSERT_EQ (setComponentState (*reopened.component, block), Steinberg::kResultTrue);
    quorveltest::pumpMessages (150);
    EXPECT_EQ (switchesOf (*reopened.component).text(), (quorveltest::Switches { true, false, true }).text());
}
