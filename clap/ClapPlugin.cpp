/*
 * Runs one CLAP plug-in instance around the program's JUCE processor. The C record's function
 * pointers route through ClapPluginTables into ClapPlugin's methods, each behind from() and an
 * exception guard. init() creates the processor, selects the first ports configuration, and builds
 * a parameter table keyed by hashed string ids. activate, process and deactivate drive
 * prepareToPlay and processBlock, and process cuts each block at event times. Host parameter
 * events are applied through applyHostValue, while the processor's own changes arrive as listener
 * calls, pass through a lock-guarded FIFO, and leave with flush or process output events.
 */
#include "clap/ClapPlugin.h"

#include "clap/ClapEntry.h"
#include "clap/ClapStateStream.h"
#include "engine/ClapCreationScope.h"
#include "engine/StateRestorer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// The program's creation function; both format wrappers call it once per plug-in instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace chorusquorvel
{
using namespace clap;

namespace
{
// Zeroes the whole buffer first, so unused bytes are zero, then copies as UTF-8 within capacity; a
// null or zero-sized buffer is left alone.
void copyText (const juce::String& text, char* destination, std::size_t capacity)
{
    if (destination == nullptr || capacity == 0)
        return;

    std::memset (destination, 0, capacity);
    text.copyToUTF8 (destination, capacity); // never splits a character, always terminated
}

// Loops because a stream may take fewer bytes than offered; 10 bytes accepted as 6 and then 4 take
// two calls.
bool writeAll (const clap_ostream_t& stream, const void* data, std::size_t size)
{
    auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto written = stream.write (&stream, bytes, (uint64_t) size);
        // A count above what was offered also fails, since advancing by it would step past the end
        // of the data.
        if (written <= 0 || (uint64_t) written > size)
            return false; // an error, or a stream that makes no progress
        bytes += written;
        size -= (std::size_t) written;
    }
    return true;
}

// Any count other than 1, including 0, maps to stereo.
juce::AudioChannelSet channelSetFor (int channels)
{
    return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
}
} // namespace

//==============================================================================
// The C tables. Every function resolves its instance through from(), which refuses a null or
// foreign record, and runs inside guarded(), which turns an exception into the refusal.
struct ClapPluginTables
{
    static bool QUORVEL_CLAP_ABI init (const clap_plugin_t* p)
    {
        return ClapPlugin::guarded (p, false, [] (ClapPlugin& self) { return self.init(); });
    }

    // Cannot use guarded, because the instance must be deleted even when its cleanup throws; the
    // exception is swallowed first.
    static void QUORVEL_CLAP_ABI destroy (const clap_plugin_t* p)
    {
        if (auto* self = ClapPlugin::from (p))
        {
            try
            {
                self->destroy();
            }
            catch (...)
            {
            }
            // The record is a member of the deleted object, so it is gone after this line.
            delete self;
        }
    }

    static bool QUORVEL_CLAP_ABI activate (const clap_plugin_t* p, double rate, uint32_t minFrames, uint32_t maxFrames)
    {
        return ClapPlugin::guarded (p, false, [&] (ClapPlugin& self) { return self.activate (rate, minFrames, maxFrames); });
    }

    static void QUORVEL_CLAP_ABI deactivate (const clap_plugin_t* p)
    {
        ClapPlugin::guardedVoid (p, [] (ClapPlugin& self) { self.deactivate(); });
    }

    static bool QUORVEL_CLAP_ABI startProcessing (const clap_plugin_t* p)
    {
        // Nothing needs preparing beyond activate; processing may start only on an active
        // instance.
        return ClapPlugin::guarded (p, false, [] (ClapPlugin& self) { return self.active.load(); });
    }

    static void QUORVEL_CLAP_ABI stopProcessing (const clap_plugin_t* p)
    {
        // As JUCE's VST3 client does when processing stops: the processor clears its state.
        ClapPlugin::guardedVoid (p, [] (ClapPlugin& self) { self.reset(); });
    }

    static void QUORVEL_CLAP_ABI reset (const clap_plugin_t* p)
    {
        ClapPlugin::guardedVoid (p, [] (ClapPlugin& self) { self.reset(); });
    }

    // A null process structure is reported as an error instead of being dereferenced.
    static clap_process_status QUORVEL_CLAP_ABI process (const clap_plugin_t* p, const clap_process_t* process)
    {
        return ClapPlugin::guarded (p, (clap_process_status) CLAP_PROCESS_ERROR, [&] (ClapPlugin& self) {
            return process != nullptr ? self.process (*process) : (clap_process_status) CLAP_PROCESS_ERROR;
        });
    }

    static const void* QUORVEL_CLAP_ABI getExtension (const clap_plugin_t* p, const char* id)
    {
        return ClapPlugin::guarded (p, (const void*) nullptr, [&] (ClapPlugin& self) { return self.getExtension (id); });
    }

    static void QUORVEL_CLAP_ABI onMainThread (const clap_plugin_t* p)
    {
        ClapPlugin::guardedVoid (p, [] (ClapPlugin& self) { self.onMainThread(); });
    }

    //==========================================================================
    static uint32_t QUORVEL_CLAP_ABI audioPortCount (const clap_plugin_t* p, bool isInput)
    {
        return ClapPlugin::guarded (p, 0u, [&] (ClapPlugin& self) { return self.audioPortCount (isInput); });
    }

    static bool QUORVEL_CLAP_ABI audioPortInfo (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info)
    {
        return ClapPlugin::guarded (p, false, [&] (ClapPlugin& self) {
            return info != nullptr && self.audioPortInfo (index, isInput, *info);
        });
    }

    // These tables are shared by every instance; the plug-in pointer passed to each function
    // selects the instance.
    static constexpr clap_plugin_audio_ports_t audioPorts { audioPortCount, audioPortInfo };

    static uint32_t QUORVEL_CLAP_ABI portsConfigCount (const clap_plugin_t* p)
    {
        return ClapPlugin::guarded (p, 0u, [] (ClapPlugin& self) { return self.portsConfigCount(); });
    }

