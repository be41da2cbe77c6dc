// Quorvel.vst3 and Quorvel.clap loaded as hosts load them and played on a host's audio thread,
// with every heap call on that thread counted. This executable exports its allocator (every
// form of operator new and delete, malloc, calloc, realloc, free and the aligned allocations),
// so the loaded modules bind to it: whatever the program, JUCE, the format layers or the C
// library on their behalf allocate on the audio thread is seen, not only the processor's own
// operator new.
//
// Each run plays on a thread made for it and counts from its very first call: a thread_local in
// a loaded module gets its storage from the C library on a thread's first use of it, which a
// host's new or re-created audio thread would pay inside its first block.

#include "support/AllocationCounter.h"
#include "support/ClapTestHost.h"
#include "support/TestSupport.h"
#include "tools/PluginHost.h"

#include <gtest/gtest.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wunused-parameter")
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/base/ibstream.h>
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/vst/ivstcomponent.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <dlfcn.h>
#include <malloc.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace chorusquorvel::clap;

namespace
{
//==============================================================================
// One run on an audio thread of its own.
struct Counted
{
    long allocations = 0, frees = 0;                   // everything on the thread
    long loadedAllocations = 0, loadedFrees = 0;       // without this executable's own calls
    std::string where;                                 // what was counted, when anything was
};

/** Runs `work` on a new thread, counting from its first call into it to its end, while this
    thread calls `meanwhile` over and over, as a host's main thread keeps serving the plug-in
    (its timers, its messages) while audio plays. */
Counted onNewAudioThread (const std::function<void()>& work, const std::function<void()>& meanwhile = {})
{
    Counted result;
    std::atomic<bool> finished { false };

    std::thread audioThread ([&] {
        {
            quorveltest::ScopedAllocationCount counting;
            work();
            result.allocations = counting.count();
            result.frees = counting.frees();
            result.loadedAllocations = counting.countFromLoadedCode();
            result.loadedFrees = counting.freesFromLoadedCode();
            if (result.allocations != 0 || result.frees != 0)
                result.where = counting.describe();
        }
        finished = true;
    });

    while (! finished.load())
    {
        if (meanwhile)
            meanwhile();
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    audioThread.join();
    return result;
}

//==============================================================================
// What a run plays: every switch of the pedal and the host's own bypass, with the knobs and the
// calibration level automated, over block sizes from 1 sample to the host's maximum.
struct Step
{
    const char* what;
    float footswitch, bypass, bufferedBypass, calibrationSource; // normalised
    bool hostBypass; // the format's bypass: VST3 processBlockBypassed, CLAP the bypass parameter
    bool automate;   // rate, depth and calibration level move on every block
};

constexpr Step steps[] = {
    { "the effect, its knobs automated", 0, 0, 0, 0, false, true },
    { "footswitch to bypass", 1, 0, 0, 0, false, false },
    { "footswitch back to the effect", 0, 0, 0, 0, false, true },
    { "the host's bypass", 0, 0, 0, 0, true, false },
    { "the host's bypass released", 0, 0, 0, 0, false, true },
    { "the bypass parameter automated", 0, 1, 0, 0, false, true },
    { "buffered bypass, footswitch to the buffer tone", 1, 0, 1, 0, false, true },
    { "the host's bypass over the buffer tone", 1, 0, 1, 0, true, false },
    { "DI calibration", 0, 0, 0, 1, false, true },
};

struct Layout
{
    int inputs, outputs;
    const char* name;
    clap_id clapConfig; // the plug-in's audio-ports-config for it
};

constexpr Layout layouts[] = {
    { 2, 2, "stereo", 0 },
    { 1, 1, "mono", 1 },
    { 1, 2, "mono to stereo", 2 },
};

constexpr double sampleRates[] = { 44100.0, 48000.0, 96000.0 };

// The host's announced maximum and the block sizes it then sends: single samples, odd sizes,
// one under the maximum and the maximum itself.
struct BlockPlan
{
    int maximum;
    std::array<int, 7> sizes;
};

constexpr BlockPlan blockPlans[] = {
    { 512, { 1, 2, 31, 64, 255, 511, 512 } },
    { 4096, { 1, 97, 3, 1000, 2049, 4095, 4096 } },
};

constexpr int largestBlock = 4096;

float sweep (int block, float offset)
{
    return std::fmod ((float) block * 0.137f + offset, 1.0f);
}

std::string describeRun (const Layout& layout, double rate, const BlockPlan& plan)
{
    std::ostringstream text;
    text << layout.name << ", " << rate << " Hz, blocks up to " << plan.maximum;
    return text.str();
}

// Noise at a guitar's level, made before a run so that the audio thread only copies it.
struct Noise
{
    Noise()
    {
        juce::Random random (15);
        for (auto& s : samples)
            s = random.nextFloat() * 0.4f - 0.2f;
    }

    void fill (float* destination, int count, int& position) const
    {
        if (position + count > (int) samples.size())
            position = 0;
        std::memcpy (destination, samples.data() + position, sizeof (float) * (std::size_t) count);
        position += count / 2 + 1;
    }

    std::vector<float> samples = std::vector<float> (3 * largestBlock);
};

//==============================================================================
// The seven parameters of either build, found by the names the host lists them under.
template <typename Parameter>
struct NamedParameters
{
    void take (const juce::String& name, Parameter p)
    {
        const std::pair<const char*, Parameter*> byName[] = {
            { "Rate", &rate }, { "Depth", &depth }, { "Footswitch", &footswitch }, { "Bypass", &bypass },
            { "Buffered Bypass", &bufferedBypass }, { "Calibration Source", &calibrationSource },
            { "Calibration Level", &calibrationLevel },
        };
        for (const auto& [listedName, slot] : byName)
            if (name == listedName)
                *slot = p;
    }

    template <typename IsFound>
    bool allFound (IsFound isFound) const
    {
        return isFound (rate) && isFound (depth) && isFound (footswitch) && isFound (bypass)
               && isFound (bufferedBypass) && isFound (calibrationSource) && isFound (calibrationLevel);
    }

    Parameter rate {}, depth {}, footswitch {}, bypass {}, bufferedBypass {}, calibrationSource {}, calibrationLevel {};
};

//==============================================================================
// The VST3 build through JUCE's VST3 hosting.
struct Vst3Parameters : NamedParameters<juce::AudioProcessorParameter*>
{
    explicit Vst3Parameters (juce::AudioPluginInstance& instance)
    {
        for (auto* p : instance.getParameters())
            take (p->getName (100), p);
    }

    bool complete() const
    {
        return allFound ([] (const auto* p) { return p != nullptr; });
    }
};

std::unique_ptr<juce::AudioPluginInstance> loadVst3()
{
    juce::String error;
    auto instance = quorveltools::loadVst3 (quorveltools::vst3BundleOf (juce::File (QUORVEL_VST3_BINARY)), 48000.0, 512, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

// Parameter changes reach the plug-in as a host's automation does: set on the audio thread
// before a block, handed over in that block's IParameterChanges.
// Returns how many blocks came back changed, to show that the plug-in really processed them.
int playVst3 (juce::AudioPluginInstance& plugin, const Vst3Parameters& p, const BlockPlan& plan,
              juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, const Noise& noise, std::vector<float>& input)
{
    int changed = 0;
    int block = 0, position = 0;
    for (const auto& step : steps)
    {
        p.footswitch->setValue (step.footswitch);
        p.bypass->setValue (step.bypass);
        p.bufferedBypass->setValue (step.bufferedBypass);
        p.calibrationSource->setValue (step.calibrationSource);

        for (auto size : plan.sizes)
        {
            if (step.automate)
            {
                p.rate->setValue (sweep (block, 0.0f));
                p.depth->setValue (sweep (block, 0.5f));
                p.calibrationLevel->setValue (sweep (block, 0.25f));
            }

            for (int c = 0; c < audio.getNumChannels(); ++c)
                noise.fill (audio.getWritePointer (c), size, position);

            std::memcpy (input.data(), audio.getReadPointer (0), sizeof (float) * (std::size_t) size);

            juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), audio.getNumChannels(), size);
            if (step.hostBypass)
                plugin.processBlockBypassed (view, midi);
            else
                plugin.processBlock (view, midi);

            if (std::memcmp (input.data(), audio.getReadPointer (0), sizeof (float) * (std::size_t) size) != 0)
                ++changed;
            ++block;
        }
    }
    return changed;
}

// A stream over a fixed buffer, so that saving a state through it allocates only in the plug-in.
class FixedStream final : public Steinberg::IBStream
{
public:
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::IBStream::iid)
            || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid))
        {
            *object = this;
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API read (void*, Steinberg::int32, Steinberg::int32* done) override
    {
        if (done != nullptr)
            *done = 0;
        return Steinberg::kResultFalse;
    }

    Steinberg::tresult PLUGIN_API write (void* data, Steinberg::int32 count, Steinberg::int32* done) override
    {
        const auto n = std::min<std::size_t> ((std::size_t) std::max (0, count), bytes.size() - size);
        std::memcpy (bytes.data() + size, data, n);
        size += n;
        if (done != nullptr)
            *done = (Steinberg::int32) n;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API seek (Steinberg::int64, Steinberg::int32, Steinberg::int64*) override { return Steinberg::kResultFalse; }

    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* position) override
    {
        if (position != nullptr)
            *position = (Steinberg::int64) size;
        return Steinberg::kResultOk;
    }

    std::array<char, 1 << 16> bytes {};
    std::size_t size = 0;
};

