#pragma once

// The plug-in's state as a CLAP host hands it over: a stream read whole into a block, the
// trailer a VST3 build of the same program adds taken off, and the processor's block checked
// whole before the processor reads it.

#include "clap/ClapAbi.h"
#include "engine/StateXml.h"

#include <juce_core/juce_core.h>

#include <cstddef>

namespace chorusquorvel::clap
{
/** The longest block loadState takes: the processor's block (an 8-byte header, the text, a zero
    byte) with the longest text the state reader accepts, followed by JUCE's VST3 trailer (31
    bytes) with room for a little private data; JUCE writes none for this plug-in, which has a
    bypass parameter of its own. A stream that goes on beyond it is refused at that point,
    without reading the rest. */
constexpr std::size_t largestStateBytes = 9 + stateLimits::maxTextBytes + 31 + 4096;

/** Reads the stream to its end into `destination`. False for a read error, a stream that gives
    more than it was asked for, or one longer than largestStateBytes. */
bool readAll (const clap_istream_t& stream, juce::MemoryBlock& destination);

/** The size of the block without the trailer of JUCE's VST3 client, when it ends with one;
    0 for a trailer that claims more than there is. */
std::size_t sizeWithoutVst3Trailer (const juce::MemoryBlock& block);

/** Whether the first `size` bytes are one whole processor block: the magic, a length that is
    the size minus 9, and the zero byte at the end. */
bool isWholeXmlBlock (const void* data, std::size_t size);
} // namespace chorusquorvel::clap