    static bool QUORVEL_CLAP_ABI portsConfigInfo (const clap_plugin_t* p, uint32_t index, clap_audio_ports_config_t* config)
    {
        return ClapPlugin::guarded (p, false, [&] (ClapPlugin& self) {
            return config != nullptr && self.portsConfigInfo (index, *config);
        });
    }

    static bool QUORVEL_CLAP_ABI portsConfigSelect (const clap_plugin_t* p, clap_id id)
    {
        return ClapPlugin::guarded (p, false, [&] (ClapPlugin& self) { return self.selectPortsConfig (id); });
    }

    static constexpr clap_plugin_audio_ports_config_t audioPortsConfig { portsConfigCount, portsConfigInfo, portsConfigSelect };

    //==========================================================================
    static uint32_t QUORVEL_CLAP_ABI paramsCount (const clap_plugin_t* p)
    {
        return ClapPlugin::guarded (p, 0u, [] (ClapPlugin& self) { return self.parameterCount(); });
    }

    static bool QUORVEL_CLAP_ABI paramsInfo (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info)
    {
        return ClapPlugin::guarded (p, false, [&] (ClapPlugin& self) {
            return info != nullptr && self.parameterInfo (index, *info);
        });
    }

    static bool QUORVEL_CLAP_ABI paramsValue (const clap_plugin_t* p, clap_id id, double* value)
    {
        return ClapPlugin::guarded (p, false, [&] (ClapPlugin& self) {
            return value != nullptr && self.parameterValue (id, *value);
        });
    }

    static bool QUORVEL_CLAP_ABI paramsValueToText (const clap_plugin_t* p, clap_id id, double value, char* buffer, uint32_t capacity)
    {
        return ClapPlugin::guarded (p, false, [&] (ClapPlugin& self) { return self.valueToText (id, value, buffer, capacity); });
    }

    static bool QUORVEL_CLAP_ABI paramsTextToValue (const clap_plugin_t* p, clap_id id, const char* text, double* value)
    {
        return ClapPlugin::guarded (p, false, [&] (ClapPlugin& self) {
            return text != nullptr && value != nullptr && self.textToValue (id, text, *value);
        });
    }

    static void QUORVEL_CLAP_ABI paramsFlush (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out)
    {
        ClapPlugin::guardedVoid (p, [&] (ClapPlugin& self) { self.flushParameters (in, out); });
    }

    static constexpr clap_plugin_params_t params { paramsCount, paramsInfo, paramsValue,
                                                   paramsValueToText, paramsTextToValue, paramsFlush };

    //==========================================================================
    static bool QUORVEL_CLAP_ABI stateSave (const clap_plugin_t* p, const clap_ostream_t* stream)
    {
        // A stream without a write function is refused before the processor does any work.
        return ClapPlugin::guarded (p, false, [&] (ClapPlugin& self) {
            return stream != nullptr && stream->write != nullptr && self.saveState (*stream);
        });
    }

    static bool QUORVEL_CLAP_ABI stateLoad (const clap_plugin_t* p, const clap_istream_t* stream)
    {
        return ClapPlugin::guarded (p, false, [&] (ClapPlugin& self) {
            return stream != nullptr && stream->read != nullptr && self.loadState (*stream);
        });
    }

    static constexpr clap_plugin_state_t state { stateSave, stateLoad };

    //==========================================================================
    static uint32_t QUORVEL_CLAP_ABI latencyGet (const clap_plugin_t* p)
    {
        return ClapPlugin::guarded (p, 0u, [] (ClapPlugin& self) { return self.latency(); });
    }

    static constexpr clap_plugin_latency_t latency { latencyGet };

    //==========================================================================
    static void QUORVEL_CLAP_ABI onTimer (const clap_plugin_t* p, clap_id id)
    {
        // The event loop exists only after init; timer callbacks arriving earlier are ignored.
        ClapPlugin::guardedVoid (p, [&] (ClapPlugin& self) {
            if (self.eventLoop != nullptr)
                self.eventLoop->onTimer (id);
        });
    }

    static constexpr clap_plugin_timer_support_t timerSupport { onTimer };

    static void QUORVEL_CLAP_ABI onFd (const clap_plugin_t* p, int fd, clap_posix_fd_flags_t flags)
    {
        ClapPlugin::guardedVoid (p, [&] (ClapPlugin& self) {
            if (self.eventLoop != nullptr)
                self.eventLoop->onFd (fd, flags);
        });
    }

    static constexpr clap_plugin_posix_fd_support_t posixFdSupport { onFd };

    //==========================================================================
    template <typename Function>
    static bool withEditor (const clap_plugin_t* p, Function&& function)
    {
        // Shared by the gui calls that need the editor host, which exists only after a successful
        // init, so earlier calls are refused.
        return ClapPlugin::guarded (p, false, [&] (ClapPlugin& self) {
            return self.editorHost != nullptr && function (*self.editorHost);
        });
    }

    static bool QUORVEL_CLAP_ABI guiIsApiSupported (const clap_plugin_t* p, const char* api, bool isFloating)
    {
        // Does not use the instance, but still goes through guarded so that a foreign record is
        // refused.
        return ClapPlugin::guarded (p, false, [&] (ClapPlugin&) { return ClapEditorHost::isApiSupported (api, isFloating); });
    }

    static bool QUORVEL_CLAP_ABI guiPreferredApi (const clap_plugin_t* p, const char** api, bool* isFloating)
    {
        return ClapPlugin::guarded (p, false, [&] (ClapPlugin&) {
            // The preferred api is reported only where it is also supported, so on non-X11
            // platforms this returns false.
            if (api == nullptr || isFloating == nullptr || ! ClapEditorHost::isApiSupported (CLAP_WINDOW_API_X11, false))
                return false;
            *api = CLAP_WINDOW_API_X11;
            *isFloating = false;
            return true;
        });
    }

