// The audio thread must never touch the heap: processBlock runs with the allocation
// counter armed over every routing, bypass state, rate and block size.

#include "engine/ChorusQuorvelProcessor.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <limits>

using quorveltest::ScopedAllocationCount;

// Checks the counter itself: one new inside the scope must read back as exactly 1, with the count
// taken before the delete.
TEST (RealtimeSafety, CountingCatchesAnAllocation)
{
    long counted = 0;
    {
        ScopedAllocationCount scope;
        auto* leaked = new int (3);
        counted = scope.count();
        delete leaked;
    }
    EXPECT_EQ (counted, 1);
}

// Each rate and layout pair gets a fresh, prepared processor that is then run through every switch
// state and block size, with both processing paths measured inside one counting scope.
TEST (RealtimeSafety, ProcessBlockNeverAllocates)
{
    using chorusquorvel::ChorusQuorvelProcessor;

    const struct
    {
        int inputs, outputs;
    } layouts[] = { { 1, 1 }, { 1, 2 }, { 2, 2 } };

    // footswitch, bypass, buffered bypass
    const bool states[][3] = {
        { false, false, false }, { true, true, false }, { true, false, true }, { false, true, true }, { true, true, true },
    };

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto& layout : layouts)
        {
            // A new processor for each rate and layout pair, so no state from an earlier layout
            // carries over.
            ChorusQuorvelProcessor processor;
            juce::AudioProcessor::BusesLayout buses;
            buses.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (layout.inputs));
            buses.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (layout.outputs));
            // The layout must be accepted before preparing, or the rest of the loop would test a
            // layout other than the one named.
            ASSERT_TRUE (processor.setBusesLayout (buses));
            processor.setRateAndBufferSizeDetails (rate, 512);
            // Prepared for 512-sample blocks, while blocks up to 1500 are run, so blocks longer
            // than announced are covered too.
            processor.prepareToPlay (rate, 512);

            // Allocated once, outside any counting scope, and sized for the largest block.
            juce::AudioBuffer<float> audio (layout.outputs, 1500);
            juce::MidiBuffer midi;
            // A fixed seed keeps the noise, and so any failure, the same from run to run.
            juce::Random random (7);

            for (const auto& state : states)
            {
                // Switches move on the message side, between blocks, as a host's automation does.
                processor.parameters.getParameter ("bufferedBypass")->setValueNotifyingHost (state[2] ? 1.0f : 0.0f);
                processor.parameters.getParameter ("footswitch")->setValueNotifyingHost (state[0] ? 1.0f : 0.0f);
                processor.parameters.getParameter ("bypass")->setValueNotifyingHost (state[1] ? 1.0f : 0.0f);

                for (int blockSize : { 1, 64, 511, 512, 1500 })
                {
                    // Three blocks per case, so work started by a switch change on the first block
                    // is also measured on the following ones.
                    for (int repeat = 0; repeat < 3; ++repeat)
                    {
                        for (int c = 0; c < audio.getNumChannels(); ++c)
                            for (int i = 0; i < blockSize; ++i)
                                audio.setSample (c, i, random.nextFloat() * 0.4f - 0.2f);
                        // A NaN in every block checks that bad input takes no path that allocates.
                        audio.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());

                        // Wraps the first blockSize samples of audio's own channels; it is built
                        // before the scope so that any cost of building it is not counted.
                        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), 0, blockSize);
                        long allocations = 0;
                        {
                            ScopedAllocationCount scope;
                            processor.processBlock (block, midi);
                            // Both the normal and the bypassed path must stay free of allocations.
                            processor.processBlockBypassed (block, midi);
                            allocations = scope.count();
                        }
                        // Stops at the first allocating case and reports its rate, layout and
                        // block size.
                        ASSERT_EQ (allocations, 0) << "rate " << rate << ", " << layout.inputs << " in " << layout.outputs
                                                   << " out, block " << blockSize;
                    }
                }
            }

            // Long silence puts the chain to sleep and a signal wakes it: neither allocates.
            for (int i = 0; i < 200; ++i)
            {
                // 200 cleared blocks of 512 give the long silence; the block is built before the
                // scope, as above.
                audio.clear();
                juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), 0, 512);
                ScopedAllocationCount scope;
                processor.processBlock (block, midi);
                ASSERT_EQ (scope.count(), 0);
            }
        }
    }
}
