#include "engine/ChorusQuorvelProcessor.h"

#include "editor/ChorusQuorvelEditor.h"

#include "engine/CalibrationFile.h"
#include "engine/ParameterIds.h"
#include "engine/PluginIdentity.h"
#include "engine/ProductFolder.h"

#include "BinaryData.h"

#include <cmath>

namespace chorusquorvel
{

std::atomic<int32_t> liveInstanceCount { 0 };

namespace
{
bool isMessageThread()
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->isThisTheMessageThread();
}
} // namespace

juce::AudioProcessor::BusesProperties ChorusQuorvelProcessor::makeBusesProperties()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

ChorusQuorvelProcessor::ChorusQuorvelProcessor()
    : juce::AudioProcessor (makeBusesProperties()),
      parameters (*this, nullptr, juce::Identifier ("PARAMETERS"), createParameterLayout()),
      updateChecker (identity::productId, identity::version)
{
    ++liveInstanceCount;
    setLatencySamples (reportedLatency);

    diagnostics.instanceCounter = &liveInstanceCount;
    diagnostics.describeState = [this] { return describeState(); };
    diagnostics.isEditorOpen = [this] { return getActiveEditor() != nullptr; };

    rateValue = parameters.getRawParameterValue (ParameterIds::rate);
    depthValue = parameters.getRawParameterValue (ParameterIds::depth);
    footswitchValue = parameters.getRawParameterValue (ParameterIds::footswitch);
    bypassValue = parameters.getRawParameterValue (ParameterIds::bypass);
    bufferedBypassValue = parameters.getRawParameterValue (ParameterIds::bufferedBypass);
    calibrationSourceValue = parameters.getRawParameterValue (ParameterIds::calibrationSource);
    calibrationLevelValue = parameters.getRawParameterValue (ParameterIds::calibrationLevel);

    // Before any listener exists, so the restored values are simply the starting point.
    restoreCalibration();

    // Seed the agreement from the values the switches start with.
    const auto fs = isOn (footswitchValue);
    const auto bp = isOn (bypassValue);
    const auto bb = isOn (bufferedBypassValue);
    lastSyncedFootswitch = lastSeenFootswitch = fs;
    lastSyncedBypass = lastSeenBypass = bp;
    lastSyncedBufferedBypass = lastSeenBufferedBypass = bb;
    if (! bb && fs != bp)
        footswitchLeads = fs;

    parameters.addParameterListener (ParameterIds::footswitch, this);
    parameters.addParameterListener (ParameterIds::bypass, this);
    parameters.addParameterListener (ParameterIds::bufferedBypass, this);
    startTimer (50);
}

ChorusQuorvelProcessor::~ChorusQuorvelProcessor()
{
    stopTimer();
    parameters.removeParameterListener (ParameterIds::footswitch, this);
    parameters.removeParameterListener (ParameterIds::bypass, this);
    parameters.removeParameterListener (ParameterIds::bufferedBypass, this);
    --liveInstanceCount;
}

const juce::String ChorusQuorvelProcessor::getName() const
{
    return identity::productName;
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout ChorusQuorvelProcessor::createParameterLayout()
{
    using namespace juce;
    AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<AudioParameterFloat> (ParameterID { ParameterIds::rate, 1 }, "Rate",
                                                       NormalisableRange<float> (0.3f, 3.0f, 0.005f, 0.5f), 0.975f,
                                                       AudioParameterFloatAttributes().withLabel ("Hz")));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID { ParameterIds::depth, 1 }, "Depth",
                                                       NormalisableRange<float> (0.0f, 1.0f, 0.001f, 1.0f), 0.5f,
                                                       AudioParameterFloatAttributes().withLabel ("%")));
    layout.add (std::make_unique<AudioParameterBool> (ParameterID { ParameterIds::footswitch, 1 }, "Footswitch", false,
                                                      AudioParameterBoolAttributes().withStringFromValueFunction (
                                                          &ChorusQuorvelProcessor::footswitchValueToText)));
    layout.add (std::make_unique<AudioParameterBool> (ParameterID { ParameterIds::bypass, 1 }, "Bypass", false));
    layout.add (std::make_unique<AudioParameterBool> (ParameterID { ParameterIds::bufferedBypass, 1 }, "Buffered Bypass", false));
    layout.add (std::make_unique<AudioParameterChoice> (ParameterID { ParameterIds::calibrationSource, 1 }, "Calibration Source",
                                                        StringArray { "Line", "DI" }, 0));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID { ParameterIds::calibrationLevel, 1 }, "Calibration Level",
                                                       NormalisableRange<float> (-20.0f, 40.0f, 0.1f, 1.0f), 12.2f,
                                                       AudioParameterFloatAttributes().withLabel ("dBu")));
    return layout;
}