    static bool QUORVEL_CLAP_ABI guiCreate (const clap_plugin_t* p, const char* api, bool isFloating)
    {
        return ClapPlugin::guarded (p, false, [&] (ClapPlugin& self) {
            // A window that nothing services would freeze: the host must run JUCE's loop. What
            // it refused at init is asked for once more; a refusal now means no editor.
            if (! ClapEditorHost::isApiSupported (api, isFloating) || self.eventLoop == nullptr
                || self.editorHost == nullptr || ! self.eventLoop->askForService())
                return false;
            return self.editorHost->create();
        });
    }

    static void QUORVEL_CLAP_ABI guiDestroy (const clap_plugin_t* p)
    {
        ClapPlugin::guardedVoid (p, [] (ClapPlugin& self) {
            if (self.editorHost != nullptr)
                self.editorHost->destroy();
        });
    }

    static bool QUORVEL_CLAP_ABI guiSetScale (const clap_plugin_t*, double)
    {
        // On X11 the editor follows JUCE's own display scale; the host's value is not used.
        return false;
    }

    static bool QUORVEL_CLAP_ABI guiGetSize (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    {
        return withEditor (p, [&] (ClapEditorHost& e) { return width != nullptr && height != nullptr && e.getSize (*width, *height); });
    }

    static bool QUORVEL_CLAP_ABI guiCanResize (const clap_plugin_t* p)
    {
        return withEditor (p, [] (ClapEditorHost& e) { return e.canResize(); });
    }

    static bool QUORVEL_CLAP_ABI guiResizeHints (const clap_plugin_t* p, clap_gui_resize_hints_t* hints)
    {
        return withEditor (p, [&] (ClapEditorHost& e) { return hints != nullptr && e.getResizeHints (*hints); });
    }

    static bool QUORVEL_CLAP_ABI guiAdjustSize (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    {
        return withEditor (p, [&] (ClapEditorHost& e) { return width != nullptr && height != nullptr && e.adjustSize (*width, *height); });
    }

    static bool QUORVEL_CLAP_ABI guiSetSize (const clap_plugin_t* p, uint32_t width, uint32_t height)
    {
        return withEditor (p, [&] (ClapEditorHost& e) { return e.setSize (width, height); });
    }

    static bool QUORVEL_CLAP_ABI guiSetParent (const clap_plugin_t* p, const clap_window_t* window)
    {
        return withEditor (p, [&] (ClapEditorHost& e) { return window != nullptr && e.setParent (*window); });
    }

    static bool QUORVEL_CLAP_ABI guiSetTransient (const clap_plugin_t*, const clap_window_t*)
    {
        return false; // only embedded windows are offered
    }

    // Titles only matter to floating windows, which are never offered.
    static void QUORVEL_CLAP_ABI guiSuggestTitle (const clap_plugin_t*, const char*) {}

    static bool QUORVEL_CLAP_ABI guiShow (const clap_plugin_t* p)
    {
        return withEditor (p, [] (ClapEditorHost& e) { return e.show(); });
    }

    static bool QUORVEL_CLAP_ABI guiHide (const clap_plugin_t* p)
    {
        return withEditor (p, [] (ClapEditorHost& e) { return e.hide(); });
    }

    static constexpr clap_plugin_gui_t gui { guiIsApiSupported, guiPreferredApi, guiCreate, guiDestroy,
                                             guiSetScale, guiGetSize, guiCanResize, guiResizeHints,
                                             guiAdjustSize, guiSetSize, guiSetParent, guiSetTransient,
                                             guiSuggestTitle, guiShow, guiHide };
};

//==============================================================================
ClapPlugin* ClapPlugin::from (const clap_plugin_t* plugin) noexcept
{
    // Refuses a null record, or one whose plugin_data was cleared by the destructor.
    if (plugin == nullptr || plugin->plugin_data == nullptr)
        return nullptr;

    auto* self = static_cast<ClapPlugin*> (plugin->plugin_data);
    // The record is a member of the instance, so its address must match; a record that merely
    // carries a pointer here is refused.
    return &self->record == plugin ? self : nullptr;
}

// Every C entry point is noexcept, and an exception escaping into the host would terminate the
// program, so any exception becomes the refusal value.
template <typename Result, typename Function>
Result ClapPlugin::guarded (const clap_plugin_t* plugin, Result refusal, Function&& function) noexcept
{
    auto* self = from (plugin);
    if (self == nullptr)
        return refusal;

    try
    {
        return function (*self);
    }
    catch (...)
    {
        return refusal;
    }
}

template <typename Function>
void ClapPlugin::guardedVoid (const clap_plugin_t* plugin, Function&& function) noexcept
{
    if (auto* self = from (plugin))
    {
        try
        {
            function (*self);
        }
        catch (...)
        {
        }
    }
}

const clap_plugin_t* ClapPlugin::create (const clap_host_t* host)
{
    // A null host, or one whose CLAP version isCompatible rejects, gets no instance.
    if (host == nullptr || ! isCompatible (host->clap_version))
        return nullptr;

    try
    {
        // The host holds the instance through the returned record until it calls destroy, which
        // deletes it; a throwing constructor yields null.
        return &(new ClapPlugin (*host))->record;
    }
    catch (...)
    {
        return nullptr;
    }
}

// CLAP ids are 32-bit, so the string id's hash is used with its top bit cleared; this keeps every
// id below 0x80000000, apart from UINT32_MAX, the invalid id. init refuses any collision.
clap_id ClapPlugin::parameterIdFor (const juce::String& stringId) noexcept
{
    return static_cast<clap_id> (stringId.hashCode()) & 0x7fffffffu;
}

ClapPlugin::ClapPlugin (const clap_host_t& hostToUse) : host (hostToUse)
{
    // plugin_data points back at this object, and from() checks both directions.
    record.desc = &clapDescriptor();
    record.plugin_data = this;
    record.init = ClapPluginTables::init;
    record.destroy = ClapPluginTables::destroy;
    record.activate = ClapPluginTables::activate;
    record.deactivate = ClapPluginTables::deactivate;
    record.start_processing = ClapPluginTables::startProcessing;
    record.stop_processing = ClapPluginTables::stopProcessing;
    record.reset = ClapPluginTables::reset;
    record.process = ClapPluginTables::process;
    record.get_extension = ClapPluginTables::getExtension;
    record.on_main_thread = ClapPluginTables::onMainThread;
}

ClapPlugin::~ClapPlugin()
{
    // destroy() has released everything in order; this only makes sure of it.
    record.plugin_data = nullptr;
}

//==============================================================================
bool ClapPlugin::init()
{
    if (initialised || processor != nullptr)
        return false; // once per instance; after a failed init the host may only destroy it

    // The host's main thread becomes JUCE's message thread for this module.
    juceLibrary = std::make_unique<juce::SharedResourcePointer<juce::ScopedJuceInitialiser_GUI>>();

    {
        // The scope object lives only for the createPluginFilter call, so whatever it marks holds
        // only while the processor is being constructed.
        const ClapCreationScope creatingForClap;
        processor.reset (createPluginFilter());
    }

    if (processor == nullptr)
        return false;

    // The first configuration is the default layout; a processor that refuses it fails init.
    if (! selectPortsConfig (portsConfigs[0].id))
        return false;

    const auto& parameters = processor->getParameters();
    parameterTable.reserve ((std::size_t) parameters.size());
    for (auto* parameter : parameters)
    {
        Parameter p;
        // index is the processor's parameter index, which listener callbacks and the pending FIFO
        // carry; id is what the host sees.
        p.index = parameter->getParameterIndex();
        p.parameter = parameter;
        p.ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
        // A parameter without a string id falls back to its index as text, so index 3 hashes "3".
        p.id = parameterIdFor (withId != nullptr ? withId->paramID : juce::String (p.index));
        const auto steps = parameter->getNumSteps();
        // Only discrete or boolean parameters with 2 to 4096 steps are stepped; a boolean with 2
        // steps qualifies, while a discrete one reporting 10000 steps is shown as continuous.
        p.stepped = (parameter->isDiscrete() || parameter->isBoolean()) && steps >= 2 && steps <= 4096;
        p.isBypass = parameter == processor->getBypassParameter();

        // Two string ids hashing alike would make one parameter unreachable: refuse to load
        // rather than let a host automate the wrong one.
        if (findParameter (p.id) != nullptr)
            return false;
        // The table is filled in getParameters() order; emitPendingChanges uses a processor
        // parameter index directly as a position in it.
        parameterTable.push_back (p);
    }

    if (host.get_extension != nullptr)
    {
        // Both host extensions are optional; when they are null, no flush requests, rescans or
        // latency notices are sent.
        hostParams = static_cast<const clap_host_params_t*> (host.get_extension (&host, CLAP_EXT_PARAMS));
        hostLatency = static_cast<const clap_host_latency_t*> (host.get_extension (&host, CLAP_EXT_LATENCY));
    }

    // From here on the plug-in answers for its extensions. A host may check, when a timer or a
    // descriptor is registered below, that the plug-in offers the matching callback, and
    // refuses the registration when it does not.
    extensionsOffered = true;

    // Created only now, since the editor host keeps a reference to the processor.
    editorHost = std::make_unique<ClapEditorHost> (*processor, host);
    // From here on, the processor's parameter and change notifications reach the listener
    // callbacks below, on whichever thread caused them.
    processor->addListener (this);

    // Registrations the host refuses leave an instance that processes, saves and automates
    // as usual; only the editor is refused while nothing runs JUCE's loop.
    eventLoop = std::make_unique<ClapEventLoop> (host);
    // Set last, so every method that checks initialised sees a complete instance.
    initialised = true;
    return true;
}

void ClapPlugin::destroy()
{
    editorHost.reset(); // the editor always goes before the processor

    if (processor != nullptr)
    {
        processor->removeListener (this);
        // A host that destroys without deactivating still gets releaseResources before the
        // processor goes.
        if (active.load())
            processor->releaseResources();
        processor.reset();
    }

    // The event loop goes after the editor and processor, and juceLibrary last; it may shut JUCE
    // down when no other instance still holds it.
    eventLoop.reset();
    juceLibrary.reset();
    active = false;
    initialised = false;
    extensionsOffered = false;
}

bool ClapPlugin::activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames)
{
    // Refuses a call before init, a second activation, a rate that is not positive or not finite,
    // zero or inverted frame bounds, and a maxFrames too large for an int.
    if (! initialised || active.load() || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate)
        || maxFrames == 0 || minFrames > maxFrames || maxFrames > (uint32_t) std::numeric_limits<int>::max())
        return false;

