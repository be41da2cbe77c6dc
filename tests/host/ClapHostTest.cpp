// Quorvel.clap loaded with dlopen and driven only through `clap_entry`, the way a CLAP host
// drives it: a small host record with its own extensions, memory streams, event lists and
// audio buffers. Where the plug-in's sound matters, the VST3 build of the same program, hosted
// through JUCE, is the reference, so these tests hold whatever the signal chain does.

#include "support/ClapTestHost.h"
#include "support/StateBlockCases.h"
#include "support/SwitchStates.h"
#include "support/TestSupport.h"
#include "tools/PluginHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace chorusquorvel::clap;

namespace
{
using quorveltest::ClapModule;
using quorveltest::ClapTestHost;
using quorveltest::ClapTestInstance;

constexpr auto pluginId = ClapTestInstance::pluginId;

//==============================================================================
// Event lists and streams over memory.
struct InputEvents
{
    InputEvents()
    {
        list.ctx = this;
        list.size = [] (const clap_input_events_t* l) { return (uint32_t) static_cast<InputEvents*> (l->ctx)->events.size(); };
        list.get = [] (const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
            auto& events = static_cast<InputEvents*> (l->ctx)->events;
            return i < events.size() ? &events[i].header : nullptr;
        };
    }

    void addValue (clap_id id, double value, uint32_t time = 0)
    {
        clap_event_param_value_t e {};
        e.header = { (uint32_t) sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        e.param_id = id;
        e.note_id = -1;
        e.port_index = e.channel = e.key = -1;
        e.value = value;
        events.push_back (e);
    }

    clap_input_events_t list {};
    std::vector<clap_event_param_value_t> events;
};

struct OutputEvents
{
    OutputEvents()
    {
        list.ctx = this;
        list.try_push = [] (const clap_output_events_t* l, const clap_event_header_t* e) {
            auto* bytes = reinterpret_cast<const uint8_t*> (e);
            static_cast<OutputEvents*> (l->ctx)->events.emplace_back (bytes, bytes + e->size);
            return true;
        };
    }

    const clap_event_header_t& header (std::size_t i) const { return *reinterpret_cast<const clap_event_header_t*> (events[i].data()); }

    clap_id paramIdOf (std::size_t i) const
    {
        return header (i).type == CLAP_EVENT_PARAM_VALUE
                   ? reinterpret_cast<const clap_event_param_value_t*> (events[i].data())->param_id
                   : reinterpret_cast<const clap_event_param_gesture_t*> (events[i].data())->param_id;
    }

    clap_output_events_t list {};
    std::vector<std::vector<uint8_t>> events;
};

// Takes at most `chunk` bytes per call, as a host writing to a pipe or a file might.
struct MemoryOutputStream
{
    explicit MemoryOutputStream (std::size_t chunkSize = 7) : chunk (chunkSize)
    {
        stream.ctx = this;
        stream.write = [] (const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t {
            auto& self = *static_cast<MemoryOutputStream*> (s->ctx);
            const auto n = std::min<uint64_t> (size, self.chunk);
            auto* bytes = static_cast<const uint8_t*> (data);
            self.bytes.insert (self.bytes.end(), bytes, bytes + n);
            return (int64_t) n;
        };
    }

    std::size_t chunk;
    clap_ostream_t stream {};
    std::vector<uint8_t> bytes;
};

// Gives at most `chunk` bytes per call; can fail with -1 instead of ending.
struct MemoryInputStream
{
    explicit MemoryInputStream (std::vector<uint8_t> content, std::size_t chunkSize = 5, bool failAtEnd = false)
        : bytes (std::move (content)), chunk (chunkSize), fail (failAtEnd)
    {
        stream.ctx = this;
        stream.read = [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
            auto& self = *static_cast<MemoryInputStream*> (s->ctx);
            if (self.position == self.bytes.size())
                return self.fail ? -1 : 0;
            const auto n = std::min<uint64_t> ({ size, (uint64_t) self.chunk, (uint64_t) (self.bytes.size() - self.position) });
            std::memcpy (buffer, self.bytes.data() + self.position, (std::size_t) n);
            self.position += (std::size_t) n;
            return (int64_t) n;
        };
    }

    std::vector<uint8_t> bytes;
    std::size_t chunk;
    bool fail;
    std::size_t position = 0;
    clap_istream_t stream {};
};

// A state block shown as text, so that a failing comparison shows the XML that differs.
std::string asText (const std::vector<uint8_t>& block)
{
    std::string text;
    for (auto byte : block)
        text += (byte >= 32 && byte < 127) ? (char) byte : '.';
    return text;
}

std::vector<uint8_t> saveState (ClapTestInstance& instance)
{
    MemoryOutputStream out;
    EXPECT_TRUE (instance.state->save (instance.plugin, &out.stream));
    return out.bytes;
}

bool loadState (ClapTestInstance& instance, std::vector<uint8_t> bytes, bool failAtEnd = false)
{
    MemoryInputStream in (std::move (bytes), 5, failAtEnd);
    return instance.state->load (instance.plugin, &in.stream);
}

void setThroughFlush (ClapTestInstance& instance, const std::vector<std::pair<clap_id, double>>& values)
{
    InputEvents in;
    for (auto& [id, v] : values)
        in.addValue (id, v);
    OutputEvents out;
    instance.params->flush (instance.plugin, &in.list, &out.list);
}

//==============================================================================
// Audio through the plug-in in host-sized blocks; each channel a vector.
using Channels = std::vector<std::vector<float>>;

Channels testSignal (int channels, int length, double rate)
{
    Channels signal ((std::size_t) channels, std::vector<float> ((std::size_t) length));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            signal[(std::size_t) c][(std::size_t) i] = 0.5f * (float) std::sin (2.0 * M_PI * (220.0 * (c + 1)) * i / rate);
    return signal;
}

Channels processClap (ClapTestInstance& instance, const Channels& input, int outputChannels, int blockSize, bool inPlace)
{
    const auto length = (int) input[0].size();
    Channels in = input;
    Channels separateOut ((std::size_t) outputChannels, std::vector<float> ((std::size_t) length, 99.0f));
    Channels result ((std::size_t) outputChannels, std::vector<float> ((std::size_t) length));

    for (int start = 0; start < length; start += blockSize)
    {
        const auto n = std::min (blockSize, length - start);
        std::vector<float*> inPointers, outPointers;
        for (auto& c : in)
            inPointers.push_back (c.data() + start);
        for (int c = 0; c < outputChannels; ++c)
            outPointers.push_back (inPlace && c < (int) in.size() ? in[(std::size_t) c].data() + start
                                                                  : separateOut[(std::size_t) c].data() + start);

        clap_audio_buffer_t inputBuffer { inPointers.data(), nullptr, (uint32_t) inPointers.size(), 0, 0 };
        clap_audio_buffer_t outputBuffer { outPointers.data(), nullptr, (uint32_t) outPointers.size(), 0, 0 };
        InputEvents events;
        OutputEvents outEvents;
        clap_process_t process {};
        process.steady_time = start;
        process.frames_count = (uint32_t) n;
        process.audio_inputs = &inputBuffer;
        process.audio_outputs = &outputBuffer;
        process.audio_inputs_count = 1;
        process.audio_outputs_count = 1;
        process.in_events = &events.list;
        process.out_events = &outEvents.list;
        EXPECT_EQ (instance.plugin->process (instance.plugin, &process), CLAP_PROCESS_CONTINUE);

        for (int c = 0; c < outputChannels; ++c)
            std::copy (outPointers[(std::size_t) c], outPointers[(std::size_t) c] + n, result[(std::size_t) c].begin() + start);
    }
    return result;
}

//==============================================================================
// The VST3 build, hosted through JUCE, as the reference.
std::unique_ptr<juce::AudioPluginInstance> loadVst3 (double rate, int blockSize)
{
    juce::String error;
    auto instance = quorveltools::loadVst3 (quorveltools::vst3BundleOf (juce::File (QUORVEL_VST3_BINARY)), rate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

// The latency the VST3 build reports to a host at this rate. JUCE's host wrapper reads it as it
// prepares, just before the activation in which the plug-in works it out; the new figure
// follows as a restart request from the plug-in's own message thread, whenever that thread
// gets to run. A second preparation at the same rate reads the settled figure at once.
int vst3Latency (double rate, int blockSize)
{
    auto vst3 = loadVst3 (rate, blockSize);
    if (vst3 == nullptr)
        return -1;
    vst3->prepareToPlay (rate, blockSize);
    vst3->releaseResources();
    vst3->prepareToPlay (rate, blockSize);
    return vst3->getLatencySamples();
}

Channels processVst3 (const Channels& input, int inputChannels, int outputChannels, double rate, int blockSize)
{
    auto vst3 = loadVst3 (rate, blockSize);
    if (vst3 == nullptr || ! quorveltools::setLayout (*vst3, inputChannels, outputChannels))
        return {};

    vst3->prepareToPlay (rate, blockSize);
    const auto length = (int) input[0].size();
    juce::AudioBuffer<float> buffer (std::max (inputChannels, outputChannels), length);
    buffer.clear();
    for (int c = 0; c < inputChannels; ++c)
        buffer.copyFrom (c, 0, input[(std::size_t) c].data(), length);
    quorveltools::renderInBlocks (*vst3, buffer, blockSize);
    vst3->releaseResources();

    Channels result ((std::size_t) outputChannels);
    for (int c = 0; c < outputChannels; ++c)
        result[(std::size_t) c].assign (buffer.getReadPointer (c), buffer.getReadPointer (c) + length);
    return result;
}

// The processor's own state block, as JUCE's VST3 client hands it to a VST3 host: JUCE's VST3
// hosting wraps it, base64, as the "IComponent" child of a "VST3PluginState" element.
std::vector<uint8_t> vst3ComponentState (juce::AudioPluginInstance& vst3)
{
    juce::MemoryBlock container;
    vst3.getStateInformation (container);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (container.getData(), (int) container.getSize());
    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return {};

    juce::MemoryBlock block;
    block.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText());
    auto* bytes = static_cast<const uint8_t*> (block.getData());
    return { bytes, bytes + block.getSize() };
}

void setVst3ComponentState (juce::AudioPluginInstance& vst3, const std::vector<uint8_t>& block)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (block.data(), block.size()).toBase64Encoding());
    juce::MemoryBlock container;
    juce::AudioProcessor::copyXmlToBinary (state, container);
    vst3.setStateInformation (container.getData(), (int) container.getSize());
}

// The first-run marker the plug-in writes for this process's user (HOME is the test's own).
juce::File firstRunMarker()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Quorvel/first_run.json");
}

class ClapHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (ClapModule::get().handle, nullptr) << dlerror();
        ASSERT_NE (ClapModule::get().entry, nullptr);
        ASSERT_NE (ClapModule::get().factory, nullptr);
    }
};
} // namespace

