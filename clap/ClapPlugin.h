#pragma once

#include "clap/ClapAbi.h"
#include "clap/ClapEditorHost.h"
#include "clap/ClapEventLoop.h"
#include "engine/ThreadMark.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace chorusquorvel
{
/** One CLAP plug-in instance: the processor that createPluginFilter() returns, presented to a
    CLAP host as a JUCE plug-in is presented to a VST3 host.

    The host talks to the `clap_plugin_t` record this object owns; every function in it (and in
    the extension tables) goes through a guard that refuses calls on a missing or foreign
    record and turns any exception into the call's refusal, so nothing unwinds into the host.

    Threads follow the CLAP rules: the host's main thread (also JUCE's message thread) for
    lifetime, activation, state, parameters info and the editor; the audio thread for process,
    reset and, while active, params flush. The audio thread allocates nothing and takes no
    lock of its own here; it takes the processor's callback lock around processBlock, as JUCE's
    own plug-in clients do. */
class ClapPlugin final : private juce::AudioProcessorListener
{
public:
    /** The factory's creation call: a new instance, or null when the host record is unusable. */
    static const clap::clap_plugin_t* create (const clap::clap_host_t* host);

    /** Stable CLAP id of a parameter: JUCE's hash of its string id with the top bit cleared,
        which is the number JUCE's VST3 client uses as the parameter's VST3 id. It depends on
        nothing but the string id (so adding or reordering parameters never moves a host's
        automation to another one) and never equals CLAP_INVALID_ID. */
    static clap::clap_id parameterIdFor (const juce::String& stringId) noexcept;

private:
    explicit ClapPlugin (const clap::clap_host_t& host);
    ~ClapPlugin() override;

    struct Parameter
    {
        clap::clap_id id = clap::CLAP_INVALID_ID;
        int index = 0;
        juce::AudioProcessorParameter* parameter = nullptr;
        juce::RangedAudioParameter* ranged = nullptr; // null for a plain 0..1 parameter
        bool stepped = false;
        bool isBypass = false;
    };

    struct PortsConfig
    {
        clap::clap_id id;
        const char* name;
        int inputChannels;
        int outputChannels;
    };

    enum class ChangeKind : uint8_t { value, gestureBegin, gestureEnd };

    struct PendingChange
    {
        ChangeKind kind = ChangeKind::value;
        int index = 0;
        float normalised = 0.0f;
    };

    // The entry points, one per function of the CLAP tables.
    bool init();
    void destroy();
    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    void reset();
    clap::clap_process_status process (const clap::clap_process_t& process);
    const void* getExtension (const char* id) const;
    void onMainThread();

    uint32_t audioPortCount (bool isInput) const;
    bool audioPortInfo (uint32_t index, bool isInput, clap::clap_audio_port_info_t& info) const;
    uint32_t portsConfigCount() const;
    bool portsConfigInfo (uint32_t index, clap::clap_audio_ports_config_t& config) const;
    bool selectPortsConfig (clap::clap_id id);

    uint32_t parameterCount() const;
    bool parameterInfo (uint32_t index, clap::clap_param_info_t& info) const;
    bool parameterValue (clap::clap_id id, double& value) const;
    bool valueToText (clap::clap_id id, double value, char* buffer, uint32_t capacity) const;
    bool textToValue (clap::clap_id id, const char* text, double& value) const;
    void flushParameters (const clap::clap_input_events_t* in, const clap::clap_output_events_t* out);

    bool saveState (const clap::clap_ostream_t& stream);
    bool loadState (const clap::clap_istream_t& stream);

    uint32_t latency();

    // Parameter plumbing.
    const Parameter* findParameter (clap::clap_id id) const noexcept;
    double toPlain (const Parameter& p, float normalised) const noexcept;
    float toNormalised (const Parameter& p, double plain) const noexcept;
    void applyEvent (const clap::clap_event_header_t& event);
    void applyHostValue (const Parameter& p, double plainValue);
    void emitPendingChanges (const clap::clap_output_events_t* out);
    void queueChange (ChangeKind kind, int index, float normalised);
    void requestFlushFromHost();

    void renderRange (const clap::clap_process_t& process, uint32_t start, uint32_t length);
    void reportLatencyChange();

    // AudioProcessorListener: the processor's own parameter changes (editor, presets, the
    // footswitch agreement) go to the host as output events; latency changes are reported.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

    bool isMainThread() const;
    bool isHostsOwnChange (int index) const noexcept;

    // Guards used by the C entry points.
    static ClapPlugin* from (const clap::clap_plugin_t* plugin) noexcept;
    template <typename Result, typename Function>
    static Result guarded (const clap::clap_plugin_t* plugin, Result refusal, Function&& function) noexcept;
    template <typename Function>
    static void guardedVoid (const clap::clap_plugin_t* plugin, Function&& function) noexcept;

    friend struct ClapPluginTables;

    static constexpr std::array<PortsConfig, 3> portsConfigs { {
        { 0, "Stereo", 2, 2 },
        { 1, "Mono", 1, 1 },
        { 2, "Mono to Stereo", 1, 2 },
    } };

    // Host changes applied faster than the host drains them are dropped past this count; the
    // values themselves are never lost, only the host's record of the intermediate steps.
    static constexpr int pendingCapacity = 1024;

    const clap::clap_host_t& host;
    clap::clap_plugin_t record {};

    const clap::clap_host_params_t* hostParams = nullptr;
    const clap::clap_host_latency_t* hostLatency = nullptr;

    // Declared first among the JUCE objects so that it is released last.
    std::unique_ptr<juce::SharedResourcePointer<juce::ScopedJuceInitialiser_GUI>> juceLibrary;
    std::unique_ptr<ClapEventLoop> eventLoop;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<ClapEditorHost> editorHost;

    std::vector<Parameter> parameterTable;
    clap::clap_id selectedConfig = 0;

    bool initialised = false;
    // Set inside init once the tables get_extension hands out can be used, before anything is
    // registered with the host; get_extension may be called on any thread.
    std::atomic<bool> extensionsOffered { false };
    std::atomic<bool> active { false };
    bool activating = false;
    uint32_t maxFramesPerCall = 0;
    int latencyKnownToHost = -1;

    juce::MidiBuffer midi;
    std::array<float*, 2> channelPointers {};

    // Which thread is inside which host call, kept per instance rather than in thread_local
    // storage, which this module would have allocated inside a new audio thread's first block.
    //
    // The thread applying a host-made change of the parameter at hostChangeIndex, so that the
    // processor's notification of it is not sent back to the host as if the plug-in had made
    // it. Changes the processor makes in answer (the footswitch agreement moving "bypass") are
    // its own and do reach the host.
    ThreadMark hostChange;
    std::atomic<int> hostChangeIndex { -1 };
    // The thread restoring a state: the host learns the new values from one rescan.
    ThreadMark restoringState;
    // The thread inside process() or params flush: what the processor changes then goes out at
    // the end of the same call, so the host is not asked for another flush.
    ThreadMark eventCall;

    juce::AbstractFifo pendingFifo { pendingCapacity };
    std::array<PendingChange, pendingCapacity> pendingChanges {};
    juce::SpinLock pendingWriteLock;

    JUCE_DECLARE_NON_COPYABLE (ClapPlugin)
};
} // namespace chorusquorvel
