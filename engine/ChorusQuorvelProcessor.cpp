#include "engine/ChorusQuorvelProcessor.h"

#include "editor/ChorusQuorvelEditor.h"

#include "engine/CalibrationFile.h"
#include "engine/ParameterIds.h"
#include "engine/PluginIdentity.h"
#include "engine/ProductFolder.h"
#include "engine/StateXml.h"

#include "BinaryData.h"

#include <cmath>
#include <cstring>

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
    agreementLater.cancelPendingUpdate();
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
    const auto numOutputs = getTotalNumOutputChannels();
    preparedBlockSize = juce::jmax (maximumExpectedSamplesPerBlock, 512);

    lastSeenFootswitch = isOn (footswitchValue);
    lastSeenBypass = isOn (bypassValue);
    lastSeenBufferedBypass = isOn (bufferedBypassValue);
    // When footswitch and bypass disagree, whichever is on decides: the chain starts bypassed.
    if (! lastSeenBufferedBypass && lastSeenFootswitch != lastSeenBypass)
        footswitchLeads = lastSeenFootswitch;

    chorus.prepare (sampleRate, numOutputs);

    modelBank.configure (sampleRate, preparedBlockSize, numOutputs);
    modelBank.loadNamedModel (0, "Primary");
    modelBank.loadNamedModel (1, "BufferedBypass");
    modelBank.loadNamedModel (2, "DryOut");

    modelInputScratch.setSize (numOutputs, preparedBlockSize);

    // The models' own delays at 48 kHz, plus what the resamplers add around them. A slot
    // whose model failed to load passes audio straight through (its resamplers are not run)
    // and adds nothing.
    const auto slotLatency = [&] (int slot, double modelDelayAt48k)
    {
        if (! modelBank.isSlotLoaded (slot))
            return 0.0;

        auto latency = sampleRate * modelDelayAt48k / ModelBank::modelSampleRate;
        if (modelBank.getNeedsResampling() && ! modelBank.getResamplers (slot).empty())
            latency += modelBank.getResamplers (slot).front().getLatencyInHostSamples (sampleRate);
        return latency;
    };

    // The longer of the two paths sets the latency and the other is delayed to meet it.
    // With both models loaded that is the BufferedBypass path and the DryOut path waits;
    // should the BufferedBypass model fail to load while the DryOut model runs, the wet
    // path waits instead, so both outputs and the true-bypass signal still line up with
    // what the host is told.
    const auto bufferedPath = slotLatency (1, bufferedBypassModelDelay);
    const auto dryOutPath = slotLatency (2, dryOutModelDelay);
    const auto longestPath = juce::jmax (bufferedPath, dryOutPath);
    reportedLatency = juce::jmax (0, (int) std::nearbyint (longestPath));
    dryOutAlignSamples = juce::jmax (0, (int) std::nearbyint (longestPath - dryOutPath));
    bufferedAlignSamples = juce::jmax (0, (int) std::nearbyint (longestPath - bufferedPath));
    setLatencySamples (reportedLatency);

    monoDryOutDelay.prepare (numOutputs, dryOutAlignSamples);
    bufferedAlignDelay.prepare (numOutputs, bufferedAlignSamples);

    diagnostics.logPrepare (sampleRate, maximumExpectedSamplesPerBlock, getTotalNumInputChannels(),
                            getTotalNumOutputChannels(), reportedLatency);

    stereoDryOutDelay.prepare (numOutputs, dryOutAlignSamples);
    dryDelay.prepare (numOutputs, reportedLatency);
    alignedDry.setSize (numOutputs, preparedBlockSize);

    const auto rampLength = (int) std::floor (sampleRate * 0.01);
    trueBypassMix.reset (rampLength);
    bufferedSignal.setSize (numOutputs, preparedBlockSize);
    bufferedBypassMix.reset (rampLength);

    updateCrossfadeTargets();
    trueBypassMix.setCurrentAndTargetValue (trueBypassMix.getTargetValue());
    bufferedBypassMix.setCurrentAndTargetValue (bufferedBypassMix.getTargetValue());

    silenceLimit = (juce::int64) (sampleRate * 0.75);
    silentSampleCount = 0;
    modelResetPending = false;

    {
        // Two chunks of silence settle the models' and filters' start-up before the host's
        // first block.
        juce::AudioBuffer<float> warmUp (numOutputs, preparedBlockSize);
        warmUp.clear();
        processChunk (warmUp);
        processChunk (warmUp);
    }

    resetModelSlots();
    silentSampleCount = 0;
}