    // While this is set, reportLatencyChange leaves latency changes made during prepareToPlay to
    // the check below.
    const juce::ScopedValueSetter<bool> beingActivated (activating, true);

    // Only maxFrames reaches the processor; minFrames is only checked.
    processor->setRateAndBufferSizeDetails (sampleRate, (int) maxFrames);
    processor->prepareToPlay (sampleRate, (int) maxFrames);
    // process() never gives processBlock more than this many frames in one chunk.
    maxFramesPerCall = maxFrames;

    // The host reads the latency after activation; tell it when it moved since it last did.
    const auto latencyNow = processor->getLatencySamples();
    // Nothing is signalled while latencyKnownToHost is negative; if it was 0 and the processor now
    // reports 128 samples, the host gets changed.
    if (latencyNow != latencyKnownToHost && latencyKnownToHost >= 0
        && hostLatency != nullptr && hostLatency->changed != nullptr)
        hostLatency->changed (&host);
    latencyKnownToHost = latencyNow;

    // Set last, because process() checks active and so refuses until the processor is fully
    // prepared.
    active = true;
    return true;
}

void ClapPlugin::deactivate()
{
    // exchange makes a repeated deactivate a no-op, so releaseResources runs once per activation.
    if (! active.exchange (false))
        return;

    processor->releaseResources();
}