//==============================================================================
TEST_F (ClapHostTest, EntryReportsVersionAndAnswersOnlyThePluginFactory)
{
    const auto& entry = *ClapModule::get().entry;
    EXPECT_EQ (entry.clap_version.major, 1u);
    EXPECT_EQ (entry.clap_version.minor, 2u);
    EXPECT_EQ (entry.clap_version.revision, 7u);

    for (const char* path : { "", "/nowhere/at/all", QUORVEL_CLAP_BINARY })
        EXPECT_TRUE (entry.init (path)) << path;
    EXPECT_TRUE (entry.init (nullptr));

    EXPECT_EQ (entry.get_factory (CLAP_PLUGIN_FACTORY_ID), ClapModule::get().factory);
    for (const char* other : { "clap.preset-discovery-factory", "clap.plugin-factory.draft", "", "CLAP.PLUGIN-FACTORY" })
        EXPECT_EQ (entry.get_factory (other), nullptr) << other;
    EXPECT_EQ (entry.get_factory (nullptr), nullptr);
}

TEST_F (ClapHostTest, ModuleExportsNothingButTheEntry)
{
    auto* handle = ClapModule::get().handle;
    for (const char* name : { "createPluginFilter", "GetPluginFactory", "ModuleEntry", "_ZN4juce14MessageManager11getInstanceEv" })
        EXPECT_EQ (dlsym (handle, name), nullptr) << name;
}

TEST_F (ClapHostTest, FactoryDescribesOnePluginWithEveryField)
{
    const auto& factory = *ClapModule::get().factory;
    ASSERT_EQ (factory.get_plugin_count (&factory), 1u);
    EXPECT_EQ (factory.get_plugin_descriptor (&factory, 1), nullptr);

    const auto* d = factory.get_plugin_descriptor (&factory, 0);
    ASSERT_NE (d, nullptr);
    EXPECT_EQ (d->clap_version.major, 1u);
    EXPECT_EQ (d->clap_version.minor, 2u);
    EXPECT_EQ (d->clap_version.revision, 7u);
    EXPECT_STREQ (d->id, pluginId);
    EXPECT_TRUE (std::string (d->id).rfind (".chorusquorvel") == std::string (d->id).size() - 14);
    EXPECT_STREQ (d->name, "Quorvel");
    EXPECT_STREQ (d->vendor, "Halvane Studio LLC");
    EXPECT_STREQ (d->url, "");
    EXPECT_STREQ (d->manual_url, "");
    EXPECT_STREQ (d->support_url, "");
    EXPECT_STREQ (d->version, "1.0.9");
    EXPECT_STREQ (d->description, "Quorvel");

    std::vector<std::string> features;
    for (auto* f = d->features; *f != nullptr; ++f)
        features.emplace_back (*f);
    EXPECT_EQ (features, (std::vector<std::string> { "audio-effect", "chorus" }));
}

TEST_F (ClapHostTest, FactoryCreatesNothingForOtherIdsOrNoHost)
{
    const auto& factory = *ClapModule::get().factory;
    ClapTestHost host;
    for (const char* id : { "com.halvanestudio.other", "", "COM.HALVANESTUDIO.CHORUSQUORVEL", "com.halvanestudio.chorusquorvel " })
        EXPECT_EQ (factory.create_plugin (&factory, &host.host, id), nullptr) << id;
    EXPECT_EQ (factory.create_plugin (&factory, &host.host, nullptr), nullptr);
    EXPECT_EQ (factory.create_plugin (&factory, nullptr, pluginId), nullptr);

    ClapTestHost future;
    future.host.clap_version = { 0, 9, 0 };
    EXPECT_EQ (factory.create_plugin (&factory, &future.host, pluginId), nullptr);
}

TEST_F (ClapHostTest, InstanceOffersItsExtensionsAndServicesJuceThroughTheHost)
{
    ClapTestHost host;
    {
        ClapTestInstance instance (host);
        ASSERT_NE (instance.plugin, nullptr);
        EXPECT_STREQ (instance.plugin->desc->id, pluginId);

        for (const char* id : { CLAP_EXT_AUDIO_PORTS, CLAP_EXT_AUDIO_PORTS_CONFIG, CLAP_EXT_PARAMS, CLAP_EXT_STATE,
                                CLAP_EXT_LATENCY, CLAP_EXT_GUI, CLAP_EXT_TIMER_SUPPORT, CLAP_EXT_POSIX_FD_SUPPORT })
            EXPECT_NE (instance.plugin->get_extension (instance.plugin, id), nullptr) << id;
        for (const char* id : { "clap.note-ports", "clap.render", "", "clap.params.draft" })
            EXPECT_EQ (instance.plugin->get_extension (instance.plugin, id), nullptr) << id;
        EXPECT_EQ (instance.plugin->get_extension (instance.plugin, nullptr), nullptr);

        // JUCE's message loop runs on the host's timer and wakes on its descriptors.
        EXPECT_EQ (host.timerPeriods.size(), 1u);
        EXPECT_FALSE (host.watchedFds.empty());

        const auto* timer = instance.extension<clap_plugin_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
        const auto* fd = instance.extension<clap_plugin_posix_fd_support_t> (CLAP_EXT_POSIX_FD_SUPPORT);
        for (int i = 0; i < 20; ++i)
        {
            instance.serveMainThread();
            juce::Thread::sleep (5);
        }
        timer->on_timer (instance.plugin, 12345); // not ours: ignored
        fd->on_fd (instance.plugin, -1, CLAP_POSIX_FD_READ);
    }

    // Everything registered is handed back on destruction.
    EXPECT_TRUE (host.timerPeriods.empty());
    EXPECT_TRUE (host.watchedFds.empty());
}

