/*
 * Helpers for driving a VST3 plug-in through JUCE's own hosting: find a bundle folder from its
 * module binary, load the first plug-in the bundle describes, look up a parameter by the name the
 * host shows, fix a one-input one-output bus layout, and push a whole buffer through processBlock
 * in host-sized pieces. The render tool calls them in this order: load, set the layout, prepare
 * the instance itself, then render.
 */
#include "tools/PluginHost.h"

namespace quorveltools
{
juce::File vst3BundleOf (const juce::File& moduleBinary)
{
    // Three levels up, since the binary sits in Contents/<arch>/:
    // Quorvel.vst3/Contents/<arch>/Quorvel.so gives Quorvel.vst3.
    return moduleBinary.getParentDirectory().getParentDirectory().getParentDirectory();
}

std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle,
                                                     double sampleRate,
                                                     int blockSize,
                                                     juce::String& errorMessage,
                                                     juce::PluginDescription* descriptionOut)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, bundle.getFullPathName());

    // An empty list means JUCE found no VST3 at that path.
    if (descriptions.isEmpty())
    {
        errorMessage = "no plug-in found in " + bundle.getFullPathName();
        return {};
    }

    // When a bundle holds several plug-ins, only the first is reported and loaded.
    if (descriptionOut != nullptr)
        *descriptionOut = *descriptions.getFirst();

    return format.createInstanceFromDescription (*descriptions.getFirst(), sampleRate, blockSize, errorMessage);
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* p : instance.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

bool setLayout (juce::AudioPluginInstance& instance, int inputChannels, int outputChannels)
{
    juce::AudioProcessor::BusesLayout layout;
    // One bus each way; 1 gives mono and 2 stereo, and false comes back when the plug-in refuses.
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputChannels));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outputChannels));
    return instance.setBusesLayout (layout);
}

void renderInBlocks (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer, int blockSize)
{
    juce::MidiBuffer midi;
    const auto channels = buffer.getNumChannels();
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        // The last block may be short: 1000 samples at 256 give blocks starting at 0, 256, 512 and
        // 768, the last 232 long.
        const auto length = std::min (blockSize, buffer.getNumSamples() - start);
        // The view points into the buffer's own channels at the offset, so processing writes in
        // place.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, start, length);
        instance.processBlock (view, midi);
    }
}
} // namespace quorveltools
