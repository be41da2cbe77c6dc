// What the diagnostics cost the audio thread: the input and output statistics of one block,
// with the capture off and on, in ns per sample and as a multiple of real time at 48 kHz.

#include "engine/AudioDiagnostics.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
// Fills one block with a sine per channel, each channel shifted in phase by its index, then times
// blocks rounds of recordInputBlock followed by recordOutputBlock on that same block. The result
// divides wall time by blocks × blockSize and ignores the channel count, so it is per frame: 40000
// blocks of 512 divide by 20,480,000.
double nanosecondsPerSample (chorusquorvel::AudioDiagnostics& diagnostics, int channels, int blockSize, int blocks)
{
    juce::AudioBuffer<float> block (channels, blockSize);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < blockSize; ++i)
            block.setSample (c, i, 0.5f * std::sin (0.01f * (float) i + (float) c));

    // Only the two record calls fall inside the timed span; filling the block happens before it.
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < blocks; ++b)
    {
        diagnostics.recordInputBlock (block);
        diagnostics.recordOutputBlock (block, 0.0001);
    }
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    return seconds * 1e9 / ((double) blocks * blockSize);
}
} // namespace

int main()
{
    // Logs and capture files go to a throw-away home folder.
    const auto home = std::filesystem::temp_directory_path() / ("quorvel-bench-" + std::to_string (std::rand()));
    std::filesystem::create_directories (home);
    ::setenv ("HOME", home.c_str(), 1);

    juce::ScopedJuceInitialiser_GUI juce;
    const auto logFolder = home / ".config" / "Logs" / "Halvane Studio LLC";
    std::filesystem::create_directories (logFolder);

    std::printf ("%-28s %10s %14s\n", "case", "ns/sample", "x real time");
    for (const bool capture : { false, true })
    {
        // Capture is switched by whether this empty marker file exists: it is created for the
        // capture-on pass and removed for the off pass, where removing an absent file just returns
        // false.
        const auto marker = logFolder / "capture.enable";
        if (capture)
            std::fclose (std::fopen (marker.c_str(), "w"));
        else
            std::filesystem::remove (marker);

        for (const int channels : { 1, 2 })
        {
            // Constructed only after the marker has been placed or removed for this pass, and anew
            // for each channel count.
            chorusquorvel::AudioDiagnostics diagnostics ("Quorvel");
            diagnostics.stopTimer();
            diagnostics.logPrepare (48000.0, 512, channels, channels, 21);
            nanosecondsPerSample (diagnostics, channels, 512, 2000); // warm up
            const auto ns = nanosecondsPerSample (diagnostics, channels, 512, 40000);
            // At 48 kHz a sample lasts 1e9 / 48000 ≈ 20833 ns, so 10 ns per sample prints about
            // 2083 times real time.
            const auto realTime = 1e9 / 48000.0 / ns;
            const std::string name = std::string (capture ? "capture on, " : "capture off, ") + std::to_string (channels)
                                     + (channels == 1 ? " channel" : " channels");
            std::printf ("%-28s %10.2f %14.0f\n", name.c_str(), ns, realTime);
        }
    }

    std::filesystem::remove_all (home);
    return 0;
}