//==============================================================================
// The CLAP build through `clap_entry`, with the tests' host (support/ClapTestHost.h). It offers
// the timer the plug-in's event loop asks for, and no file descriptors, so the timer serves it.
quorveltest::ClapTestHost::Offers timersOnly()
{
    return { true, true, true, false };
}

struct ClapParameter
{
    clap_id id = CLAP_INVALID_ID;
    double min = 0.0, max = 1.0;

    double plain (float normalised) const { return min + (double) normalised * (max - min); }
};

struct ClapInstance : quorveltest::ClapTestInstance, NamedParameters<ClapParameter>
{
    explicit ClapInstance (quorveltest::ClapTestHost& hostToUse) : ClapTestInstance (hostToUse)
    {
        for (uint32_t i = 0; params != nullptr && i < params->count (plugin); ++i)
        {
            clap_param_info_t info {};
            if (! params->get_info (plugin, i, &info))
                continue;
            take (juce::String::fromUTF8 (info.name), ClapParameter { info.id, info.min_value, info.max_value });
        }
    }

    bool ready() const
    {
        return plugin != nullptr && params != nullptr && portsConfig != nullptr && timerSupport != nullptr
               && ! testHost.timerPeriods.empty() && allFound ([] (const ClapParameter& p) { return p.id != CLAP_INVALID_ID; });
    }