TEST_F (ClapHostTest, ParametersHaveStableIdsNamesRangesAndTheBypassFlag)
{
    ClapTestHost host;
    ClapTestInstance instance (host);
    ASSERT_NE (instance.params, nullptr);
    ASSERT_EQ (instance.params->count (instance.plugin), 7u);

    struct Expected
    {
        const char* stringId;
        const char* name;
        double min, max, defaultValue;
        bool stepped, bypass;
    };
    const Expected table[] = {
        { "rate", "Rate", 0.3, 3.0, 0.975, false, false },
        { "depth", "Depth", 0.0, 1.0, 0.5, false, false },
        { "footswitch", "Footswitch", 0.0, 1.0, 0.0, true, false },
        { "bypass", "Bypass", 0.0, 1.0, 0.0, true, true },
        { "bufferedBypass", "Buffered Bypass", 0.0, 1.0, 0.0, true, false },
        { "calibrationSource", "Calibration Source", 0.0, 1.0, 0.0, true, false },
        { "calibrationLevel", "Calibration Level", -20.0, 40.0, 12.2, false, false },
    };

    std::set<clap_id> ids;
    for (uint32_t i = 0; i < 7; ++i)
    {
        const auto& e = table[i];
        clap_param_info_t info {};
        ASSERT_TRUE (instance.params->get_info (instance.plugin, i, &info));
        // The id is JUCE's hash of the string id with the top bit cleared: the VST3 build's id.
        EXPECT_EQ (info.id, (clap_id) juce::String (e.stringId).hashCode() & 0x7fffffffu) << e.stringId;
        EXPECT_STREQ (info.name, e.name);
        EXPECT_STREQ (info.module, "");
        EXPECT_NEAR (info.min_value, e.min, 1e-6) << e.name;
        EXPECT_NEAR (info.max_value, e.max, 1e-6) << e.name;
        EXPECT_NEAR (info.default_value, e.defaultValue, 1e-4) << e.name;
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, e.stepped) << e.name;
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_BYPASS) != 0, e.bypass) << e.name;
        EXPECT_NE (info.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u) << e.name;
        EXPECT_NEAR (instance.value (info.id), e.defaultValue, 1e-4) << e.name;
        ids.insert (info.id);
    }
    EXPECT_EQ (ids.size(), 7u);

    clap_param_info_t info {};
    EXPECT_FALSE (instance.params->get_info (instance.plugin, 7, &info));
    EXPECT_FALSE (instance.params->get_info (instance.plugin, 0, nullptr));
    double v = 0;
    EXPECT_FALSE (instance.params->get_value (instance.plugin, 0xdeadu, &v));
    EXPECT_FALSE (instance.params->get_value (instance.plugin, *ids.begin(), nullptr));
}

TEST_F (ClapHostTest, ParameterTextRoundTrips)
{
    ClapTestHost host;
    ClapTestInstance instance (host);
    ASSERT_NE (instance.params, nullptr);

    for (uint32_t i = 0; i < instance.params->count (instance.plugin); ++i)
    {
        clap_param_info_t info {};
        ASSERT_TRUE (instance.params->get_info (instance.plugin, i, &info));
        const auto stepped = (info.flags & CLAP_PARAM_IS_STEPPED) != 0;
        std::vector<double> values { info.min_value, info.default_value, info.max_value };
        if (! stepped)
            values.push_back (info.min_value + 0.37 * (info.max_value - info.min_value));

        for (auto value : values)
        {
            char text[256] {};
            ASSERT_TRUE (instance.params->value_to_text (instance.plugin, info.id, value, text, sizeof (text))) << info.name;
            double back = std::nan ("");
            ASSERT_TRUE (instance.params->text_to_value (instance.plugin, info.id, text, &back)) << info.name << " " << text;
            char again[256] {};
            ASSERT_TRUE (instance.params->value_to_text (instance.plugin, info.id, back, again, sizeof (again)));
            EXPECT_STREQ (again, text) << info.name;
            if (stepped)
                EXPECT_EQ (back, value) << info.name << " " << text;
            else
                EXPECT_NEAR (back, value, 0.01 * (info.max_value - info.min_value)) << info.name << " " << text;
        }
    }

    const auto footswitch = instance.parameterId ("Footswitch");
    const auto source = instance.parameterId ("Calibration Source");
    const auto rate = instance.parameterId ("Rate");
    char text[64] {};
    ASSERT_TRUE (instance.params->value_to_text (instance.plugin, footswitch, 1.0, text, sizeof (text)));
    EXPECT_STREQ (text, "NORMAL");
    ASSERT_TRUE (instance.params->value_to_text (instance.plugin, source, 1.0, text, sizeof (text)));
    EXPECT_STREQ (text, "DI");

    // A short buffer gets a terminated prefix; bad calls are refused.
    char tiny[3] { 'x', 'x', 'x' };
    ASSERT_TRUE (instance.params->value_to_text (instance.plugin, rate, 1.5, tiny, sizeof (tiny)));
    EXPECT_EQ (tiny[2], '\0');
    EXPECT_FALSE (instance.params->value_to_text (instance.plugin, 0xdeadu, 1.0, text, sizeof (text)));
    EXPECT_FALSE (instance.params->value_to_text (instance.plugin, rate, 1.0, nullptr, 10));
    EXPECT_FALSE (instance.params->value_to_text (instance.plugin, rate, 1.0, text, 0));
    double v = 0;
    EXPECT_FALSE (instance.params->text_to_value (instance.plugin, 0xdeadu, "1", &v));
    EXPECT_FALSE (instance.params->text_to_value (instance.plugin, rate, nullptr, &v));
    EXPECT_FALSE (instance.params->text_to_value (instance.plugin, rate, "1", nullptr));
    EXPECT_FALSE (instance.params->text_to_value (instance.plugin, rate, "fast", &v));
}