void ClapPlugin::reset()
{
    // An inactive processor has nothing to clear.
    if (active.load())
        processor->reset();
}

const void* ClapPlugin::getExtension (const char* id) const
{
    // Until init reaches extensionsOffered, the host is told that no extension exists.
    if (id == nullptr || ! extensionsOffered.load())
        return nullptr;

    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

    if (is (CLAP_EXT_AUDIO_PORTS))         return &ClapPluginTables::audioPorts;
    if (is (CLAP_EXT_AUDIO_PORTS_CONFIG))  return &ClapPluginTables::audioPortsConfig;
    if (is (CLAP_EXT_PARAMS))              return &ClapPluginTables::params;
    if (is (CLAP_EXT_STATE))               return &ClapPluginTables::state;
    if (is (CLAP_EXT_LATENCY))             return &ClapPluginTables::latency;
    if (is (CLAP_EXT_TIMER_SUPPORT))       return &ClapPluginTables::timerSupport;
    if (is (CLAP_EXT_POSIX_FD_SUPPORT))    return &ClapPluginTables::posixFdSupport;
    // The gui is offered only when the processor has an editor; processor is non-null here because
    // extensionsOffered is set after it is created.
    if (is (CLAP_EXT_GUI) && processor->hasEditor())
        return &ClapPluginTables::gui;
    return nullptr;
}

void ClapPlugin::onMainThread()
{
    // Nothing is deferred to this callback; a host without timers still gets JUCE's pending
    // messages run whenever it calls here.
    if (eventLoop != nullptr && ! eventLoop->isServiced())
        ClapEventLoop::dispatchPending();
}

bool ClapPlugin::isMainThread() const
{
    return juce::MessageManager::existsAndIsCurrentThread();
}

//==============================================================================
uint32_t ClapPlugin::audioPortCount (bool) const
{
    // One main port in each direction, and only after init; the direction argument does not change
    // the count.
    return initialised ? 1u : 0u;
}

bool ClapPlugin::audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t& info) const
{
    if (! initialised || index != 0)
        return false;

    // Channel counts come from the processor's current layout, which selectPortsConfig set.
    const auto channels = processor->getChannelCountOfBus (isInput, 0);
    const auto otherChannels = processor->getChannelCountOfBus (! isInput, 0);
    // Only mono and stereo ports are described; any other count yields no info.
    if (channels < 1 || channels > 2)
        return false;

    std::memset (&info, 0, sizeof (info));
    info.id = 0;
    const auto* bus = processor->getBus (isInput, 0);
    // A missing bus object falls back to the name "Input" or "Output".
    copyText (bus != nullptr ? bus->getName() : juce::String (isInput ? "Input" : "Output"), info.name, sizeof (info.name));
    info.flags = CLAP_AUDIO_PORT_IS_MAIN;
    info.channel_count = (uint32_t) channels;
    info.port_type = channels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    // In-place processing pairs the two ports only when they carry the same channels.
    info.in_place_pair = channels == otherChannels ? 0 : CLAP_INVALID_ID;
    return true;
}

uint32_t ClapPlugin::portsConfigCount() const
{
    return initialised ? (uint32_t) portsConfigs.size() : 0u;
}

bool ClapPlugin::portsConfigInfo (uint32_t index, clap_audio_ports_config_t& config) const
{
    if (! initialised || index >= portsConfigs.size())
        return false;

    const auto& c = portsConfigs[index];
    std::memset (&config, 0, sizeof (config));
    config.id = c.id;
    copyText (c.name, config.name, sizeof (config.name));
    // Every configuration has exactly one main input and one main output; only their channel
    // counts differ.
    config.input_port_count = 1;
    config.output_port_count = 1;
    config.has_main_input = true;
    config.main_input_channel_count = (uint32_t) c.inputChannels;
    config.main_input_port_type = c.inputChannels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    config.has_main_output = true;
    config.main_output_channel_count = (uint32_t) c.outputChannels;
    config.main_output_port_type = c.outputChannels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    return true;
}

bool ClapPlugin::selectPortsConfig (clap_id id)
{
    // The layout may change only while inactive, and only once the processor exists.
    if (processor == nullptr || active.load())
        return false;

    const auto found = std::find_if (portsConfigs.begin(), portsConfigs.end(), [id] (const PortsConfig& c) { return c.id == id; });
    if (found == portsConfigs.end())
        return false;

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSetFor (found->inputChannels));
    layout.outputBuses.add (channelSetFor (found->outputChannels));

    // The processor decides what it supports; a refused layout leaves the current one.
    if (! processor->setBusesLayout (layout))
        return false;

    // Records the host's choice only after the processor has accepted the layout.
    selectedConfig = id;
    return true;
}

//==============================================================================
const ClapPlugin::Parameter* ClapPlugin::findParameter (clap_id id) const noexcept
{
    // Linear search by host id; an unknown id gives null.
    for (const auto& p : parameterTable)
        if (p.id == id)
            return &p;
    return nullptr;
}

double ClapPlugin::toPlain (const Parameter& p, float normalised) const noexcept
{
    // Host values are plain values: the normalised value is clamped to 0..1, then mapped through
    // the parameter's range; a parameter without a range is shown as 0..1 itself.
    const auto n = juce::jlimit (0.0f, 1.0f, normalised);
    return p.ranged != nullptr ? (double) p.ranged->convertFrom0to1 (n) : (double) n;
}

float ClapPlugin::toNormalised (const Parameter& p, double plain) const noexcept
{
    // A NaN or infinite host value leaves the parameter where it is, by returning its current
    // normalised value.
    if (! std::isfinite (plain))
        return p.parameter->getValue();

    if (p.ranged == nullptr)
        return juce::jlimit (0.0f, 1.0f, (float) plain);

    const auto& range = p.ranged->getNormalisableRange();
    // Clamped to the range first: 25 on a 0..20 range is treated as 20, giving normalised 1.
    const auto clamped = juce::jlimit ((double) range.start, (double) range.end, plain);
    return juce::jlimit (0.0f, 1.0f, p.ranged->convertTo0to1 ((float) clamped));
}