void ChorusQuorvelProcessor::releaseResources()
{
    const juce::ScopedLock lock (diagnostics.fileLock);
    diagnostics.writeLogLine ("RELEASE");
}

AudioBlockView ChorusQuorvelProcessor::viewOf (juce::AudioBuffer<float>& buffer, int firstChannel, int numChannels, int numSamples) noexcept
{
    return { buffer.getArrayOfWritePointers() + firstChannel, numChannels, 0, numSamples };
}

void ChorusQuorvelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto startTicks = juce::Time::getHighResolutionTicks();
    const auto numSamples = buffer.getNumSamples();

    // Mono in: the second channel starts as a copy of the first, so both outputs come
    // from the one input.
    if (getMainBusNumInputChannels() == 1 && buffer.getNumChannels() >= 2 && numSamples > 0 && ! buffer.hasBeenCleared())
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);

    diagnostics.recordInputBlock (buffer);

    if (numSamples <= preparedBlockSize)
    {
        processChunk (buffer);
    }
    else
    {
        diagnostics.noteOversizeBlock (numSamples, preparedBlockSize);

        // Everything is sized for preparedBlockSize: longer host blocks run in chunks. The
        // views keep their channel pointers in the buffer's own fixed array.
        for (int offset = 0; offset < numSamples; offset += preparedBlockSize)
        {
            juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset,
                                            juce::jmin (numSamples - offset, preparedBlockSize));
            processChunk (chunk);
        }
    }

    const auto elapsedSeconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);
    diagnostics.recordOutputBlock (buffer, elapsedSeconds);
}

void ChorusQuorvelProcessor::updateCrossfadeTargets() noexcept
{
    const auto fs = isOn (footswitchValue);
    const auto bp = isOn (bypassValue);
    const auto bb = isOn (bufferedBypassValue);

    const bool trueBypass = bb ? bp : (footswitchLeads ? fs : bp);
    const bool buffered = bb && fs && ! bp;

    trueBypassMix.setTargetValue (trueBypass ? 1.0f : 0.0f);
    bufferedBypassMix.setTargetValue (buffered ? 1.0f : 0.0f);
}

