#pragma once

#include "engine/AlignmentDelay.h"
#include "engine/AudioBlockView.h"
#include "engine/AudioDiagnostics.h"
#include "engine/CalibrationTable.h"
#include "engine/ChorusEngine.h"
#include "engine/ClapCreationScope.h"
#include "engine/ModelBank.h"
#include "engine/PluginIdentity.h"
#include "engine/StateRestorer.h"
#include "engine/StateXml.h"
#include "engine/UpdateChecker.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace chorusquorvel
{

/** Processors alive in the loaded module; the diagnostics report it. */
extern std::atomic<int32_t> liveInstanceCount;

class ChorusQuorvelProcessor : public juce::AudioProcessor,
                               public StateRestorer,
                               public juce::AudioProcessorValueTreeState::Listener,
                               private juce::Timer
{
public:
    ChorusQuorvelProcessor();
    ~ChorusQuorvelProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** setStateInformation, telling whether the block was taken. A block is taken whole or
        not at all: a refused one changes nothing, the device name included. Throws nothing. */
    bool restoreState (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** Keeps the footswitch and the host's bypass equal while buffered bypass is off. */
    void syncFootswitchAndBypass();

    /** Called by the agreement between reading the switches and acting on them; lets a test
        make a change arrive from elsewhere at exactly that moment. */
    void setAgreementReadHookForTesting (std::function<void()> hook) { agreementReadHook = std::move (hook); }

    /** The label of the interface or preamp of the last automatic calibration. Copied and
        replaced as a whole, so a reader on another thread never sees a half-released string. */
    juce::String getLastCalibratedDeviceName() const;
    void setLastCalibratedDeviceName (const juce::String& newName); // cut to maxDeviceNameLength

    /** Far above any label of the calibration table. */
    static constexpr int maxDeviceNameLength = 256;

    /** Writes calibration.json from the calibration parameters and the device name. Never
        reports a failure; a failed save leaves the previous file as it was. Message thread. */
    void saveCalibration();

    /** calibration.json in the product folder (or calibrationFileOverride when set). */
    juce::File getCalibrationFile() const;

    /** first_run.json, beside the calibration file. */
    juce::File getFirstRunFile() const;

    /** The footswitch's text: "NORMAL" when on (effect off), "EFFECT" when off. */
    static juce::String footswitchValueToText (bool value, int maximumLength);

    /** The diagnostics log, statistics and capture of this instance. */
    AudioDiagnostics& getDiagnostics() noexcept { return diagnostics; }

    int getPreparedBlockSize() const noexcept { return preparedBlockSize; }
    int getReportedLatency() const noexcept { return reportedLatency; }
    int getDryOutAlignSamples() const noexcept { return dryOutAlignSamples; }
    int getBufferedAlignSamples() const noexcept { return bufferedAlignSamples; }
    juce::int64 getSilenceLimit() const noexcept { return silenceLimit; }
    juce::int64 getSilentSampleCount() const noexcept { return silentSampleCount; }
    const ModelBank& getModelBank() const noexcept { return modelBank; }
    ModelBank& getModelBankForTesting() noexcept { return modelBank; }

    /** Level staging around a model slot: the calibration's reference level brought to the
        model's input level, and the model's output level brought back to the chain's. */
    void runModelSlot (int slot, const AudioBlockView& block) noexcept;

    /** Every model, resampler, the chorus and the path alignment delays back to silence,
        and the level memories forgotten. */
    void resetModelSlots() noexcept;

    /** True when the CLAP layer created this processor; JUCE's wrapperType cannot say so. */
    bool isCreatedByClap() const noexcept { return createdByClap; }

private:
    static BusesProperties makeBusesProperties();
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    void timerCallback() override;
    static bool isOn (const std::atomic<float>* rawValue) noexcept { return rawValue->load() >= 0.5f; }
    void setSwitchParameter (const char* parameterID, bool on);
    /** The switch the agreement sets for these switch values: none, the host's bypass (to
        the footswitch) or the footswitch (to the bypass). */
    enum class Follower { none, bypass, footswitch };
    Follower followerOf (bool fs, bool bp, bool bb) const noexcept;
    /** The same, from the given memory of the last agreement run. */
    static Follower followerOf (bool fs, bool bp, bool bb, bool syncedFootswitch, bool syncedBufferedBypass) noexcept;
    juce::ValueTree stateTreeOf (const StoredState& stored) const;
    void settleRestoredSwitches (juce::ValueTree& newState, int numStoredChildren) const;
    void processChunk (juce::AudioBuffer<float>& buffer) noexcept;
    void updateCrossfadeTargets() noexcept;
    static AudioBlockView viewOf (juce::AudioBuffer<float>& buffer, int firstChannel, int numChannels, int numSamples) noexcept;

    // The group delays, in samples at 48 kHz, that the two models were fitted to.
    static constexpr double bufferedBypassModelDelay = 21.4;
    static constexpr double dryOutModelDelay = 17.1;
    juce::String describeState() const;
    bool loadCalibrationTable();
    void restoreCalibration();

    int preparedBlockSize = 512;

public:
    juce::AudioProcessorValueTreeState parameters;

private:
    juce::String lastCalibratedDeviceName;
    mutable juce::SpinLock deviceNameLock;

public:
    halvane::UpdateChecker updateChecker;

private:
    juce::String calibrationFileOverride;

    float inputGainMemory[ModelBank::numSlots] = { -1.0f, -1.0f, -1.0f };
    float outputGainMemory[ModelBank::numSlots] = { -1.0f, -1.0f, -1.0f };
    ChorusEngine chorus;
    ModelBank modelBank;

public:
    // The embedded interface calibration table, parsed once here; read-only after construction.
    std::vector<CalibrationEntry> interfaceEntries;
    std::vector<CalibrationEntry> preampEntries;
    double interfaceDefaultDbu = CalibrationTable::builtInInterfaceDefaultDbu;
    double preampDefaultDbu = CalibrationTable::builtInPreampDefaultDbu;

private:
    // Initialised here, in member order, so the table is parsed after the update checker and
    // the chain members above and before any member declared below is built. True when it
    // gave any row.
    const bool calibrationTableLoaded = loadCalibrationTable();

    std::atomic<float>* rateValue = nullptr;
    std::atomic<float>* depthValue = nullptr;
    std::atomic<float>* footswitchValue = nullptr;
    std::atomic<float>* bypassValue = nullptr;
    std::atomic<float>* bufferedBypassValue = nullptr;
    std::atomic<float>* calibrationSourceValue = nullptr;
    std::atomic<float>* calibrationLevelValue = nullptr;

    AudioDiagnostics diagnostics { "Quorvel" };

    juce::AudioBuffer<float> modelInputScratch;
    int reportedLatency = 21;
    int dryOutAlignSamples = 4;
    AlignmentDelay monoDryOutDelay;
    AlignmentDelay stereoDryOutDelay;
    AlignmentDelay dryDelay;
    // Delays the BufferedBypass path when it is the shorter one (only when its model failed
    // to load while the DryOut model runs); 0, and so a pass-through, otherwise.
    int bufferedAlignSamples = 0;
    AlignmentDelay bufferedAlignDelay;
    juce::AudioBuffer<float> alignedDry;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> trueBypassMix;
    juce::AudioBuffer<float> bufferedSignal;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bufferedBypassMix;

    // Read by parameterChanged on whatever thread the host calls it, written on the message
    // thread only; atomic so that read is race-free.
    std::atomic<bool> syncInProgress { false };
    bool lastSyncedFootswitch = false;
    bool lastSyncedBypass = false;
    bool lastSyncedBufferedBypass = false;
    std::function<void()> agreementReadHook;
    bool footswitchLeads = true;
    bool lastSeenFootswitch = false;
    bool lastSeenBypass = false;
    bool lastSeenBufferedBypass = false;
    juce::int64 silentSampleCount = 0;
    juce::int64 silenceLimit = 36000;
    bool modelResetPending = false;

    // Which format wrapper created this processor, recorded at construction.
    const bool createdByClap = ClapCreationScope::isActive();

    // Runs the agreement on the message thread's next turn, for a change that parameterChanged
    // must not answer from inside JUCE's listener call (see there).
    struct AgreementLater final : juce::AsyncUpdater
    {
        explicit AgreementLater (ChorusQuorvelProcessor& p) : processor (p) {}
        void handleAsyncUpdate() override { processor.syncFootswitchAndBypass(); }
        ChorusQuorvelProcessor& processor;
    };
    AgreementLater agreementLater { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChorusQuorvelProcessor)
};

} // namespace chorusquorvel