uint32_t ClapPlugin::parameterCount() const
{
    return (uint32_t) parameterTable.size();
}

bool ClapPlugin::parameterInfo (uint32_t index, clap_param_info_t& info) const
{
    if (index >= parameterTable.size())
        return false;

    const auto& p = parameterTable[index];
    std::memset (&info, 0, sizeof (info));
    info.id = p.id;
    info.flags = 0;
    if (p.parameter->isAutomatable())
        info.flags |= CLAP_PARAM_IS_AUTOMATABLE;
    if (p.stepped)
        info.flags |= CLAP_PARAM_IS_STEPPED;
    if (p.isBypass)
        info.flags |= CLAP_PARAM_IS_BYPASS;
    info.cookie = nullptr;
    // The name is cut to fit CLAP's fixed name field, leaving room for the terminator.
    copyText (p.parameter->getName ((int) CLAP_NAME_SIZE - 1), info.name, sizeof (info.name));
    // No module path, so the host lists parameters flat.
    info.module[0] = 0;

    if (p.ranged != nullptr)
    {
        const auto& range = p.ranged->getNormalisableRange();
        info.min_value = range.start;
        info.max_value = range.end;
    }
    else
    {
        info.min_value = 0.0;
        info.max_value = 1.0;
    }
    // The default is given in plain units, like min and max.
    info.default_value = toPlain (p, p.parameter->getDefaultValue());
    return true;
}

bool ClapPlugin::parameterValue (clap_id id, double& value) const
{
    const auto* p = findParameter (id);
    if (p == nullptr)
        return false;

    value = toPlain (*p, p->parameter->getValue());
    return true;
}

bool ClapPlugin::valueToText (clap_id id, double value, char* buffer, uint32_t capacity) const
{
    const auto* p = findParameter (id);
    // A NaN or infinite value has no text.
    if (p == nullptr || buffer == nullptr || capacity == 0 || ! std::isfinite (value))
        return false;

    // The text is limited to the buffer size minus the terminator, and to 1024 characters at most.
    auto text = p->parameter->getText (toNormalised (*p, value), (int) juce::jmin<uint32_t> (capacity - 1, 1024));
    const auto label = p->parameter->getLabel();
    // The unit label follows after a space; a label "ms" turns "12.5" into "12.5 ms".
    if (label.isNotEmpty())
        text << " " << label;

    copyText (text, buffer, capacity);
    return true;
}

bool ClapPlugin::textToValue (clap_id id, const char* text, double& value) const
{
    const auto* p = findParameter (id);
    if (p == nullptr)
        return false;

    auto typed = juce::String::fromUTF8 (text).trim();
    const auto label = p->parameter->getLabel();
    // The label that valueToText appends is stripped, ignoring case, so "12.5 ms" parses as
    // "12.5".
    if (label.isNotEmpty() && typed.endsWithIgnoreCase (label))
        typed = typed.dropLastCharacters (label.length()).trimEnd();

    // Empty text, or text that held only the label, is refused.
    if (typed.isEmpty())
        return false;

    if (p->stepped)
    {
        // A stepped parameter's own texts ("EFFECT", "DI") are matched first, so that every
        // text value_to_text gives comes back as the same value.
        const auto steps = p->parameter->getNumSteps();
        for (int i = 0; i < steps; ++i)
        {
            // Step i maps to i / (steps - 1); with 3 steps, the candidates are 0, 0.5 and 1.
            const auto normalised = (float) i / (float) (steps - 1);
            if (p->parameter->getText (normalised, 1024).trim().equalsIgnoreCase (typed))
            {
                value = toPlain (*p, normalised);
                return true;
            }
        }
    }
    else if (! typed.containsAnyOf ("0123456789"))
    {
        return false; // a continuous parameter needs a number
    }

    // Numeric texts, and stepped texts that matched no step's text, go through the parameter's own
    // parser.
    value = toPlain (*p, p->parameter->getValueForText (typed));
    return true;
}

void ClapPlugin::applyHostValue (const Parameter& p, double plainValue)
{
    const auto normalised = toNormalised (p, plainValue);
    // Unchanged values are skipped, so repeated automation points cause no listener calls.
    if (normalised == p.parameter->getValue())
        return;

    // As JUCE's plug-in clients apply host automation: set the value, then tell the
    // processor's listeners (the parameter tree updates its raw values there).
    const auto previousIndex = hostChangeIndex.exchange (p.index, std::memory_order_relaxed);
    // hostChange and hostChangeIndex let isHostsOwnChange recognise the listener calls this set
    // triggers, so the host's own change is not queued and sent back; the previous index is
    // restored afterwards.
    const ThreadMark::Scope fromHost (hostChange);
    p.parameter->setValue (normalised);
    p.parameter->sendValueChangedMessageToListeners (normalised);
    hostChangeIndex.store (previousIndex, std::memory_order_relaxed);
}

void ClapPlugin::applyEvent (const clap_event_header_t& event)
{
    // Applies only core parameter value events that are large enough to be read as one.
    if (event.space_id != CLAP_CORE_EVENT_SPACE_ID || event.type != CLAP_EVENT_PARAM_VALUE
        || event.size < sizeof (clap_event_param_value_t))
        return; // notes, MIDI, modulation and transport mean nothing to this effect

    const auto& change = reinterpret_cast<const clap_event_param_value_t&> (event);
    // Ids not in the table are ignored.
    if (const auto* p = findParameter (change.param_id))
        applyHostValue (*p, change.value);
}