void ChorusQuorvelProcessor::processChunk (juce::AudioBuffer<float>& buffer) noexcept
{
    const juce::ScopedNoDenormals noDenormals;

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    // The audio side of the footswitch/bypass agreement: which control the true bypass
    // follows until the message thread has brought the two back together.
    const auto fs = isOn (footswitchValue);
    const auto bp = isOn (bypassValue);
    const auto bb = isOn (bufferedBypassValue);
    if (! bb)
    {
        if (lastSeenBufferedBypass)
            footswitchLeads = true;
        else if (fs != lastSeenFootswitch)
            footswitchLeads = true;
        else if (bp != lastSeenBypass)
            footswitchLeads = false;
    }
    lastSeenFootswitch = fs;
    lastSeenBypass = bp;
    lastSeenBufferedBypass = bb;

    // Sanitise the input before anything sees it, and tell silence.
    bool silent = true;
    if (! buffer.hasBeenCleared())
    {
        for (int c = 0; c < numChannels; ++c)
        {
            auto* x = buffer.getWritePointer (c);
            for (int i = 0; i < numSamples; ++i)
            {
                auto sample = x[i];
                if (std::isnan (sample))
                    sample = 0.0f;
                else if (std::abs (sample) > 64.0f)
                    sample = sample > 0.0f ? 64.0f : -64.0f;
                x[i] = sample;
                if (std::abs (sample) > 1.0e-7f)
                    silent = false;
            }
        }
    }

    if (modelResetPending)
    {
        modelResetPending = false;
        resetModelSlots();
    }

    // After a long enough run of silence the chain sleeps: everything stays frozen until
    // a chunk with signal arrives.
    if (silent)
    {
        silentSampleCount += numSamples;
        if (silentSampleCount >= silenceLimit)
        {
            buffer.clear();
            return;
        }
    }
    else
    {
        silentSampleCount = 0;
    }

    updateCrossfadeTargets();

    const auto m = juce::jmin (alignedDry.getNumChannels(), numChannels);
    for (int c = 0; c < m; ++c)
    {
        alignedDry.copyFrom (c, 0, buffer, c, 0, numSamples);
        dryDelay.process (c, alignedDry.getWritePointer (c), numSamples);
    }

    const auto rate = rateValue->load();
    const auto depth = depthValue->load();

    if (numChannels == 2)
    {
        // Stereo: the left output is the pedal's chorus output, the right its dry output.
        const auto left = viewOf (buffer, 0, 1, numSamples);
        const auto right = viewOf (buffer, 1, 1, numSamples);

        runModelSlot (1, left);
        bufferedAlignDelay.process (0, buffer.getWritePointer (0), numSamples);
        if (numSamples > 0)
            bufferedSignal.copyFrom (0, 0, buffer, 0, 0, numSamples);

        chorus.rateHz = rate;
        chorus.targetDepth = depth;
        chorus.process (left);

        runModelSlot (2, right);
        stereoDryOutDelay.process (1, buffer.getWritePointer (1), numSamples);
        if (numSamples > 0)
            bufferedSignal.copyFrom (1, 0, buffer, 1, 0, numSamples);
    }
    else
    {
        // One output: an even blend of the chorus and the aligned dry output stage.
        const auto channels = juce::jmin (numChannels, modelInputScratch.getNumChannels());
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::copy (modelInputScratch.getWritePointer (c), buffer.getReadPointer (c), numSamples);

        const auto dryOut = viewOf (modelInputScratch, 0, channels, numSamples);
        runModelSlot (2, dryOut);
        for (int c = 0; c < channels; ++c)
            monoDryOutDelay.process (c, modelInputScratch.getWritePointer (c), numSamples);

        const auto wet = viewOf (buffer, 0, channels, numSamples);
        runModelSlot (1, wet);
        for (int c = 0; c < channels; ++c)
            bufferedAlignDelay.process (c, buffer.getWritePointer (c), numSamples);
        if (numSamples > 0)
            for (int c = 0; c < juce::jmin (channels, bufferedSignal.getNumChannels()); ++c)
                bufferedSignal.copyFrom (c, 0, buffer, c, 0, numSamples);

        chorus.rateHz = rate;
        chorus.targetDepth = depth;
        chorus.process (wet, &dryOut);
    }

    // Buffered bypass first, then true bypass over it.
    const auto crossfade = [&] (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& mix,
                                juce::AudioBuffer<float>& target)
    {
        if (mix.isSmoothing())
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const auto g = mix.getNextValue();
                for (int c = 0; c < m; ++c)
                {
                    auto* y = buffer.getWritePointer (c);
                    y[i] += g * (target.getSample (c, i) - y[i]);
                }
            }
        }
        else if (mix.getCurrentValue() >= 1.0f && m > 0 && numSamples > 0)
        {
            for (int c = 0; c < m; ++c)
                buffer.copyFrom (c, 0, target, c, 0, numSamples);
        }
    };

    crossfade (bufferedBypassMix, bufferedSignal);
    crossfade (trueBypassMix, alignedDry);

    // Output guard: nothing infinite or NaN leaves the plug-in; a model that produced it
    // starts over on the next chunk.
    if (! buffer.hasBeenCleared())
    {
        bool anyNonFinite = false;
        for (int c = 0; c < numChannels; ++c)
        {
            auto* y = buffer.getWritePointer (c);
            for (int i = 0; i < numSamples; ++i)
            {
                juce::uint32 bits;
                std::memcpy (&bits, y + i, sizeof (bits));
                if ((bits & 0x7f800000u) == 0x7f800000u)
                {
                    y[i] = 0.0f;
                    anyNonFinite = true;
                }
            }
        }
        if (anyNonFinite)
            modelResetPending = true;
    }
}

void ChorusQuorvelProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    const auto numInputs = getMainBusNumInputChannels();

    for (int c = numInputs; c < getTotalNumOutputChannels() && c < buffer.getNumChannels(); ++c)
    {
        if (numInputs == 1)
        {
            if (numSamples > 0 && ! buffer.hasBeenCleared())
                buffer.copyFrom (c, 0, buffer, 0, 0, numSamples);
        }
        else if (! buffer.hasBeenCleared())
        {
            buffer.clear (c, 0, numSamples);
        }
    }

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        dryDelay.process (c, buffer.getWritePointer (c), numSamples);
}

void ChorusQuorvelProcessor::runModelSlot (int slot, const AudioBlockView& block) noexcept
{
    auto* model = modelBank.firstModel (slot);
    if (model == nullptr || ! model->hasInputLevel())
    {
        modelBank.processSlotChannels (slot, block);
        return;
    }

    // Line level means a +4 dBu reference; DI uses the calibrated level.
    const auto source = (int) std::nearbyint (calibrationSourceValue->load());
    const auto reference = source != 0 ? calibrationLevelValue->load() : 4.0f;

    const auto toGain = [] (float db) { return db > -100.0f ? std::pow (10.0f, db * 0.05f) : 0.0f; };

    applyGainRamp (block, inputGainMemory[slot], toGain (reference - model->getInputLevel()));
    modelBank.processSlotChannels (slot, block);

    model = modelBank.firstModel (slot);
    if (model != nullptr && model->hasOutputLevel())
        applyGainRamp (block, outputGainMemory[slot], toGain (model->getOutputLevel() - reference + 6.75f));
}