juce::String ChorusQuorvelProcessor::footswitchValueToText (bool value, int)
{
    return value ? "NORMAL" : "EFFECT";
}

juce::AudioProcessorParameter* ChorusQuorvelProcessor::getBypassParameter() const
{
    return parameters.getParameter (ParameterIds::bypass);
}

//==============================================================================
void ChorusQuorvelProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    preparedBlockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);
    setLatencySamples (reportedLatency);

    // Diagnostics: once the latency is known.
    diagnostics.logPrepare (sampleRate, maximumExpectedSamplesPerBlock, getTotalNumInputChannels(),
                            getTotalNumOutputChannels(), reportedLatency);
}

void ChorusQuorvelProcessor::releaseResources()
{
    const juce::ScopedLock lock (diagnostics.fileLock);
    diagnostics.writeLogLine ("RELEASE");
}

void ChorusQuorvelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Diagnostics: the block's processing time is measured from here.
    const auto startTicks = juce::Time::getHighResolutionTicks();

    // Mono in, stereo out: the second output carries the same signal as the first.
    if (getTotalNumInputChannels() == 1 && buffer.getNumChannels() > 1)
        buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());

    // Diagnostics: input statistics of the whole block, before any processing, and the note of
    // a block longer than the prepared size.
    diagnostics.recordInputBlock (buffer);
    if (buffer.getNumSamples() > preparedBlockSize)
        diagnostics.noteOversizeBlock (buffer.getNumSamples(), preparedBlockSize);

    // Diagnostics: output statistics after the last chunk, with the time the block took.
    const auto elapsedSeconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);
    diagnostics.recordOutputBlock (buffer, elapsedSeconds);
}

void ChorusQuorvelProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlock (buffer, midi);
}

//==============================================================================
bool ChorusQuorvelProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    const auto input = layouts.getMainInputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    if (input == juce::AudioChannelSet::mono())
        return true;

    return input == output;
}

juce::AudioProcessorEditor* ChorusQuorvelProcessor::createEditor()
{
    // A window that cannot be built leaves the host with no editor rather than an exception
    // thrown through the plug-in format; both wrappers accept a null editor.
    try
    {
        return new ChorusQuorvelEditor (*this);
    }
    catch (...)
    {
        return nullptr;
    }
}

//==============================================================================
juce::String ChorusQuorvelProcessor::getLastCalibratedDeviceName() const
{
    const juce::SpinLock::ScopedLockType lock (deviceNameLock);
    return lastCalibratedDeviceName;
}

void ChorusQuorvelProcessor::setLastCalibratedDeviceName (const juce::String& newName)
{
    juce::String previous (newName);
    {
        const juce::SpinLock::ScopedLockType lock (deviceNameLock);
        lastCalibratedDeviceName.swapWith (previous);
    }
    // The old text is released here, outside the lock.
}

void ChorusQuorvelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    const auto xml = state.createXml();
    if (xml == nullptr)
        return;

    xml->setAttribute ("lastCalibratedDeviceName", getLastCalibratedDeviceName());
    copyXmlToBinary (*xml, destData);
}

void ChorusQuorvelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr)
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    setLastCalibratedDeviceName (xml->getStringAttribute ("lastCalibratedDeviceName"));

    // A parameter that the block does not name keeps its current value: it gets a child
    // holding that value, appended after the stored ones.
    auto newState = juce::ValueTree::fromXml (*xml);
    for (auto* parameter : getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto& id = ranged->getParameterID();
            if (! newState.getChildWithProperty ("id", id).isValid())
            {
                juce::ValueTree child ("PARAM");
                child.setProperty ("id", id, nullptr);
                child.setProperty ("value", ranged->convertFrom0to1 (ranged->getValue()), nullptr);
                newState.appendChild (child, nullptr);
            }
        }
    }

    parameters.replaceState (newState);

    if (isMessageThread())
        syncFootswitchAndBypass();
}

//==============================================================================
bool ChorusQuorvelProcessor::loadCalibrationTable()
{
    CalibrationTable table;
    parseCalibrationTable (BinaryData::interface_calibration_table_json,
                           (size_t) BinaryData::interface_calibration_table_jsonSize, table);

    interfaceEntries = std::move (table.interfaceEntries);
    preampEntries = std::move (table.preampEntries);
    interfaceDefaultDbu = table.interfaceDefaultDbu;
    preampDefaultDbu = table.preampDefaultDbu;
    return ! interfaceEntries.empty() || ! preampEntries.empty();
}