TEST_F (ClapHostTest, FlushAppliesHostValuesAndReportsThePluginsOwnChanges)
{
    ClapTestHost host;
    ClapTestInstance instance (host);
    const auto depth = instance.parameterId ("Depth");
    const auto footswitch = instance.parameterId ("Footswitch");
    const auto bypass = instance.parameterId ("Bypass");

    InputEvents in;
    in.addValue (depth, 0.25);
    in.addValue (footswitch, 1.0);
    in.addValue (0xdeadu, 1.0); // unknown: ignored
    OutputEvents out;
    instance.params->flush (instance.plugin, &in.list, &out.list);

    EXPECT_DOUBLE_EQ (instance.value (depth), 0.25);
    EXPECT_EQ (instance.value (footswitch), 1.0);

    // The host's own changes are not echoed; the footswitch agreement moving "bypass" is the
    // plug-in's change and reaches the host as a gesture around the new value.
    ASSERT_EQ (out.events.size(), 3u);
    EXPECT_EQ (out.header (0).type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ (out.header (1).type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ (out.header (2).type, CLAP_EVENT_PARAM_GESTURE_END);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ (out.paramIdOf (i), bypass);
    EXPECT_EQ (reinterpret_cast<const clap_event_param_value_t*> (out.events[1].data())->value, 1.0);
    EXPECT_EQ (instance.value (bypass), 1.0);

    // Out-of-range values are clamped, null lists are fine.
    setThroughFlush (instance, { { depth, 7.0 } });
    EXPECT_DOUBLE_EQ (instance.value (depth), 1.0);
    instance.params->flush (instance.plugin, nullptr, nullptr);
}

TEST_F (ClapHostTest, StateSavedByOneInstanceRestoresInAnother)
{
    ClapTestHost host;
    ClapTestInstance first (host), second (host);
    ASSERT_NE (first.state, nullptr);
    const auto depth = first.parameterId ("Depth");
    const auto rate = first.parameterId ("Rate");
    const auto source = first.parameterId ("Calibration Source");
    const auto level = first.parameterId ("Calibration Level");

    setThroughFlush (first, { { depth, 0.8 }, { rate, 2.0 }, { source, 1.0 }, { level, -3.5 } });
    const auto saved = saveState (first);

    // The processor's own block: magic "VC2!", the XML's length (the size minus 9), the XML,
    // a zero byte.
    ASSERT_GT (saved.size(), 9u);
    EXPECT_EQ (std::string (saved.begin(), saved.begin() + 4), "VC2!");
    EXPECT_EQ (saved[4] | (saved[5] << 8) | (saved[6] << 16) | (saved[7] << 24), (int) saved.size() - 9);
    EXPECT_EQ (saved.back(), 0);

    const auto rescansBefore = host.rescanFlags.size();
    ASSERT_TRUE (loadState (second, saved));
    for (auto id : { depth, rate, source, level })
        EXPECT_DOUBLE_EQ (second.value (id), first.value (id));
    ASSERT_GT (host.rescanFlags.size(), rescansBefore);
    EXPECT_NE (host.rescanFlags.back() & CLAP_PARAM_RESCAN_VALUES, 0u);

    EXPECT_EQ (saveState (second), saved);
}

TEST_F (ClapHostTest, CorruptTruncatedOrFailingStateStreamsAreRefusedAndChangeNothing)
{
    ClapTestHost host;
    ClapTestInstance instance (host);
    const auto depth = instance.parameterId ("Depth");
    setThroughFlush (instance, { { depth, 0.7 } });
    const auto good = saveState (instance);

    ClapTestInstance other (host);
    setThroughFlush (other, { { depth, 0.1 } });
    const auto before = saveState (other);

    std::vector<uint8_t> garbage (300);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = (uint8_t) (i * 37 + 11);
    auto wrongMagic = good;
    wrongMagic[0] ^= 0xff;
    auto wrongLength = good;
    wrongLength[4] = 0xff;
    wrongLength[5] = 0xff;
    auto otherRoot = good;
    const auto at = std::search (otherRoot.begin(), otherRoot.end(), std::begin ("PARAMETERS"), std::end ("PARAMETERS") - 1);
    ASSERT_NE (at, otherRoot.end());
    *at = 'X';

    const std::vector<std::pair<const char*, std::vector<uint8_t>>> refused {
        { "empty", {} },
        { "garbage", garbage },
        { "truncated", { good.begin(), good.begin() + (long) good.size() / 2 } },
        { "without its last byte", { good.begin(), good.end() - 1 } },
        { "padded", [&] { auto b = good; b.push_back (0); return b; }() },
        { "VST3 trailer claiming too much", [&] {
              auto b = good;
              const uint64_t zero = 0, huge = 1u << 20;
              b.insert (b.end(), (const uint8_t*) &zero, (const uint8_t*) &zero + 8);
              b.insert (b.end(), (const uint8_t*) &huge, (const uint8_t*) &huge + 8);
              const std::string marker = "JUCEPrivateData";
              b.insert (b.end(), marker.begin(), marker.end());
              return b;
          }() },
        { "header only", { good.begin(), good.begin() + 8 } },
        { "wrong magic", wrongMagic },
        { "wrong length", wrongLength },
        { "foreign root", otherRoot },
    };
    for (auto& [what, bytes] : refused)
    {
        EXPECT_FALSE (loadState (other, bytes)) << what;
        EXPECT_EQ (saveState (other), before) << what;
    }

    // A stream that fails after giving the whole block is refused as well.
    EXPECT_FALSE (loadState (other, good, true));
    EXPECT_EQ (saveState (other), before);

    EXPECT_FALSE (other.state->load (other.plugin, nullptr));
    EXPECT_FALSE (other.state->save (other.plugin, nullptr));

    // A stream that accepts nothing fails the save instead of spinning.
    MemoryOutputStream stuck (0);
    EXPECT_FALSE (other.state->save (other.plugin, &stuck.stream));

    EXPECT_TRUE (loadState (other, good));
    EXPECT_NEAR (other.value (depth), 0.7, 1e-6);
}

// A host's stream longer than any state the plug-in takes is refused once it has given more than
// the longest one, without being read to its end; a block at the state reader's own limit, in a
// VST3 build's wrapping, still loads.
TEST_F (ClapHostTest, AStreamLongerThanAnyStateIsRefusedWithoutReadingItAll)
{
    ClapTestHost host;
    ClapTestInstance instance (host);
    const auto rate = instance.parameterId ("Rate");
    const auto before = saveState (instance);

    // Endless, with as much as each read asks for.
    struct EndlessStream
    {
        clap_istream_t stream {};
        uint64_t given = 0;
    } endless;
    endless.stream.ctx = &endless;
    endless.stream.read = [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
        auto& self = *static_cast<EndlessStream*> (s->ctx);
        const auto n = std::min<uint64_t> (size, 1u << 20);
        std::memset (buffer, ' ', (std::size_t) n);
        self.given += n;
        return (int64_t) n;
    };
    EXPECT_FALSE (instance.state->load (instance.plugin, &endless.stream));
    EXPECT_LT (endless.given, 128u * 1024u) << "bytes read before the refusal";
    EXPECT_EQ (saveState (instance), before);

    // The longest text the state reader takes, mostly blanks between its elements, in a VST3
    // build's wrapping with some private data in its trailer: up to 4 KB of it loads, one byte
    // more makes the block longer than any the plug-in takes. Read in small pieces and large.
    const std::string head = "<PARAMETERS>", tail = "<PARAM id=\"rate\" value=\"1.5\"/></PARAMETERS>";
    const auto longestBlock = quorveltest::stateBlockOfText (head + std::string (64 * 1024 - head.size() - tail.size(), ' ') + tail);
    const auto withPrivateData = [&] (std::size_t privateSize)
    {
        auto block = quorveltest::withVst3Trailer (longestBlock, privateSize);
        block.insert (block.begin() + (long) longestBlock.size() + 8, privateSize, (uint8_t) 0x55);
        return block;
    };

    for (const std::size_t chunk : { (std::size_t) 5, (std::size_t) 1 << 20 })
    {
        for (const auto& [privateSize, loads] : { std::pair { 0, true }, { 4096, true }, { 4097, false } })
        {
            SCOPED_TRACE (::testing::Message() << privateSize << " bytes of private data, read " << chunk << " at a time");
            ASSERT_TRUE (loadState (instance, before));
            MemoryInputStream in (withPrivateData ((std::size_t) privateSize), chunk);
            EXPECT_EQ (instance.state->load (instance.plugin, &in.stream), loads);
            EXPECT_NEAR (instance.value (rate), loads ? 1.5 : 0.975, 1e-6);
        }
    }
}

namespace
{
std::vector<uint8_t> xmlStateBlock (const std::string& text)
{
    std::vector<uint8_t> bytes { 'V', 'C', '2', '!' };
    const auto length = (uint32_t) text.size();
    for (int i = 0; i < 4; ++i)
        bytes.push_back ((uint8_t) (length >> (8 * i)));
    bytes.insert (bytes.end(), text.begin(), text.end());
    bytes.push_back (0);
    return bytes;
}
} // namespace

// Blocks that JUCE 7's XML reader over-reads or never returns from are refused by the CLAP
// state load as well, at once and without a change.
TEST_F (ClapHostTest, StateBlocksTheXmlReaderCannotTakeAreRefused)
{
    ClapTestHost host;
    ClapTestInstance instance (host);
    const auto before = saveState (instance);

    const std::vector<std::pair<const char*, std::vector<uint8_t>>> refused {
        { "not UTF-8 after <P>", { 0x56, 0x43, 0x32, 0x21, 0x04, 0, 0, 0, 0x3c, 0x50, 0x3e, 0xff, 0x00 } },
        { "an instruction followed by text", xmlStateBlock ("<E>re1io<?x8\"?>r") },
        { "the same inside the root", xmlStateBlock ("<PARAMETERS><?x?>r<PARAM id=\"rate\" value=\"2.5\"/></PARAMETERS>") },
        { "a reference running into the end", xmlStateBlock ("<PARAMETERS><PARAM id=\"rate\" value=\"2.5\"/>&#x") },
    };

    for (const auto& [what, bytes] : refused)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        EXPECT_FALSE (loadState (instance, bytes)) << what;
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 250.0) << what;
        EXPECT_EQ (saveState (instance), before) << what;
    }
}

// Each block as a CLAP host hands it over when it opens a session. None may crash or read past
// the block; each is refused, leaving the state as it was to the byte, or loads finite values
// that save and load again to the same state.
TEST_F (ClapHostTest, StateBlocksLoadWholeOrNotAtAll)
{
    ClapTestHost host;
    ClapTestInstance instance (host);
    ASSERT_NE (instance.state, nullptr);
    const auto rate = instance.parameterId ("Rate");

    for (const auto& c : quorveltest::stateBlockCases())
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (loadState (instance, quorveltest::stateBeforeEachCase()));
        const auto before = saveState (instance);
        ASSERT_NEAR (instance.value (rate), 2.0, 1e-6);

        const auto peakBefore = quorveltest::peakResidentBytes();
        const auto loaded = loadState (instance, c.bytes);
        EXPECT_LT (quorveltest::peakResidentBytes() - peakBefore, quorveltest::stateLoadMemoryBound);
        const auto after = saveState (instance);
        EXPECT_EQ (loaded, c.loads);

        if (! c.loads)
        {
            EXPECT_EQ (asText (after), asText (before));
            EXPECT_EQ (after, before);
            continue;
        }

        const auto xml = juce::AudioProcessor::getXmlFromBinary (after.data(), (int) after.size());
        ASSERT_NE (xml, nullptr);
        EXPECT_TRUE (quorveltest::allParameterValuesFinite (*xml));
        EXPECT_NEAR (quorveltest::rateInState (*xml), c.rate, 1e-6);
        for (uint32_t i = 0; i < instance.params->count (instance.plugin); ++i)
        {
            clap_param_info_t info {};
            ASSERT_TRUE (instance.params->get_info (instance.plugin, i, &info));
            EXPECT_TRUE (std::isfinite (instance.value (info.id))) << info.name;
        }
        EXPECT_NEAR (instance.value (rate), c.rate, 1e-6);

        ASSERT_TRUE (loadState (instance, after));
        EXPECT_EQ (asText (saveState (instance)), asText (after));
    }
}

// A value that is not a finite number never reaches a parameter: the host reads the default.
TEST_F (ClapHostTest, ANonFiniteValueInAStateLoadsAsTheDefault)
{
    ClapTestHost host;
    ClapTestInstance instance (host);
    const auto rate = instance.parameterId ("Rate");
    const auto buffered = instance.parameterId ("Buffered Bypass");
    setThroughFlush (instance, { { rate, 2.0 }, { buffered, 1.0 } });

    ASSERT_TRUE (loadState (instance, xmlStateBlock ("<PARAMETERS><PARAM id=\"rate\" value=\"nan\"/>"
                                                     "<PARAM id=\"bufferedBypass\" value=\"nan\"/></PARAMETERS>")));
    for (uint32_t i = 0; i < instance.params->count (instance.plugin); ++i)
    {
        clap_param_info_t info {};
        ASSERT_TRUE (instance.params->get_info (instance.plugin, i, &info));
        EXPECT_TRUE (std::isfinite (instance.value (info.id))) << info.name;
    }
    EXPECT_NEAR (instance.value (rate), 0.975, 1e-6);
    EXPECT_EQ (instance.value (buffered), 0.0);

    // Saving afterwards is well defined and loads into the same values.
    const auto saved = saveState (instance);
    ClapTestInstance other (host);
    ASSERT_TRUE (loadState (other, saved));
    EXPECT_EQ (saveState (other), saved);
}