// Listener callbacks call this on whichever thread changed the parameter; the spin lock serialises
// these writers, while emitPendingChanges reads on the host's flush or process calls.
void ClapPlugin::queueChange (ChangeKind kind, int index, float normalised)
{
    {
        const juce::SpinLock::ScopedLockType lock (pendingWriteLock);
        const auto scope = pendingFifo.write (1);
        // When the FIFO is full, the change is dropped rather than blocking the caller.
        if (scope.blockSize1 > 0)
            pendingChanges[(std::size_t) scope.startIndex1] = { kind, index, normalised };
    }
    // Asks the host for a flush so the change reaches it even while nothing is processing.
    requestFlushFromHost();
}

void ClapPlugin::requestFlushFromHost()
{
    // Inside flush or process, the change leaves with that call's own output events, so no extra
    // flush is requested.
    if (eventCall.isCurrentThread() || hostParams == nullptr || hostParams->request_flush == nullptr)
        return;
    hostParams->request_flush (&host);
}

void ClapPlugin::emitPendingChanges (const clap_output_events_t* out)
{
    // Everything ready is taken from the FIFO before the output queue is checked, so without one
    // the changes are dropped instead of kept.
    const auto scope = pendingFifo.read (pendingFifo.getNumReady());
    if (out == nullptr || out->try_push == nullptr)
        return; // nowhere to send them: drop rather than keep stale steps

    const auto emit = [&] (int start, int count) {
        for (int i = start; i < start + count; ++i)
        {
            const auto& change = pendingChanges[(std::size_t) i];
            // Indexes outside the table are skipped.
            if (change.index < 0 || change.index >= (int) parameterTable.size())
                continue;

            const auto& p = parameterTable[(std::size_t) change.index];
            if (change.kind == ChangeKind::value)
            {
                clap_event_param_value_t event {};
                // Header: size, time 0 (the block's start), core event space, type, and no flags.
                event.header = { (uint32_t) sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
                event.param_id = p.id;
                event.cookie = nullptr;
                // A value of -1 for note id, port, channel and key addresses the whole parameter,
                // not one note.
                event.note_id = -1;
                event.port_index = -1;
                event.channel = -1;
                event.key = -1;
                // The FIFO holds normalised values, but the host receives plain ones.
                event.value = toPlain (p, change.normalised);
                out->try_push (out, &event.header);
            }
            else
            {
                clap_event_param_gesture_t event {};
                const auto type = change.kind == ChangeKind::gestureBegin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                           : CLAP_EVENT_PARAM_GESTURE_END;
                event.header = { (uint32_t) sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, type, 0 };
                event.param_id = p.id;
                out->try_push (out, &event.header);
            }
        }
    };

    // A wrapped FIFO gives two ranges; the second is empty when it did not wrap.
    emit (scope.startIndex1, scope.blockSize1);
    emit (scope.startIndex2, scope.blockSize2);
}

void ClapPlugin::flushParameters (const clap_input_events_t* in, const clap_output_events_t* out)
{
    if (! initialised)
        return;

    // Marks this thread as inside a host event call, so requestFlushFromHost stays quiet for
    // changes made during it.
    const ThreadMark::Scope insideEventCall (eventCall);

    // An input list missing either function is treated as empty.
    if (in != nullptr && in->size != nullptr && in->get != nullptr)
    {
        const auto count = in->size (in);
        for (uint32_t i = 0; i < count; ++i)
            if (const auto* event = in->get (in, i))
                applyEvent (*event);
    }

    emitPendingChanges (out);
}

//==============================================================================
bool ClapPlugin::saveState (const clap_ostream_t& stream)
{
    if (! initialised)
        return false;

    juce::MemoryBlock block;
    processor->getStateInformation (block);
    // An empty state counts as a failed save.
    return block.getSize() > 0 && writeAll (stream, block.getData(), block.getSize());
}

bool ClapPlugin::loadState (const clap_istream_t& stream)
{
    if (! initialised)
        return false;

    juce::MemoryBlock block;
    // The whole stream is read into memory before anything is checked.
    if (! readAll (stream, block))
        return false;

    // Only a whole block is handed on: a truncated or padded one is refused rather than half
    // read. The processor then takes it whole or changes nothing, and says which.
    const auto size = sizeWithoutVst3Trailer (block);
    if (! isWholeXmlBlock (block.getData(), size))
        return false;

    // Restoring needs the StateRestorer interface, which reports success or failure; a processor
    // without it refuses every load.
    auto* restorer = dynamic_cast<chorusquorvel::StateRestorer*> (processor.get());
    if (restorer == nullptr)
        return false;

    {
        // The host learns the new values from the rescan below, not as edits it would record.
        const ThreadMark::Scope restoring (restoringState);
        // A refused block leaves the processor unchanged, and no rescan is sent.
        if (! restorer->restoreState (block.getData(), (int) size))
            return false;
    }

    // After a successful restore, the host rereads every value.
    if (hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (&host, CLAP_PARAM_RESCAN_VALUES);
    return true;
}

//==============================================================================
uint32_t ClapPlugin::latency()
{
    if (! initialised)
        return 0;

    // Answering the host also records the value, so later reports compare against what the host
    // last read; a negative latency is reported as 0.
    latencyKnownToHost = juce::jmax (0, processor->getLatencySamples());
    return (uint32_t) latencyKnownToHost;
}

void ClapPlugin::reportLatencyChange()
{
    const auto latencyNow = processor->getLatencySamples();
    // An unchanged latency needs no report.
    if (latencyNow == latencyKnownToHost || activating)
        return; // activate() tells the host itself

    // While active the latency may not change under the host: it restarts the plug-in
    // (deactivate, activate) and reads the new value then. While inactive the host reads it
    // at the next activation anyway.
    if (active.load() && host.request_restart != nullptr)
        host.request_restart (&host);
}

//==============================================================================
bool ClapPlugin::isHostsOwnChange (int index) const noexcept
{
    // True while a state restore runs on this thread, or while applyHostValue on this thread sets
    // this same parameter; a different parameter that the processor moves in response still goes
    // to the host.
    return restoringState.isCurrentThread()
           || (hostChange.isCurrentThread() && index == hostChangeIndex.load (std::memory_order_relaxed));
}

// These three callbacks forward the processor's own edits, whether from its editor or from the
// processor itself, to the host through the queue.
void ClapPlugin::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue)
{
    if (! isHostsOwnChange (index))
        queueChange (ChangeKind::value, index, newValue);
}

void ClapPlugin::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    if (! isHostsOwnChange (index))
        queueChange (ChangeKind::gestureBegin, index, 0.0f);
}

