// quorvel_render: the plug-in's main job in one command. It loads the built Quorvel.vst3
// through JUCE's VST3 hosting, exactly as a DAW would, plays a short built-in guitar-like
// phrase through it in stereo and writes the result as a WAV file.
//
//   quorvel_render [output.wav] [path/to/Quorvel.vst3]

#include "tools/PluginHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>

namespace
{
// 48000 × 6 s = 288000 samples, which split into exactly 1125 blocks of 256.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr double seconds = 6.0;

// A few plucked notes with a decaying harmonic spectrum, mono, around -12 dBFS.
juce::AudioBuffer<float> makeTestPhrase()
{
    const auto length = (int) (sampleRate * seconds);
    juce::AudioBuffer<float> phrase (2, length);
    phrase.clear();

    const double notes[] = { 110.0, 164.81, 220.0, 277.18, 329.63, 220.0, 246.94, 196.0 };
    // Eight notes share the length: 288000 / 8 = 36000 samples, 0.75 s each.
    const auto noteLength = length / (int) std::size (notes);
    auto* left = phrase.getWritePointer (0);

    for (size_t n = 0; n < std::size (notes); ++n)
    {
        const auto start = (int) n * noteLength;
        // Each note rings for two note lengths, overlapping the next, and the last is cut off at
        // the buffer's end.
        for (int i = 0; i < noteLength * 2 && start + i < length; ++i)
        {
            const auto t = i / sampleRate;
            double sample = 0.0;
            // Harmonic h has amplitude 1/h and decays as exp(-(2 + h) t), so the fundamental falls
            // to about e^-3 ≈ 0.05 after one second and higher harmonics fall faster.
            for (int harmonic = 1; harmonic <= 8; ++harmonic)
                sample += std::sin (2.0 * juce::MathConstants<double>::pi * notes[n] * harmonic * t)
                          * std::exp (-t * (2.0 + harmonic)) / harmonic;
            // Added rather than assigned so that overlapping notes sum.
            left[start + i] += (float) (0.18 * sample);
        }
    }

    // The right channel copies the left, so the stereo layout gets identical input on both sides.
    phrase.copyFrom (1, 0, phrase, 0, 0, length);
    return phrase;
}
} // namespace

int main (int argc, char** argv)
{
    // Loading and the dispatch loop below both need JUCE's message manager, which this brings up
    // for main's lifetime.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    const juce::File output = juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : "quorvel-render.wav");
    // Relative paths are taken from the working directory; by default the bundle is found by
    // climbing from the module binary the build names.
    const juce::File bundle = argc > 2 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[2])
                                       : quorveltools::vst3BundleOf (juce::File (QUORVEL_VST3_BINARY));

    juce::String error;
    juce::PluginDescription description;
    auto plugin = quorveltools::loadVst3 (bundle, sampleRate, blockSize, error, &description);
    if (plugin == nullptr)
    {
        std::cerr << "could not load " << bundle.getFullPathName() << ": " << error << "\n";
        return 1;
    }

    // Both counts are 2, so the two-channel test buffer meets renderInBlocks' channel requirement.
    if (! quorveltools::setLayout (*plugin, 2, 2))
    {
        std::cerr << "the plug-in refused a stereo layout\n";
        return 1;
    }

    plugin->prepareToPlay (sampleRate, blockSize);
    // The processor reports its latency to the host asynchronously.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    auto audio = makeTestPhrase();
    quorveltools::renderInBlocks (*plugin, audio, blockSize);
    plugin->releaseResources();

    // JUCE's FileOutputStream writes at the end of an existing file, so an earlier render is
    // removed first.
    output.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (output),
                                                                          sampleRate, 2, 24, {}, 0));
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
    {
        std::cerr << "could not write " << output.getFullPathName() << "\n";
        return 1;
    }
    // Destroying the writer finishes the WAV file before the report.
    writer.reset();

    // Latency is read only after the dispatch loop has run, and the peaks are measured on the
    // processed buffer.
    std::cout << description.name << " " << description.version << " by " << description.manufacturerName
              << ": rendered " << seconds << " s at " << sampleRate << " Hz, latency "
              << plugin->getLatencySamples() << " samples, peak L "
              << juce::Decibels::gainToDecibels (audio.getMagnitude (0, 0, audio.getNumSamples())) << " dBFS, peak R "
              << juce::Decibels::gainToDecibels (audio.getMagnitude (1, 0, audio.getNumSamples())) << " dBFS -> "
              << output.getFullPathName() << "\n";
    return 0;
}