TEST_F (ClapHostTest, StateCrossesBetweenVst3AndClap)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    auto vst3 = loadVst3 (rate, blockSize);
    ASSERT_NE (vst3, nullptr);

    auto* vst3Depth = quorveltools::parameterNamed (*vst3, "Depth");
    auto* vst3Source = quorveltools::parameterNamed (*vst3, "Calibration Source");
    ASSERT_NE (vst3Depth, nullptr);
    ASSERT_NE (vst3Source, nullptr);
    vst3Depth->setValueNotifyingHost (0.625f);
    vst3Source->setValueNotifyingHost (1.0f);
    quorveltest::pumpMessages (50);

    // What the VST3 build stores: the processor's block, then JUCE's VST3 trailer (a zero
    // word, no private data, its size 0, "JUCEPrivateData"): 31 bytes.
    const auto fromVst3 = vst3ComponentState (*vst3);
    ASSERT_GT (fromVst3.size(), 40u);
    EXPECT_EQ (std::string (fromVst3.begin(), fromVst3.begin() + 4), "VC2!");
    EXPECT_EQ (std::string (fromVst3.end() - 15, fromVst3.end()), "JUCEPrivateData");

    ClapTestHost host;
    ClapTestInstance clap (host);
    ASSERT_TRUE (loadState (clap, fromVst3));
    EXPECT_NEAR (clap.value (clap.parameterId ("Depth")), 0.625, 1e-6);
    EXPECT_EQ (clap.value (clap.parameterId ("Calibration Source")), 1.0);

    // The CLAP build saves the processor's block alone: the same bytes without the trailer.
    const auto resaved = saveState (clap);
    ASSERT_EQ (resaved.size() + 31, fromVst3.size());
    EXPECT_EQ (asText (resaved), asText ({ fromVst3.begin(), fromVst3.end() - 31 }));

    // And back: a state saved by the CLAP build restores in the VST3 build.
    setThroughFlush (clap, { { clap.parameterId ("Depth"), 0.125 }, { clap.parameterId ("Calibration Source"), 0.0 } });
    const auto fromClap = saveState (clap);
    setVst3ComponentState (*vst3, fromClap);
    EXPECT_TRUE (quorveltest::pumpMessagesUntil (
        [&] { return std::abs (vst3Depth->getValue() - 0.125f) <= 1e-6f && vst3Source->getValue() == 0.0f; }, 10000));
    EXPECT_NEAR (vst3Depth->getValue(), 0.125f, 1e-6f);
    EXPECT_EQ (vst3Source->getValue(), 0.0f);
    const auto vst3Now = vst3ComponentState (*vst3);
    EXPECT_EQ (asText ({ vst3Now.begin(), vst3Now.end() - 31 }), asText (fromClap));
}

namespace
{
/** A DAW's track with the plug-in on it: a host of its own, so that serving its main thread
    serves this instance's timers alone. */
struct ClapTrack
{
    ClapTestHost host;
    ClapTestInstance instance { host };

    quorveltest::Switches switches() const
    {
        const auto on = [this] (const char* name) { return instance.value (instance.parameterId (name)) >= 0.5; };
        return { on ("Footswitch"), on ("Bypass"), on ("Buffered Bypass") };
    }

    /** Each change through the host's parameter events, waiting until the plug-in has settled
        it on the main thread. */
    bool change (const std::vector<quorveltest::SwitchStep>& steps)
    {
        for (const auto& step : steps)
        {
            setThroughFlush (instance, { { instance.parameterId (step.parameterName), step.on ? 1.0 : 0.0 } });
            if (! quorveltest::pumpMessagesUntil ([&] { instance.serveMainThread(); return switches() == step.settled; }, 10000))
                return false;
        }
        return true;
    }

    /** The main loop for a while: long enough for the plug-in's 50 ms timer to run a few times. */
    void serveFor (int milliseconds)
    {
        quorveltest::pumpMessagesUntil ([&] { instance.serveMainThread(); return false; }, milliseconds);
    }
};

/** The project as the plug-in saves it with its switches at `switches`, its parameters listed
    in `order`. */
std::vector<uint8_t> savedClapProject (quorveltest::Switches switches, quorveltest::SavedOrder order)
{
    ClapTrack track;
    if (order == quorveltest::SavedOrder::afterPartialRestore)
        EXPECT_TRUE (loadState (track.instance, quorveltest::stateBlockOfText (quorveltest::rateOnlyStateText())));
    EXPECT_TRUE (track.change (quorveltest::stepsFromFresh (switches)));

    auto block = saveState (track.instance);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.data(), (int) block.size());
    EXPECT_TRUE (xml != nullptr && quorveltest::switchesInState (*xml) == switches && quorveltest::savedOrderOf (*xml) == order);
    return block;
}
} // namespace

// A saved state is a finished state: a project reopens with the switches it was saved with,
// whatever order the plug-in listed them in and whatever the instance that loads it held.
TEST_F (ClapHostTest, ASavedProjectReopensWithTheSwitchesItWasSavedWith)
{
    for (const auto order : { quorveltest::SavedOrder::freshTree, quorveltest::SavedOrder::afterPartialRestore })
    {
        for (const auto& saved : quorveltest::switchesAtRest())
        {
            SCOPED_TRACE ("saved with " + saved.text() + ", in " + quorveltest::nameOf (order));
            const auto block = savedClapProject (saved, order);
            ASSERT_FALSE (block.empty());

            // One instance per state it can be in when the project opens; all load at once.
            std::vector<std::unique_ptr<ClapTrack>> tracks;
            for (const auto& start : quorveltest::switchesAtRest())
            {
                tracks.push_back (std::make_unique<ClapTrack>());
                ASSERT_NE (tracks.back()->instance.plugin, nullptr);
                ASSERT_TRUE (tracks.back()->change (quorveltest::stepsFromFresh (start))) << start.text();
            }
            for (auto& track : tracks)
                ASSERT_TRUE (loadState (track->instance, block));

            // Long enough for the plug-in's 50 ms timer to have run a few times.
            quorveltest::pumpMessagesUntil ([&] {
                for (auto& track : tracks)
                    track->instance.serveMainThread();
                return false;
            }, 120);
            for (std::size_t i = 0; i < tracks.size(); ++i)
            {
                SCOPED_TRACE ("loaded into an instance at " + quorveltest::switchesAtRest()[i].text());
                EXPECT_EQ (tracks[i]->switches().text(), saved.text());
                EXPECT_EQ (asText (saveState (tracks[i]->instance)), asText (block));
            }
        }
    }
}

// A session opened once from a hand-made state that named only the rate, then buffered bypass
// on and the footswitch pressed, then saved: it reopens with the footswitch still pressed.
TEST_F (ClapHostTest, APartlyRestoredProjectReopensWithTheFootswitchAsPressed)
{
    std::vector<uint8_t> block;
    {
        ClapTrack session;
        ASSERT_TRUE (loadState (session.instance, quorveltest::stateBlockOfText (quorveltest::rateOnlyStateText())));
        ASSERT_TRUE (session.change ({ { "Buffered Bypass", true, { false, false, true } },
                                       { "Footswitch", true, { true, false, true } } }));
        block = saveState (session.instance);
    }

    ClapTrack reopened;
    ASSERT_TRUE (loadState (reopened.instance, block));
    reopened.serveFor (120);
    EXPECT_EQ (reopened.switches().text(), (quorveltest::Switches { true, false, true }).text());
}