void ChorusQuorvelProcessor::resetModelSlots() noexcept
{
    modelBank.resetAll();
    chorus.reset();
    monoDryOutDelay.clear();
    stereoDryOutDelay.clear();
    bufferedAlignDelay.clear();
    modelInputScratch.clear();
    for (int slot = 0; slot < ModelBank::numSlots; ++slot)
        inputGainMemory[slot] = outputGainMemory[slot] = -1.0f;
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
    // Names come from the calibration table; a longer one (only ever from an edited file or a
    // made-up state) is cut, so that every state this processor saves stays one it can read.
    juce::String previous (newName.length() > maxDeviceNameLength ? newName.substring (0, maxDeviceNameLength)
                                                                   : newName);
    {
        const juce::SpinLock::ScopedLockType lock (deviceNameLock);
        lastCalibratedDeviceName.swapWith (previous);
    }
    // The old text is released here, outside the lock.
}

void ChorusQuorvelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Called straight from the format wrappers, which catch nothing: a save that cannot be
    // made (memory ran out) is an empty block, and the processor's state stays as it is.
    try
    {
        const auto state = parameters.copyState();
        const auto xml = state.createXml();
        if (xml == nullptr)
            return;

        xml->setAttribute ("lastCalibratedDeviceName", getLastCalibratedDeviceName());
        copyXmlToBinary (*xml, destData);
    }
    catch (...)
    {
        destData.reset();
    }
}

void ChorusQuorvelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

bool ChorusQuorvelProcessor::restoreState (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return false;

    // Everything is read and worked out first; only a block that is taken whole changes the
    // processor. A failure on the way (memory ran out) leaves it as it was.
    try
    {
        juce::StringArray ids;
        for (auto* parameter : getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                ids.add (ranged->getParameterID());

        const auto stored = readStoredState (data, (std::size_t) sizeInBytes, parameters.state.getType().toString(), ids);
        if (! stored.has_value())
            return false;

        const auto deviceName = stored->deviceName.substring (0, maxDeviceNameLength);
        auto newState = stateTreeOf (*stored);

        setLastCalibratedDeviceName (deviceName);

        if (! isMessageThread())
        {
            // The listeners do nothing on this thread, and the timer finds the switches agreed.
            parameters.replaceState (newState);
            return true;
        }

        // Replacing the tree sets each changed parameter in turn. The agreement has already
        // been worked out into the tree; run in between, it would see a half-loaded state.
        {
            const auto wasInProgress = syncInProgress.exchange (true);
            const juce::ScopeGuard restoreFlag { [&] { syncInProgress.store (wasInProgress); } };
            parameters.replaceState (newState);
        }
        syncFootswitchAndBypass();
        return true;
    }
    catch (...)
    {
        return false;
    }
}

// The tree a restore hands to the parameter tree, built from the checked values alone: one
// child per parameter, the block's in its order, then one holding the current value for each
// parameter the block does not name (so that it keeps it). A child without a usable value
// holds the parameter's default.
juce::ValueTree ChorusQuorvelProcessor::stateTreeOf (const StoredState& stored) const
{
    juce::ValueTree tree (parameters.state.getType());
    const auto addChild = [&tree] (const juce::String& id, double value)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", value, nullptr);
        tree.appendChild (child, nullptr);
    };

    for (const auto& parameter : stored.parameters)
    {
        auto* ranged = parameters.getParameter (parameter.id);
        addChild (parameter.id, parameter.value.value_or (ranged->convertFrom0to1 (ranged->getDefaultValue())));
    }

    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (! tree.getChildWithProperty ("id", ranged->getParameterID()).isValid())
                addChild (ranged->getParameterID(), ranged->convertFrom0to1 (ranged->getValue()));

    settleRestoredSwitches (tree, (int) stored.parameters.size());
    return tree;
}