void ClapPlugin::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    if (! isHostsOwnChange (index))
        queueChange (ChangeKind::gestureEnd, index, 0.0f);
}

void ClapPlugin::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    if (details.latencyChanged)
        reportLatencyChange();

    // A parameter-info rescan is sent only from the main thread; a change reported on another
    // thread does not reach the host here.
    if (details.parameterInfoChanged && isMainThread() && hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (&host, CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT);
}

//==============================================================================
clap_process_status ClapPlugin::process (const clap_process_t& p)
{
    if (! active.load())
        return CLAP_PROCESS_ERROR;

    // Changes made during processBlock leave with this block's output events, so
    // requestFlushFromHost must not ask for a flush.
    const ThreadMark::Scope insideEventCall (eventCall);

    // The ports must be what the selected configuration promised, in single precision.
    const auto inputChannels = processor->getTotalNumInputChannels();
    const auto outputChannels = processor->getTotalNumOutputChannels();
    if (p.audio_inputs_count < 1 || p.audio_outputs_count < 1 || p.audio_inputs == nullptr || p.audio_outputs == nullptr)
        return CLAP_PROCESS_ERROR;

    const auto& input = p.audio_inputs[0];
    auto& output = p.audio_outputs[0];
    // Each port must carry at least the processor's channel count, and the output count must fit
    // channelPointers, the pointer array that renderRange fills.
    if (input.data32 == nullptr || output.data32 == nullptr
        || (int) input.channel_count < inputChannels || (int) output.channel_count < outputChannels
        || outputChannels < 1 || outputChannels > (int) channelPointers.size())
        return CLAP_PROCESS_ERROR;

    for (int c = 0; c < inputChannels; ++c)
        if (input.data32[c] == nullptr)
            return CLAP_PROCESS_ERROR;
    for (int c = 0; c < outputChannels; ++c)
        if (output.data32[c] == nullptr)
            return CLAP_PROCESS_ERROR;

    const auto* events = p.in_events;
    // A missing event list is treated as empty.
    const auto eventCount = (events != nullptr && events->size != nullptr && events->get != nullptr) ? events->size (events) : 0u;
    uint32_t nextEvent = 0;
    uint32_t position = 0;

    // The block is cut at each event's time, so that a parameter change takes effect on the
    // sample the host placed it at; chunks never exceed the size the processor was prepared for.
    while (position < p.frames_count)
    {
        uint32_t end = p.frames_count;
        // Events at or before the current position are applied before rendering from there; the
        // first later event ends the chunk.
        while (nextEvent < eventCount)
        {
            const auto* event = events->get (events, nextEvent);
            if (event == nullptr)
            {
                ++nextEvent;
                continue;
            }
            if (event->time > position)
            {
                // With events at 0 and 100 in a 256-frame block, the first is applied, frames 0 to
                // 99 render, then the second is applied and frames 100 to 255 render.
                end = juce::jmin (end, event->time);
                break;
            }
            applyEvent (*event);
            ++nextEvent;
        }

        // With maxFramesPerCall 64 and no events, 256 frames render as four chunks; activate never
        // stores 0, so position always advances.
        end = juce::jmin (end, position + maxFramesPerCall);
        renderRange (p, position, end - position);
        position = end;
    }

    // Events placed at or past the block's end still count.
    for (; nextEvent < eventCount; ++nextEvent)
        if (const auto* event = events->get (events, nextEvent))
            applyEvent (*event);

    // What the plug-in changed itself since the last call, in this block included, goes to
    // the host with this block.
    emitPendingChanges (p.out_events);

    // No output channel is marked as constant.
    output.constant_mask = 0;
    return CLAP_PROCESS_CONTINUE;
}

void ClapPlugin::renderRange (const clap_process_t& p, uint32_t start, uint32_t length)
{
    const auto& input = p.audio_inputs[0];
    const auto& output = p.audio_outputs[0];
    const auto inputChannels = processor->getTotalNumInputChannels();
    const auto outputChannels = processor->getTotalNumOutputChannels();

    // The processor works in place on the output channels: the input is copied over them
    // unless the host already shares the buffers, and outputs with no input start silent.
    for (int c = 0; c < outputChannels; ++c)
    {
        // Outputs are addressed at the chunk's offset, so the processor sees only this chunk's
        // samples.
        auto* destination = output.data32[c] + start;
        if (c < inputChannels)
        {
            const auto* source = input.data32[c] + start;
            // memmove also handles input and output ranges that overlap.
            if (source != destination)
                std::memmove (destination, source, sizeof (float) * length);
        }
        else
        {
            std::memset (destination, 0, sizeof (float) * length);
        }
        // The same pointer array is refilled for every chunk, so no allocation happens here.
        channelPointers[(std::size_t) c] = destination;
    }

    // The buffer wraps those pointers without copying, so processBlock writes straight into the
    // host's output.
    juce::AudioBuffer<float> buffer (channelPointers.data(), outputChannels, (int) length);

    // Holding the processor's callback lock makes anything else that takes it wait until this
    // chunk is done.
    const juce::ScopedLock callbackLock (processor->getCallbackLock());
    // A suspended processor outputs silence for the chunk.
    if (processor->isSuspended())
        buffer.clear();
    else
        processor->processBlock (buffer, midi);
    // This effect is never given MIDI; clearing the buffer stops anything the processor put in it
    // from carrying into the next chunk.
    midi.clear();
}
} // namespace chorusquorvel