TEST_F (ClapHostTest, ActivatesAtCommonRatesWithTheVst3Latency)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        ClapTestHost host;
        ClapTestInstance instance (host);
        ASSERT_NE (instance.latency, nullptr);
        ASSERT_TRUE (instance.activate (rate, 512)) << rate;
        EXPECT_EQ ((int) instance.latency->get (instance.plugin), vst3Latency (rate, 512)) << rate;
        EXPECT_EQ (host.restartRequests, 0);

        // Activated twice without a deactivation in between is refused; after one it works.
        EXPECT_FALSE (instance.plugin->activate (instance.plugin, rate, 1, 512));
        instance.deactivate();
        EXPECT_TRUE (instance.activate (rate, 256));
        EXPECT_EQ (host.latencyChanges, 0); // unchanged latency: nothing to tell
    }

    // A new activation whose latency differs from what the host last read is announced during
    // that activation, and only then.
    {
        ClapTestHost host;
        ClapTestInstance instance (host);
        ASSERT_TRUE (instance.activate (48000.0, 512));
        const auto at48k = instance.latency->get (instance.plugin);
        instance.deactivate();
        ASSERT_TRUE (instance.activate (44100.0, 512));
        const auto at44k = instance.latency->get (instance.plugin);
        EXPECT_EQ (host.latencyChanges, at48k != at44k ? 1 : 0);
        EXPECT_EQ (host.restartRequests, 0);
    }

    ClapTestHost host;
    ClapTestInstance instance (host);
    for (auto [rate, minFrames, maxFrames] : { std::tuple { 0.0, 1u, 512u }, { -48000.0, 1u, 512u }, { std::nan (""), 1u, 512u },
                                               { 48000.0, 1u, 0u }, { 48000.0, 600u, 512u } })
        EXPECT_FALSE (instance.plugin->activate (instance.plugin, rate, minFrames, maxFrames)) << rate << " " << maxFrames;
}

TEST_F (ClapHostTest, ProcessesMonoAndStereoLayoutsLikeTheVst3Build)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int length = 3000; // not a whole number of blocks

    struct Layout
    {
        clap_id config;
        int inputs, outputs;
    };
    for (const auto layout : { Layout { 0, 2, 2 }, Layout { 1, 1, 1 }, Layout { 2, 1, 2 } })
    {
        SCOPED_TRACE (testing::Message() << layout.inputs << " in, " << layout.outputs << " out");
        const auto input = testSignal (layout.inputs, length, rate);
        const auto reference = processVst3 (input, layout.inputs, layout.outputs, rate, blockSize);
        ASSERT_EQ ((int) reference.size(), layout.outputs);

        for (const bool inPlace : { false, true })
        {
            SCOPED_TRACE (inPlace ? "in place" : "separate buffers");
            ClapTestHost host;
            ClapTestInstance instance (host);
            ASSERT_TRUE (instance.portsConfig->select (instance.plugin, layout.config));

            clap_audio_port_info_t in {}, out {};
            ASSERT_EQ (instance.ports->count (instance.plugin, true), 1u);
            ASSERT_EQ (instance.ports->count (instance.plugin, false), 1u);
            ASSERT_TRUE (instance.ports->get (instance.plugin, 0, true, &in));
            ASSERT_TRUE (instance.ports->get (instance.plugin, 0, false, &out));
            EXPECT_EQ ((int) in.channel_count, layout.inputs);
            EXPECT_EQ ((int) out.channel_count, layout.outputs);
            EXPECT_STREQ (in.port_type, layout.inputs == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO);
            EXPECT_STREQ (out.port_type, layout.outputs == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO);
            EXPECT_NE (in.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u);
            EXPECT_EQ (in.in_place_pair, layout.inputs == layout.outputs ? out.id : CLAP_INVALID_ID);

            ASSERT_TRUE (instance.activate (rate, blockSize));
            const auto output = processClap (instance, input, layout.outputs, blockSize, inPlace);

            for (int c = 0; c < layout.outputs; ++c)
                for (int i = 0; i < length; ++i)
                    ASSERT_NEAR (output[(std::size_t) c][(std::size_t) i], reference[(std::size_t) c][(std::size_t) i], 1e-6f)
                        << "channel " << c << " sample " << i;
        }
    }
}

TEST_F (ClapHostTest, PortConfigurationsAreListedAndOthersRefused)
{
    ClapTestHost host;
    ClapTestInstance instance (host);
    ASSERT_NE (instance.portsConfig, nullptr);
    ASSERT_EQ (instance.portsConfig->count (instance.plugin), 3u);

    std::set<std::pair<uint32_t, uint32_t>> offered;
    for (uint32_t i = 0; i < 3; ++i)
    {
        clap_audio_ports_config_t config {};
        ASSERT_TRUE (instance.portsConfig->get (instance.plugin, i, &config));
        EXPECT_EQ (config.input_port_count, 1u);
        EXPECT_EQ (config.output_port_count, 1u);
        EXPECT_TRUE (config.has_main_input && config.has_main_output);
        offered.insert ({ config.main_input_channel_count, config.main_output_channel_count });
        EXPECT_TRUE (instance.portsConfig->select (instance.plugin, config.id));
    }
    EXPECT_EQ (offered, (std::set<std::pair<uint32_t, uint32_t>> { { 1, 1 }, { 1, 2 }, { 2, 2 } }));

    clap_audio_ports_config_t config {};
    EXPECT_FALSE (instance.portsConfig->get (instance.plugin, 3, &config));
    EXPECT_FALSE (instance.portsConfig->get (instance.plugin, 0, nullptr));
    EXPECT_FALSE (instance.portsConfig->select (instance.plugin, 77));
    EXPECT_FALSE (instance.portsConfig->select (instance.plugin, CLAP_INVALID_ID));

    // No reconfiguration while active.
    ASSERT_TRUE (instance.portsConfig->select (instance.plugin, 0));
    ASSERT_TRUE (instance.activate (48000.0, 128));
    EXPECT_FALSE (instance.portsConfig->select (instance.plugin, 1));
    clap_audio_port_info_t info {};
    ASSERT_TRUE (instance.ports->get (instance.plugin, 0, true, &info));
    EXPECT_EQ (info.channel_count, 2u);
    EXPECT_FALSE (instance.ports->get (instance.plugin, 1, true, &info));
    EXPECT_FALSE (instance.ports->get (instance.plugin, 0, true, nullptr));
}

TEST_F (ClapHostTest, ParameterEventsInProcessTakeEffectAndMalformedBlocksAreRefused)
{
    ClapTestHost host;
    ClapTestInstance instance (host);
    const auto depth = instance.parameterId ("Depth");
    const auto footswitch = instance.parameterId ("Footswitch");
    const auto bypass = instance.parameterId ("Bypass");

    clap_process_t process {};
    EXPECT_EQ (instance.plugin->process (instance.plugin, &process), CLAP_PROCESS_ERROR); // not active
    ASSERT_TRUE (instance.activate (48000.0, 64));

    std::vector<float> left (200, 0.25f), right (200, -0.25f), outLeft (200), outRight (200);
    float* inPointers[] { left.data(), right.data() };
    float* outPointers[] { outLeft.data(), outRight.data() };
    clap_audio_buffer_t in { inPointers, nullptr, 2, 0, 0 };
    clap_audio_buffer_t out { outPointers, nullptr, 2, 0, 0 };
    InputEvents events;
    events.addValue (depth, 0.2, 10);
    events.addValue (depth, 0.9, 150); // in the third chunk of 64
    events.addValue (footswitch, 1.0, 199);
    OutputEvents outEvents;
    process.frames_count = 200;
    process.audio_inputs = &in;
    process.audio_outputs = &out;
    process.audio_inputs_count = process.audio_outputs_count = 1;
    process.in_events = &events.list;
    process.out_events = &outEvents.list;
    ASSERT_EQ (instance.plugin->process (instance.plugin, &process), CLAP_PROCESS_CONTINUE);
    EXPECT_NEAR (instance.value (depth), 0.9, 1e-6);
    EXPECT_EQ (instance.value (footswitch), 1.0);

    // Whatever the plug-in changed in answer reaches the host with the block, in time order.
    uint32_t lastTime = 0;
    for (std::size_t i = 0; i < outEvents.events.size(); ++i)
    {
        EXPECT_GE (outEvents.header (i).time, lastTime);
        EXPECT_LT (outEvents.header (i).time, 200u);
        lastTime = outEvents.header (i).time;
        EXPECT_NE (outEvents.paramIdOf (i), footswitch);
    }
    quorveltest::pumpMessagesUntil ([&] { return instance.value (bypass) == 1.0; }, 500);

    // Blocks that do not match the ports are refused.
    clap_audio_buffer_t mono { inPointers, nullptr, 1, 0, 0 };
    process.audio_inputs = &mono;
    EXPECT_EQ (instance.plugin->process (instance.plugin, &process), CLAP_PROCESS_ERROR);
    process.audio_inputs = &in;
    process.audio_outputs_count = 0;
    EXPECT_EQ (instance.plugin->process (instance.plugin, &process), CLAP_PROCESS_ERROR);
    process.audio_outputs_count = 1;
    clap_audio_buffer_t doubles { nullptr, nullptr, 2, 0, 0 };
    process.audio_outputs = &doubles;
    EXPECT_EQ (instance.plugin->process (instance.plugin, &process), CLAP_PROCESS_ERROR);
    process.audio_outputs = &out;
    EXPECT_EQ (instance.plugin->process (instance.plugin, nullptr), CLAP_PROCESS_ERROR);

    // A block with no events and no frames is fine.
    process.in_events = nullptr;
    process.frames_count = 0;
    EXPECT_EQ (instance.plugin->process (instance.plugin, &process), CLAP_PROCESS_CONTINUE);
    instance.plugin->reset (instance.plugin);
}

