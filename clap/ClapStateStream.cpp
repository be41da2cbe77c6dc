#include "clap/ClapStateStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace chorusquorvel::clap
{
bool readAll (const clap_istream_t& stream, juce::MemoryBlock& destination)
{
    // Read straight into the block, doubling its room whenever it fills (so a long block costs
    // a few reallocations, not one per read), up to one byte more than the longest block taken.
    std::size_t used = 0;
    destination.setSize (4096);
    for (;;)
    {
        if (used == destination.getSize())
        {
            if (used > largestStateBytes)
                return false;
            destination.setSize (std::min (used * 2, largestStateBytes + 1));
        }

        const auto room = destination.getSize() - used;
        const auto got = stream.read (&stream, static_cast<char*> (destination.getData()) + used, (uint64_t) room);
        if (got == 0)
        {
            destination.setSize (used);
            return true;
        }
        if (got < 0 || (uint64_t) got > room)
            return false;
        used += (std::size_t) got;
    }
}

// JUCE's VST3 client saves the processor's block followed by a trailer of its own: a zero
// 64-bit word, its private data (empty when, as here, the processor has its own bypass
// parameter), the private data's 64-bit size and the text "JUCEPrivateData". A VST3 state
// handed to this plug-in is read the way that client reads it back: without the trailer.
std::size_t sizeWithoutVst3Trailer (const juce::MemoryBlock& block)
{
    static constexpr char marker[] = "JUCEPrivateData";
    constexpr auto markerSize = sizeof (marker) - 1;
    const auto size = block.getSize();
    const auto* bytes = static_cast<const char*> (block.getData());

    if (size < markerSize + 2 * sizeof (uint64_t) || std::memcmp (bytes + size - markerSize, marker, markerSize) != 0)
        return size;

    uint64_t privateSize = 0;
    std::memcpy (&privateSize, bytes + size - markerSize - sizeof (uint64_t), sizeof (privateSize));
    privateSize = juce::ByteOrder::swapIfBigEndian (privateSize);

    const auto trailer = (uint64_t) markerSize + 2 * sizeof (uint64_t);
    if (privateSize > size - trailer)
        return 0; // a trailer that claims more than there is: corrupt

    return (std::size_t) (size - trailer - privateSize);
}

// The processor's block is JUCE's binary XML: the magic "VC2!", the text's length (the block
// size minus 9) as a little-endian 32-bit number, the text, a zero byte. Checked whole, so that
// a truncated or padded block is refused rather than half read.
bool isWholeXmlBlock (const void* data, std::size_t size)
{
    if (size < 9 || size > (std::size_t) std::numeric_limits<int>::max())
        return false;

    const auto* bytes = static_cast<const uint8_t*> (data);
    const auto magic = juce::ByteOrder::littleEndianInt (bytes);
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    return magic == 0x21324356u && (std::size_t) length == size - 9 && bytes[size - 1] == 0;
}
} // namespace chorusquorvel::clap