    // The host's main thread between blocks: the plug-in's timers fire.
    void serviceMainThread()
    {
        const auto timers = testHost.timerPeriods; // a timer may end or start timers
        for (const auto& timer : timers)
            timerSupport->on_timer (plugin, timer.first);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
};

// Input events in a fixed array, as a host hands them over: sorted by time.
struct ClapEvents
{
    ClapEvents()
    {
        list.ctx = this;
        list.size = [] (const clap_input_events_t* l) { return static_cast<ClapEvents*> (l->ctx)->count; };
        list.get = [] (const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
            auto& self = *static_cast<ClapEvents*> (l->ctx);
            return i < self.count ? &self.events[i].header : nullptr;
        };
        out.ctx = this;
        out.try_push = [] (const clap_output_events_t* l, const clap_event_header_t*) {
            ++static_cast<ClapEvents*> (l->ctx)->pushed;
            return true;
        };
    }

    void add (const ClapParameter& p, float normalised, uint32_t time)
    {
        if (count == events.size())
            return;
        auto& e = events[count++];
        e = {};
        e.header = { (uint32_t) sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        e.param_id = p.id;
        e.note_id = -1;
        e.port_index = e.channel = e.key = -1;
        e.value = p.plain (normalised);
    }

    std::array<clap_event_param_value_t, 16> events {};
    uint32_t count = 0;
    long pushed = 0;
    clap_input_events_t list {};
    clap_output_events_t out {};
};

struct ClapAudio
{
    explicit ClapAudio (const Layout& layout)
    {
        for (int c = 0; c < layout.inputs; ++c)
            inputPointers[(std::size_t) c] = inputs[(std::size_t) c].data();
        for (int c = 0; c < layout.outputs; ++c)
            outputPointers[(std::size_t) c] = outputs[(std::size_t) c].data();
        input = { inputPointers.data(), nullptr, (uint32_t) layout.inputs, 0, 0 };
        output = { outputPointers.data(), nullptr, (uint32_t) layout.outputs, 0, 0 };
    }