TEST_F (ClapHostTest, ChangesThePluginMakesLaterOnItsMainThreadReachTheHostThroughAFlush)
{
    ClapTestHost host;
    ClapTestInstance instance (host);
    ASSERT_TRUE (instance.activate (48000.0, 64));
    const auto footswitch = instance.parameterId ("Footswitch");
    const auto bypass = instance.parameterId ("Bypass");
    const auto* timer = instance.extension<clap_plugin_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);

    std::vector<float> left (64, 0.1f), right (64, 0.1f);
    float* pointers[] { left.data(), right.data() };
    clap_audio_buffer_t buffer { pointers, nullptr, 2, 0, 0 };

    // A block on an audio thread of its own, as a host runs it.
    const auto processOnAudioThread = [&] (InputEvents& events, OutputEvents& outEvents) {
        clap_process_t process {};
        process.frames_count = 64;
        process.audio_inputs = &buffer;
        process.audio_outputs = &buffer; // in place
        process.audio_inputs_count = process.audio_outputs_count = 1;
        process.in_events = &events.list;
        process.out_events = &outEvents.list;
        clap_process_status status = CLAP_PROCESS_ERROR;
        std::thread audio ([&] { status = instance.plugin->process (instance.plugin, &process); });
        audio.join();
        return status;
    };

    InputEvents first;
    first.addValue (footswitch, 1.0, 5);
    OutputEvents firstOut;
    ASSERT_EQ (processOnAudioThread (first, firstOut), CLAP_PROCESS_CONTINUE);
    EXPECT_TRUE (firstOut.events.empty()); // the host's own change is not echoed

    // The footswitch agreement runs on the processor's timer, on the main thread, driven by
    // the host's timer; its change asks the host for a flush...
    const auto asked = quorveltest::pumpMessagesUntil ([&] {
        timer->on_timer (instance.plugin, host.timerPeriods.begin()->first);
        return host.flushRequests > 0;
    }, 10000);
    ASSERT_TRUE (asked);

    // ...and the next block carries it.
    InputEvents none;
    OutputEvents secondOut;
    ASSERT_EQ (processOnAudioThread (none, secondOut), CLAP_PROCESS_CONTINUE);
    std::vector<uint16_t> types;
    for (std::size_t i = 0; i < secondOut.events.size(); ++i)
    {
        EXPECT_EQ (secondOut.paramIdOf (i), bypass);
        types.push_back (secondOut.header (i).type);
    }
    EXPECT_EQ (types, (std::vector<uint16_t> { CLAP_EVENT_PARAM_GESTURE_BEGIN, CLAP_EVENT_PARAM_VALUE, CLAP_EVENT_PARAM_GESTURE_END }));
    EXPECT_EQ (instance.value (bypass), 1.0);
}

TEST_F (ClapHostTest, CallsOnForeignOrMissingRecordsAreRefused)
{
    ClapTestHost host;
    ClapTestInstance instance (host);
    ASSERT_NE (instance.plugin, nullptr);

    // A copy of the record is not the instance's record: every call through it is refused.
    clap_plugin_t copy = *instance.plugin;
    EXPECT_FALSE (copy.activate (&copy, 48000.0, 1, 512));
    EXPECT_EQ (copy.get_extension (&copy, CLAP_EXT_PARAMS), nullptr);
    EXPECT_EQ (instance.params->count (&copy), 0u);
    EXPECT_EQ (instance.latency->get (&copy), 0u);
    copy.destroy (&copy);
    copy.on_main_thread (&copy);

    EXPECT_FALSE (instance.plugin->activate (nullptr, 48000.0, 1, 512));
    EXPECT_EQ (instance.plugin->get_extension (nullptr, CLAP_EXT_PARAMS), nullptr);
    EXPECT_EQ (instance.params->count (nullptr), 0u);
    instance.plugin->deactivate (nullptr);
    instance.plugin->destroy (nullptr);
    instance.plugin->on_main_thread (instance.plugin);

    // The instance itself is untouched.
    EXPECT_EQ (instance.params->count (instance.plugin), 7u);
    EXPECT_TRUE (instance.activate (48000.0, 512));

    // init twice is refused too.
    EXPECT_FALSE (instance.plugin->init (instance.plugin));
}

