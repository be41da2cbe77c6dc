#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace quorveltools
{
/** The VST3 bundle folder that holds the given module binary
    (Quorvel.vst3/Contents/<arch>/Quorvel.so). */
juce::File vst3BundleOf (const juce::File& moduleBinary);

/** Loads the first plug-in in a VST3 bundle through JUCE's own VST3 hosting, as a DAW does.
    Returns null and fills errorMessage when it cannot. Call on the message thread. */
std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle,
                                                     double sampleRate,
                                                     int blockSize,
                                                     juce::String& errorMessage,
                                                     juce::PluginDescription* descriptionOut = nullptr);

/** The instance's parameter of that name, as the host lists it; null when it has none. */
juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name);

/** Puts the instance in the given layout (input and output channel counts, 1 or 2). */
bool setLayout (juce::AudioPluginInstance& instance, int inputChannels, int outputChannels);

/** Renders a whole buffer through the instance in host-sized blocks, in place. The buffer must
    have max (inputs, outputs) channels. */
void renderInBlocks (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer, int blockSize);
} // namespace quorveltools