// A saved state is a finished state: the switches it leaves (its own values for those it
// names, the current ones for the others, as the tree now holds them) load exactly as they are
// when they already agree, buffered bypass on or the footswitch equal to the bypass, which
// every save at rest gives, in whatever order they are listed.
//
// Only switches that disagree, which no save at rest produces, are settled: the switches the
// block names, taken one after the other in its order, each change followed by the agreement,
// just as if each had come on its own; worked out from the values alone, from a state at rest
// (the last agreement run saw the switches as they are now), so a restore ends with the same
// switches on whatever thread the host calls it. A switch the block does not name keeps what
// the agreement left it. The tree's switch children then hold the values agreed on.
void ChorusQuorvelProcessor::settleRestoredSwitches (juce::ValueTree& newState, int numStoredChildren) const
{
    const auto storedIsOn = [&newState] (const char* id)
    {
        return (double) newState.getChildWithProperty ("id", id)["value"] >= 0.5;
    };
    if (storedIsOn (ParameterIds::bufferedBypass) || storedIsOn (ParameterIds::footswitch) == storedIsOn (ParameterIds::bypass))
        return;

    bool fs = isOn (footswitchValue), bp = isOn (bypassValue), bb = isOn (bufferedBypassValue);
    bool syncedFootswitch = fs, syncedBufferedBypass = bb;

    for (int i = 0; i < numStoredChildren; ++i)
    {
        const auto child = newState.getChild (i);
        const auto id = child["id"].toString();
        const auto on = (double) child["value"] >= 0.5;
        auto* target = id == ParameterIds::footswitch ? &fs
                     : id == ParameterIds::bypass ? &bp
                     : id == ParameterIds::bufferedBypass ? &bb
                     : nullptr;
        if (target == nullptr || *target == on)
            continue;

        *target = on;
        switch (followerOf (fs, bp, bb, syncedFootswitch, syncedBufferedBypass))
        {
            case Follower::bypass:     bp = fs; break;
            case Follower::footswitch: fs = bp; break;
            case Follower::none:       break;
        }
        syncedFootswitch = fs;
        syncedBufferedBypass = bb;
    }

    for (auto child : newState)
    {
        const auto id = child["id"].toString();
        if (id == ParameterIds::footswitch)            child.setProperty ("value", fs ? 1.0 : 0.0, nullptr);
        else if (id == ParameterIds::bypass)           child.setProperty ("value", bp ? 1.0 : 0.0, nullptr);
        else if (id == ParameterIds::bufferedBypass)   child.setProperty ("value", bb ? 1.0 : 0.0, nullptr);
    }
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
    if (syncInProgress.load() || ! isMessageThread())
        return;

    // JUCE calls this holding the changed parameter's listener locks, and setting a switch
    // takes that switch's own. Setting the bypass from here keeps one order: the bypass's
    // locks are always the inner ones (a footswitch press, buffered bypass going off). The
    // footswitch is never set from here: following a change of the bypass, that would take
    // the footswitch's locks inside the bypass's, the opposite order. It follows on the next
    // turn of the message loop instead; the audio thread plays the bypass alone meanwhile, as
    // for a change that arrived on another thread.
    if (followerOf (isOn (footswitchValue), isOn (bypassValue), isOn (bufferedBypassValue)) == Follower::footswitch)
        agreementLater.triggerAsyncUpdate();
    else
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

ChorusQuorvelProcessor::Follower ChorusQuorvelProcessor::followerOf (bool fs, bool bp, bool bb) const noexcept
{
    return followerOf (fs, bp, bb, lastSyncedFootswitch, lastSyncedBufferedBypass);
}

ChorusQuorvelProcessor::Follower ChorusQuorvelProcessor::followerOf (bool fs, bool bp, bool bb,
                                                                     bool syncedFootswitch, bool syncedBufferedBypass) noexcept
{
    if (fs == bp || bb)
        return Follower::none;

    // The footswitch wins when it moved (or buffered bypass was just switched off);
    // otherwise only the host's bypass moved and the footswitch follows it.
    return syncedBufferedBypass || fs != syncedFootswitch ? Follower::bypass : Follower::footswitch;
}

void ChorusQuorvelProcessor::syncFootswitchAndBypass()
{
    const auto wasInProgress = syncInProgress.exchange (true);

    auto fs = isOn (footswitchValue);
    auto bp = isOn (bypassValue);
    const auto bb = isOn (bufferedBypassValue);

    if (agreementReadHook != nullptr)
        agreementReadHook();

    switch (followerOf (fs, bp, bb))
    {
        case Follower::bypass:     setSwitchParameter (ParameterIds::bypass, fs); bp = fs; break;
        case Follower::footswitch: setSwitchParameter (ParameterIds::footswitch, bp); fs = bp; break;
        case Follower::none:       break;
    }

    // What this run saw and left, never the parameters read again: a change the host makes
    // meanwhile on another thread (automation, a control surface) was not seen by this run, so
    // it must stay unsettled and be taken as a move by the next one, not undone by it.
    lastSyncedFootswitch = fs;
    lastSyncedBypass = bp;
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