juce::File ChorusQuorvelProcessor::getCalibrationFile() const
{
    if (calibrationFileOverride.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (calibrationFileOverride);

    const auto folder = getProductFolder();
    return folder.getFullPathName().isEmpty() ? juce::File() : folder.getChildFile ("calibration.json");
}

juce::File ChorusQuorvelProcessor::getFirstRunFile() const
{
    const auto calibrationFile = getCalibrationFile();
    return calibrationFile.getFullPathName().isEmpty() ? juce::File()
                                                       : calibrationFile.getSiblingFile ("first_run.json");
}

void ChorusQuorvelProcessor::restoreCalibration()
{
    const auto stored = readCalibrationFile (getCalibrationFile());
    if (! stored)
        return;

    if (auto* source = parameters.getParameter (ParameterIds::calibrationSource))
        source->setValueNotifyingHost (source->convertTo0to1 (stored->source > 0 ? 1.0f : 0.0f));

    if (auto* level = parameters.getParameter (ParameterIds::calibrationLevel))
        level->setValueNotifyingHost (level->convertTo0to1 ((float) juce::jlimit (-20.0, 40.0, stored->levelDbu)));

    setLastCalibratedDeviceName (stored->device);
}

void ChorusQuorvelProcessor::saveCalibration()
{
    CalibrationRecord record;
    if (auto* source = parameters.getParameter (ParameterIds::calibrationSource))
        record.source = juce::roundToInt (source->getValue());
    record.levelDbu = juce::jlimit (-20.0, 40.0, (double) calibrationLevelValue->load());
    record.device = getLastCalibratedDeviceName();

    writeCalibrationFile (getCalibrationFile(), record);
}

//==============================================================================
void ChorusQuorvelProcessor::parameterChanged (const juce::String&, float)
{
    if (syncInProgress.load())
        return;

    if (isMessageThread())
        syncFootswitchAndBypass();
}

void ChorusQuorvelProcessor::timerCallback()
{
    syncFootswitchAndBypass();
}

void ChorusQuorvelProcessor::setSwitchParameter (const char* parameterID, bool on)
{
    if (auto* parameter = parameters.getParameter (parameterID))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (on ? 1.0f : 0.0f);
        parameter->endChangeGesture();
    }
}

//==============================================================================
// The settings as the diagnostics' capture info file lists them, one per line.
juce::String ChorusQuorvelProcessor::describeState() const
{
    const auto g6 = [] (double value) { return AudioDiagnostics::numberText (value); };
    const auto raw = [] (const std::atomic<float>* value) { return value != nullptr ? (double) value->load() : 0.0; };

    // A line source is taken at the nominal +4 dBu; only DI uses the calibrated level.
    const bool lineSource = std::nearbyint (raw (calibrationSourceValue)) == 0.0;
    const double calibrationTargetDbu = lineSource ? 4.0 : raw (calibrationLevelValue);

    juce::StringArray lines;
    lines.add ("rate=" + g6 (raw (rateValue)));
    lines.add ("depth=" + g6 (raw (depthValue)));
    lines.add ("calibrationTargetDbu=" + g6 (calibrationTargetDbu));
    lines.add ("footswitch(0=effect)=" + g6 (raw (footswitchValue)));
    lines.add ("hostBypass=" + g6 (raw (bypassValue)));
    lines.add ("bufferedBypass=" + g6 (raw (bufferedBypassValue)));
    lines.add ("latencyReported=" + juce::String (reportedLatency));
    return lines.joinIntoString ("\n");
}

void ChorusQuorvelProcessor::syncFootswitchAndBypass()
{
    const auto wasInProgress = syncInProgress.exchange (true);

    const auto fs = isOn (footswitchValue);
    const auto bp = isOn (bypassValue);
    const auto bb = isOn (bufferedBypassValue);

    if (fs != bp && ! bb)
    {
        // The footswitch wins when it moved (or buffered bypass was just switched off);
        // otherwise only the host's bypass moved and the footswitch follows it.
        if (lastSyncedBufferedBypass || fs != lastSyncedFootswitch)
            setSwitchParameter (ParameterIds::bypass, fs);
        else
            setSwitchParameter (ParameterIds::footswitch, bp);
    }

    lastSyncedFootswitch = isOn (footswitchValue);
    lastSyncedBypass = isOn (bypassValue);
    lastSyncedBufferedBypass = bb;

    syncInProgress.store (wasInProgress);
}

} // namespace chorusquorvel

//==============================================================================
// Both format wrappers call this once per plug-in instance; each of them keeps an exception
// thrown here from reaching the host (vst3/Vst3FactoryGuard.cpp, the CLAP layer).
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new chorusquorvel::ChorusQuorvelProcessor();
}