    std::array<std::vector<float>, 2> inputs { std::vector<float> (largestBlock), std::vector<float> (largestBlock) };
    std::array<std::vector<float>, 2> outputs { std::vector<float> (largestBlock), std::vector<float> (largestBlock) };
    std::array<float*, 2> inputPointers {}, outputPointers {};
    clap_audio_buffer_t input {}, output {};
};

// Everything a CLAP host does on its audio thread: start and stop processing, process with
// parameter events inside the block (which cut it into ranges), reset, and a params flush.
void playClap (ClapInstance& instance, const BlockPlan& plan, ClapAudio& audio, ClapEvents& events,
               const Noise& noise, int& refusals)
{
    auto* plugin = instance.plugin;
    if (! plugin->start_processing (plugin))
        ++refusals;

    int block = 0, position = 0;
    int64_t steadyTime = 0;
    for (std::size_t s = 0; s < std::size (steps); ++s)
    {
        const auto& step = steps[s];
        for (std::size_t b = 0; b < plan.sizes.size(); ++b)
        {
            const auto size = plan.sizes[b];
            events.count = 0;
            if (b == 0)
            {
                events.add (instance.footswitch, step.footswitch, 0);
                events.add (instance.bypass, step.hostBypass ? 1.0f : step.bypass, 0);
                events.add (instance.bufferedBypass, step.bufferedBypass, 0);
                events.add (instance.calibrationSource, step.calibrationSource, 0);
            }
            if (step.automate)
            {
                events.add (instance.rate, sweep (block, 0.0f), 0);
                events.add (instance.depth, sweep (block, 0.5f), (uint32_t) size / 2);
                events.add (instance.calibrationLevel, sweep (block, 0.25f), (uint32_t) size - 1);
            }

            for (uint32_t c = 0; c < audio.input.channel_count; ++c)
                noise.fill (audio.input.data32[c], size, position);

            clap_process_t process {};
            process.steady_time = steadyTime;
            process.frames_count = (uint32_t) size;
            process.audio_inputs = &audio.input;
            process.audio_outputs = &audio.output;
            process.audio_inputs_count = 1;
            process.audio_outputs_count = 1;
            process.in_events = &events.list;
            process.out_events = &events.out;
            if (plugin->process (plugin, &process) != CLAP_PROCESS_CONTINUE)
                ++refusals;

            steadyTime += size;
            ++block;
        }

        // Between steps, what hosts also do on the audio thread while active.
        if (s == 2)
        {
            plugin->reset (plugin);
        }
        else if (s == 4)
        {
            events.count = 0;
            events.add (instance.depth, 0.9f, 0);
            instance.params->flush (plugin, &events.list, &events.out);
        }
    }

    plugin->stop_processing (plugin);
}
} // namespace

//==============================================================================
// The counter first: that it sees what it must, or a zero below would mean nothing.

TEST (HostAllocation, CountsEveryWayOntoTheHeap)
{
    struct Row
    {
        const char* what;
        void (*call)();
    };

    static void* volatile kept = nullptr; // so that no allocation is optimised away
    const Row rows[] = {
        { "malloc", [] { kept = std::malloc (24); std::free (kept); } },
        { "calloc", [] { kept = std::calloc (3, 8); std::free (kept); } },
        { "realloc", [] { kept = std::realloc (nullptr, 24); std::free (kept); } },
        { "aligned_alloc", [] { kept = aligned_alloc (64, 128); std::free (kept); } },
        { "posix_memalign", [] { void* p = nullptr; if (posix_memalign (&p, 64, 24) == 0) kept = p; std::free (kept); } },
        { "memalign", [] { kept = memalign (64, 24); std::free (kept); } },
        { "operator new", [] { kept = new int (3); delete static_cast<int*> (kept); } },
        { "operator new[]", [] { kept = new float[5]; delete[] static_cast<float*> (kept); } },
        { "operator new (nothrow)", [] { kept = new (std::nothrow) int (3); delete static_cast<int*> (kept); } },
        { "aligned operator new", [] {
              struct alignas (64) Block { float samples[16]; };
              kept = new Block();
              delete static_cast<Block*> (kept);
          } },
        { "std::string", [] {
              std::string text (100, 'x');
              kept = text.data();
          } },
    };

    for (const auto& row : rows)
    {
        const auto counted = onNewAudioThread (row.call);
        EXPECT_EQ (counted.allocations, 1) << row.what << "\n" << counted.where;
        EXPECT_EQ (counted.frees, 1) << row.what << "\n" << counted.where;
    }
}

TEST (HostAllocation, CountsTheThreadStorageOfALoadedModuleOnEachNewThread)
{
    auto* handle = dlopen (QUORVEL_THREAD_LOCAL_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << dlerror();
    auto* touch = reinterpret_cast<int (*)()> (dlsym (handle, "quorvelProbeTouchThreadLocal"));
    ASSERT_NE (touch, nullptr);

    for (int thread = 0; thread < 2; ++thread)
    {
        long again = -1;
        const auto counted = onNewAudioThread ([&] {
            touch();
            quorveltest::ScopedAllocationCount secondUse;
            touch();
            again = secondUse.count();
        });
        EXPECT_GE (counted.allocations, 1) << "thread " << thread;
        EXPECT_EQ (again, 0) << "thread " << thread << "\n" << counted.where;
    }
}

// The template probe's growth of a vector, built into this executable too (TemplateProbe.cpp).
extern "C" std::size_t quorvelGrowPointerListHere();

TEST (HostAllocation, CountsWhatALoadedModuleAllocatesThroughTheExecutablesCopyOfATemplate)
{
    auto* handle = dlopen (QUORVEL_TEMPLATE_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << dlerror();
    auto* growThere = reinterpret_cast<std::size_t (*)()> (dlsym (handle, "quorvelProbeGrowPointerList"));
    ASSERT_NE (growThere, nullptr);

    const struct
    {
        const char* what;
        std::size_t (*grow)();
        long fromLoadedCode;
    } rows[] = {
        { "this executable's own growth", quorvelGrowPointerListHere, 0 },
        { "the module's growth", growThere, 1 },
    };

    for (const auto& row : rows)
    {
        const auto counted = onNewAudioThread ([&] { row.grow(); });
        ASSERT_EQ (counted.allocations, 1) << row.what << "\n" << counted.where;

        // Either way the allocation comes from the executable's copy of the template: the
        // module's call has bound to it, as a plug-in's did before it exported only its entry.
        EXPECT_NE (counted.where.find ("(this executable"), std::string::npos) << row.what << "\n" << counted.where;
        EXPECT_EQ (counted.loadedAllocations, row.fromLoadedCode) << row.what << "\n" << counted.where;
        EXPECT_EQ (counted.loadedFrees, row.fromLoadedCode) << row.what << "\n" << counted.where;
    }
}

TEST (HostAllocation, CountsWhatTheClapModuleItselfAllocates)
{
    quorveltest::ClapTestHost host (timersOnly());
    ClapInstance instance (host);
    ASSERT_TRUE (instance.ready());

    // Formatting a value makes JUCE strings inside the module: its own calls must land here.
    const auto counted = onNewAudioThread ([&] {
        char text[64];
        instance.params->value_to_text (instance.plugin, instance.rate.id, 1.5, text, sizeof (text));
    });
    EXPECT_GE (counted.allocations, 1);
    EXPECT_NE (counted.where.find ("Quorvel.clap"), std::string::npos) << counted.where;
}

TEST (HostAllocation, CountsWhatTheVst3ModuleItselfAllocates)
{
    auto plugin = loadVst3();
    ASSERT_NE (plugin, nullptr);
    struct ComponentOf final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override
        {
            component = static_cast<Steinberg::Vst::IComponent*> (client.getIComponentPtr());
        }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    plugin->getExtensions (visitor);
    auto* component = visitor.component;
    ASSERT_NE (component, nullptr);

    // Saving the state into a stream that allocates nothing: every allocation is the module's.
    FixedStream stream;
    const auto counted = onNewAudioThread ([&] { component->getState (&stream); });
    EXPECT_GT (stream.size, 0u);
    EXPECT_GE (counted.allocations, 1);
    EXPECT_NE (counted.where.find ("Quorvel.so"), std::string::npos) << counted.where;
}

//==============================================================================
// The promise: nothing on the audio thread touches the heap, from the first block on.

TEST (HostAllocation, Vst3PlaysWithoutAllocating)
{
    Noise noise;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> audio (2, largestBlock);
    std::vector<float> input (largestBlock);
    long hostsOwn = 0;

    for (const auto& layout : layouts)
    {
        auto plugin = loadVst3();
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (quorveltools::setLayout (*plugin, layout.inputs, layout.outputs)) << layout.name;
        const Vst3Parameters parameters (*plugin);
        ASSERT_TRUE (parameters.complete());

        for (auto rate : sampleRates)
        {
            for (const auto& plan : blockPlans)
            {
                plugin->releaseResources();
                plugin->prepareToPlay (rate, plan.maximum);

                juce::AudioBuffer<float> channels (audio.getArrayOfWritePointers(), std::max (layout.inputs, layout.outputs), largestBlock);
                int changed = 0;
                const auto counted = onNewAudioThread ([&] { changed = playVst3 (*plugin, parameters, plan, channels, midi, noise, input); },
                                                       [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (2); });

                // JUCE's hosting side is compiled into this test and is not the plug-in: its own
                // calls are told apart by their caller and only reported. (JUCE 7.0.5's host
                // grows a vector of channel pointers per bus on an instance's first block.)
                hostsOwn += counted.allocations - counted.loadedAllocations;
                EXPECT_GT (changed, (int) (std::size (steps) * plan.sizes.size()) / 2) << describeRun (layout, rate, plan);
                EXPECT_EQ (counted.loadedAllocations, 0) << describeRun (layout, rate, plan) << "\n" << counted.where;
                EXPECT_EQ (counted.loadedFrees, 0) << describeRun (layout, rate, plan) << "\n" << counted.where;
            }
        }
        plugin->releaseResources();
    }

    RecordProperty ("juceHostAllocations", std::to_string (hostsOwn));
}

TEST (HostAllocation, ClapPlaysWithoutAllocating)
{
    Noise noise;
    ClapEvents events;

    for (const auto& layout : layouts)
    {
        quorveltest::ClapTestHost host (timersOnly());
        ClapInstance instance (host);
        ASSERT_TRUE (instance.ready());
        ASSERT_TRUE (instance.portsConfig->select (instance.plugin, layout.clapConfig)) << layout.name;
        ClapAudio audio (layout);

        for (auto rate : sampleRates)
        {
            for (const auto& plan : blockPlans)
            {
                // Processing starts and stops on the audio thread (playClap).
                instance.activated = instance.plugin->activate (instance.plugin, rate, 1, (uint32_t) plan.maximum);
                ASSERT_TRUE (instance.activated);

                int refusals = 0;
                const auto counted = onNewAudioThread ([&] { playClap (instance, plan, audio, events, noise, refusals); },
                                                       [&] { instance.serviceMainThread(); });

                instance.deactivate();

                EXPECT_EQ (refusals, 0) << describeRun (layout, rate, plan);
                EXPECT_EQ (counted.allocations, 0) << describeRun (layout, rate, plan) << "\n" << counted.where;
                EXPECT_EQ (counted.frees, 0) << describeRun (layout, rate, plan) << "\n" << counted.where;
            }
        }
    }
}
