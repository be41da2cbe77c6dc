// The whole plug-in's cost per block: the processor's processBlock on a guitar-like
// signal, mono and stereo, at 44.1, 48 and 96 kHz, blocks of 64 and 512 samples.
// Prints microseconds per block, nanoseconds per sample and the multiple of real time on
// one core.

#include "engine/ChorusQuorvelProcessor.h"

#include <chrono>
#include <cmath>
#include <cstdio>

int main()
{
    // Kept alive for the whole of main, so every processor is built and destroyed inside an
    // initialised JUCE.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    std::printf ("%-8s %-7s %6s %14s %12s %12s\n", "layout", "rate", "block", "us/block", "ns/sample", "x realtime");

    for (int channels : { 1, 2 })
    {
        for (double rate : { 44100.0, 48000.0, 96000.0 })
        {
            for (int blockSize : { 64, 512 })
            {
                // A fresh processor per case; the layout is set before prepareToPlay, with the
                // same channel set in and out (canonicalChannelSet gives mono for 1 and stereo for
                // 2).
                chorusquorvel::ChorusQuorvelProcessor processor;
                juce::AudioProcessor::BusesLayout layout;
                layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));
                layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));
                processor.setBusesLayout (layout);
                processor.setRateAndBufferSizeDetails (rate, blockSize);
                processor.prepareToPlay (rate, blockSize);

                juce::AudioBuffer<float> audio (channels, blockSize);
                juce::MidiBuffer midi;
                const auto seconds = 5.0;
                // Truncated to whole blocks: 5 s at 44.1 kHz in blocks of 64 is 220500 / 64 =
                // 3445.3, so 3445 blocks.
                const auto blocks = (int) (seconds * rate / blockSize);
                // Declared outside the run loop, so the 196 Hz sine continues across blocks and
                // across the three runs instead of restarting.
                double phase = 0.0;

                double best = 1.0e30;
                for (int run = 0; run < 3; ++run)
                {
                    double elapsed = 0.0;
                    for (int b = 0; b < blocks; ++b)
                    {
                        // Every channel gets the same 0.2-amplitude sine.
                        for (int c = 0; c < channels; ++c)
                            for (int i = 0; i < blockSize; ++i)
                                audio.setSample (c, i, 0.2f * (float) std::sin (phase + i * 2.0 * 3.14159265358979 * 196.0 / rate));
                        // Advances by one block's worth of phase so the next block starts where
                        // this one ended.
                        phase += blockSize * 2.0 * 3.14159265358979 * 196.0 / rate;

                        // Only processBlock is timed; generating the input is left out of the sum.
                        const auto start = std::chrono::steady_clock::now();
                        processor.processBlock (audio, midi);
                        elapsed += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
                    }
                    // The best of three summed run times is kept.
                    best = std::min (best, elapsed);
                }

                // ns per sample is per frame, not per channel, so mono and stereo divide by the
                // same count.
                const auto perBlock = best / blocks;
                const auto perSample = perBlock / blockSize;
                // The real-time multiple is block duration over time per block: 512 samples at 48
                // kHz last 10.67 ms, so 0.1 ms per block prints 106.7.
                std::printf ("%-8s %-7.0f %6d %14.2f %12.1f %12.1f\n", channels == 1 ? "mono" : "stereo", rate, blockSize,
                             perBlock * 1.0e6, perSample * 1.0e9, (blockSize / rate) / perBlock);
            }
        }
    }
    return 0;
}