TEST_F (ClapHostTest, EditorIsOfferedForEmbeddedX11Windows)
{
    ClapTestHost host;
    ClapTestInstance instance (host);
    const auto* gui = instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    ASSERT_NE (gui, nullptr);

    EXPECT_TRUE (gui->is_api_supported (instance.plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (gui->is_api_supported (instance.plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE (gui->is_api_supported (instance.plugin, "win32", false));
    EXPECT_FALSE (gui->is_api_supported (instance.plugin, nullptr, false));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (gui->get_preferred_api (instance.plugin, &api, &floating));
    EXPECT_STREQ (api, CLAP_WINDOW_API_X11);
    EXPECT_FALSE (floating);

    uint32_t width = 0, height = 0;
    EXPECT_FALSE (gui->get_size (instance.plugin, &width, &height)); // nothing created yet
    EXPECT_FALSE (gui->create (instance.plugin, "cocoa", false));
    ASSERT_TRUE (gui->create (instance.plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (gui->create (instance.plugin, CLAP_WINDOW_API_X11, false)); // one at a time
    ASSERT_TRUE (gui->get_size (instance.plugin, &width, &height));
    EXPECT_GT (width, 0u);
    EXPECT_GT (height, 0u);
    EXPECT_EQ (width, 360u);
    EXPECT_EQ (height, 649u);

    // Resizable within the editor's limits, keeping the pedal face's proportions.
    ASSERT_TRUE (gui->can_resize (instance.plugin));
    clap_gui_resize_hints_t hints {};
    ASSERT_TRUE (gui->get_resize_hints (instance.plugin, &hints));
    EXPECT_TRUE (hints.can_resize_horizontally && hints.can_resize_vertically);
    EXPECT_TRUE (hints.preserve_aspect_ratio);
    EXPECT_NEAR ((double) hints.aspect_ratio_width / hints.aspect_ratio_height, 606.0 / 1092.0, 1e-4);

    for (auto [w, h] : { std::pair { 5000u, 5000u }, { 10u, 10u }, { 500u, 700u }, { 0u, 0u } })
    {
        uint32_t aw = w, ah = h;
        ASSERT_TRUE (gui->adjust_size (instance.plugin, &aw, &ah));
        EXPECT_GE (aw, 270u) << w << "x" << h;
        EXPECT_LE (aw, 900u) << w << "x" << h;
        EXPECT_GE (ah, 487u) << w << "x" << h;
        EXPECT_LE (ah, 1622u) << w << "x" << h;
        EXPECT_NEAR ((double) aw / ah, 606.0 / 1092.0, 0.01) << w << "x" << h;
        EXPECT_TRUE (gui->set_size (instance.plugin, aw, ah)) << aw << "x" << ah;
        uint32_t nowW = 0, nowH = 0;
        ASSERT_TRUE (gui->get_size (instance.plugin, &nowW, &nowH));
        EXPECT_EQ (nowW, aw);
        EXPECT_EQ (nowH, ah);
    }
    EXPECT_FALSE (gui->set_size (instance.plugin, 5000, 5000)); // not a size the editor takes

    EXPECT_FALSE (gui->set_transient (instance.plugin, nullptr));
    EXPECT_FALSE (gui->set_parent (instance.plugin, nullptr));
    clap_window_t noWindow { CLAP_WINDOW_API_X11, {} };
    EXPECT_FALSE (gui->set_parent (instance.plugin, &noWindow));
    gui->suggest_title (instance.plugin, "Quorvel");
    gui->destroy (instance.plugin);
    EXPECT_FALSE (gui->get_size (instance.plugin, &width, &height));
    gui->destroy (instance.plugin); // twice is harmless

    // Without the host's timers or descriptors nothing would run the editor: it is refused.
    ClapTestHost bare (ClapTestHost::Offers { true, true, false, false });
    ClapTestInstance unserviced (bare);
    const auto* bareGui = unserviced.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    ASSERT_NE (bareGui, nullptr);
    EXPECT_FALSE (bareGui->create (unserviced.plugin, CLAP_WINDOW_API_X11, false));
}

TEST_F (ClapHostTest, EditorEmbedsInTheHostsX11Window)
{
    // X error handling is the host's; the test host ignores them (quorveltest::hasDisplay).
    if (! quorveltest::hasDisplay())
        GTEST_SKIP() << "embedding needs an X display";

    // The host's window: a plain desktop window of the test process's own JUCE.
    juce::Component hostWindow;
    hostWindow.setSize (400, 700);
    hostWindow.addToDesktop (0);
    hostWindow.setVisible (true);
    ASSERT_NE (hostWindow.getPeer(), nullptr);

    firstRunMarker().deleteFile();
    ClapTestHost host;
    {
        ClapTestInstance instance (host);
        const auto* gui = instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
        const auto fdsBefore = host.watchedFds.size();

        ASSERT_TRUE (gui->create (instance.plugin, CLAP_WINDOW_API_X11, false));
        clap_window_t window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = (unsigned long) reinterpret_cast<uintptr_t> (hostWindow.getPeer()->getNativeHandle());
        ASSERT_TRUE (gui->set_parent (instance.plugin, &window));
        EXPECT_TRUE (gui->show (instance.plugin));

        // The editor's X11 connection joins the descriptors the host watches.
        EXPECT_GT (host.watchedFds.size(), fdsBefore);

        // Serviced as a host does, with timer ticks and ready descriptors, until the editor, on
        // screen in the host's window, has asked its first-run question.
        EXPECT_TRUE (quorveltest::pumpMessagesUntil ([&] {
            instance.serveMainThread();
            return firstRunMarker().existsAsFile();
        }, 10000));

        EXPECT_TRUE (gui->hide (instance.plugin));
        gui->destroy (instance.plugin);
    }
    EXPECT_TRUE (host.watchedFds.empty());
}

namespace
{
/** One block on a host's audio thread, carrying a press of the footswitch in its events. */
void pressFootswitchOnTheAudioThread (ClapTestInstance& instance, clap_id footswitch)
{
    std::vector<float> left (64, 0.1f), right (64, 0.1f);
    float* pointers[] { left.data(), right.data() };
    clap_audio_buffer_t buffer { pointers, nullptr, 2, 0, 0 };
    InputEvents events;
    events.addValue (footswitch, 1.0);
    OutputEvents outEvents;
    clap_process_t process {};
    process.frames_count = 64;
    process.audio_inputs = process.audio_outputs = &buffer;
    process.audio_inputs_count = process.audio_outputs_count = 1;
    process.in_events = &events.list;
    process.out_events = &outEvents.list;
    std::thread audio ([&] { EXPECT_EQ (instance.plugin->process (instance.plugin, &process), CLAP_PROCESS_CONTINUE); });
    audio.join();
}
} // namespace

TEST_F (ClapHostTest, StrictHostOpensTheEditorRunsTimersAndReadsTheSettledBypass)
{
    firstRunMarker().deleteFile();
    ClapTestHost host;
    {
        ClapTestInstance instance (host);
        ASSERT_NE (instance.plugin, nullptr);

        // What init registered, it registered while already answering for the callbacks.
        EXPECT_EQ (host.refusedRegistrations, 0);
        ASSERT_EQ (host.timerPeriods.size(), 1u);
        EXPECT_FALSE (host.watchedFds.empty());

        const auto* gui = instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
        const auto* timer = instance.extension<clap_plugin_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
        const auto* fd = instance.extension<clap_plugin_posix_fd_support_t> (CLAP_EXT_POSIX_FD_SUPPORT);
        ASSERT_TRUE (gui != nullptr && timer != nullptr && fd != nullptr);
        ASSERT_TRUE (gui->create (instance.plugin, CLAP_WINDOW_API_X11, false));
        uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->get_size (instance.plugin, &width, &height));
        EXPECT_EQ (width, 360u);
        EXPECT_EQ (height, 649u);

        // The host's automation presses the footswitch on its audio thread...
        ASSERT_TRUE (instance.activate (48000.0, 64));
        const auto footswitch = instance.parameterId ("Footswitch");
        const auto bypass = instance.parameterId ("Bypass");
        pressFootswitchOnTheAudioThread (instance, footswitch);
        EXPECT_EQ (instance.value (bypass), 0.0); // nothing has run on the main thread yet

        // ...and the processor's 50 ms timer, run by the host's timer and descriptors, moves
        // the bypass to agree; the host reads the settled value.
        const auto settled = quorveltest::pumpMessagesUntil ([&] {
            instance.serveMainThread();
            return instance.value (bypass) == 1.0;
        }, 10000);
        EXPECT_TRUE (settled);
        EXPECT_EQ (instance.value (footswitch), 1.0);
        EXPECT_GT (host.flushRequests, 0);

        // Created and serviced, but never put in a window: no first-run question.
        gui->destroy (instance.plugin);
        EXPECT_FALSE (firstRunMarker().exists());
    }
    EXPECT_TRUE (host.timerPeriods.empty());
    EXPECT_TRUE (host.watchedFds.empty());
}

TEST_F (ClapHostTest, HostWatchingDescriptorsAloneRunsThePluginsTimers)
{
    // No host timer: JUCE's messages and timers run only when a descriptor the plug-in gave the
    // host is ready, as the host's poll finds it, with what it was asked to watch for.
    ClapTestHost host (ClapTestHost::Offers { true, true, false, true });
    {
        ClapTestInstance instance (host);
        ASSERT_NE (instance.plugin, nullptr);
        EXPECT_TRUE (host.timerPeriods.empty());
        ASSERT_FALSE (host.watchedFds.empty());

        // Automation presses the footswitch on the host's audio thread; the processor's 50 ms
        // timer then moves the bypass to agree.
        ASSERT_TRUE (instance.activate (48000.0, 64));
        const auto footswitch = instance.parameterId ("Footswitch");
        const auto bypass = instance.parameterId ("Bypass");
        pressFootswitchOnTheAudioThread (instance, footswitch);

        EXPECT_TRUE (quorveltest::pumpMessagesUntil ([&] {
            instance.serveMainThread();
            return instance.value (bypass) == 1.0;
        }, 10000));
        EXPECT_EQ (host.closedFdPolls, 0);
    }
    EXPECT_TRUE (host.watchedFds.empty());
}

TEST_F (ClapHostTest, HostRefusingRegistrationsGetsAPluginThatProcessesWithoutAnEditor)
{
    const auto input = testSignal (2, 700, 48000.0);
    const auto run = [&input] (ClapTestInstance& instance) {
        const auto depth = instance.parameterId ("Depth");
        setThroughFlush (instance, { { depth, 0.8 } });
        EXPECT_TRUE (instance.activate (48000.0, 128));
        return processClap (instance, input, 2, 128, false);
    };

    ClapTestHost accepting;
    ClapTestInstance reference (accepting);
    ASSERT_NE (reference.plugin, nullptr);
    const auto expected = run (reference);

    ClapTestHost::Offers offers { true, true, true, true };
    offers.refusesRegistrations = true;
    ClapTestHost host (offers);
    {
        ClapTestInstance instance (host);
        ASSERT_NE (instance.plugin, nullptr);
        EXPECT_GT (host.refusedRegistrations, 0);
        EXPECT_TRUE (host.timerPeriods.empty());
        EXPECT_TRUE (host.watchedFds.empty());

        // No editor: asked for once more, refused again, and the request fails cleanly.
        const auto* gui = instance.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
        ASSERT_NE (gui, nullptr);
        const auto refusedBefore = host.refusedRegistrations;
        EXPECT_FALSE (gui->create (instance.plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_GT (host.refusedRegistrations, refusedBefore);
        uint32_t width = 0, height = 0;
        EXPECT_FALSE (gui->get_size (instance.plugin, &width, &height));
        EXPECT_FALSE (gui->show (instance.plugin));
        gui->destroy (instance.plugin);
        instance.plugin->on_main_thread (instance.plugin);

        // Parameters, state and audio are those of any other instance.
        const auto output = run (instance);
        ASSERT_EQ (output.size(), expected.size());
        for (std::size_t c = 0; c < output.size(); ++c)
            for (std::size_t i = 0; i < output[c].size(); ++i)
                ASSERT_EQ (output[c][i], expected[c][i]) << "channel " << c << " sample " << i;
        const auto saved = saveState (instance);
        EXPECT_TRUE (loadState (instance, saved));

        // A host that accepts later gets the editor after all.
        host.offers.refusesRegistrations = false;
        EXPECT_TRUE (gui->create (instance.plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_EQ (host.timerPeriods.size(), 1u);
        gui->destroy (instance.plugin);
    }
    EXPECT_TRUE (host.timerPeriods.empty());
    EXPECT_TRUE (host.watchedFds.empty());
}

TEST_F (ClapHostTest, HostWithoutExtensionsStillGetsAWorkingPlugin)
{
    ClapTestHost host (ClapTestHost::Offers { false, false, false, false });
    ClapTestInstance instance (host);
    ASSERT_NE (instance.plugin, nullptr);
    const auto depth = instance.parameterId ("Depth");
    setThroughFlush (instance, { { depth, 0.4 } });
    const auto saved = saveState (instance);
    EXPECT_TRUE (loadState (instance, saved));
    ASSERT_TRUE (instance.activate (44100.0, 128));
    const auto input = testSignal (2, 500, 44100.0);
    const auto output = processClap (instance, input, 2, 128, false);
    EXPECT_EQ (output.size(), 2u);
    instance.plugin->on_main_thread (instance.plugin);
}
