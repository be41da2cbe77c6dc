#pragma once

// State blocks from sessions and host presets that once crashed a host, made the plug-in read
// past the block, or loaded something other than what they hold; each with what a load of it
// must do. The host tests of both formats hand them to the built plug-ins as a host does.

#include <juce_core/juce_core.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace quorveltest
{
using StateBytes = std::vector<uint8_t>;

inline StateBytes stateBytesFromHex (const std::string& hex)
{
    StateBytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back ((uint8_t) std::stoi (hex.substr (i, 2), nullptr, 16));
    return bytes;
}

/** The processor's block: the magic "VC2!", the text's length, the text, a zero byte. */
inline StateBytes stateBlockOfText (const std::string& text)
{
    StateBytes bytes { 'V', 'C', '2', '!' };
    for (int i = 0; i < 4; ++i)
        bytes.push_back ((uint8_t) (text.size() >> (8 * i)));
    bytes.insert (bytes.end(), text.begin(), text.end());
    bytes.push_back (0);
    return bytes;
}

/** The block followed by the trailer of JUCE's VST3 client (a zero word, no private data, the
    private data's size, "JUCEPrivateData"), with `claimedPrivateSize` as that size. */
inline StateBytes withVst3Trailer (StateBytes block, uint64_t claimedPrivateSize)
{
    const auto appendWord = [&] (uint64_t word)
    {
        for (int i = 0; i < 8; ++i)
            block.push_back ((uint8_t) (word >> (8 * i)));
    };
    appendWord (0);
    appendWord (claimedPrivateSize);
    const std::string marker = "JUCEPrivateData";
    block.insert (block.end(), marker.begin(), marker.end());
    return block;
}

/** The rate a state names, the way the parameter tree reads it back; NaN when it names none. */
inline double rateInState (const juce::XmlElement& state)
{
    for (auto* child : state.getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == "rate")
            return child->getDoubleAttribute ("value", std::nan (""));
    return std::nan ("");
}

/** Whether every parameter the state names holds a finite number. */
inline bool allParameterValuesFinite (const juce::XmlElement& state)
{
    for (auto* child : state.getChildWithTagNameIterator ("PARAM"))
        if (! std::isfinite (child->getDoubleAttribute ("value", std::nan (""))))
            return false;
    return true;
}

/** The most memory this process has held at once, in bytes. A load that allocates and fills
    gigabytes raises it for good. */
inline int64_t peakResidentBytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (int64_t) usage.ru_maxrss * 1024;
}

/** More than any load of a state block needs by far. */
constexpr int64_t stateLoadMemoryBound = 256 * 1024 * 1024;

/** The state every case starts from: a rate that no case's load can leave by chance. */
inline StateBytes stateBeforeEachCase()
{
    return stateBlockOfText ("<PARAMETERS lastCalibratedDeviceName=\"Before\"><PARAM id=\"rate\" value=\"2.0\"/></PARAMETERS>");
}

struct StateBlockCase
{
    const char* what;
    StateBytes bytes;
    bool loads;        // else refused, the previous state kept byte for byte
    double rate = 0.0; // when it loads: the rate saved afterwards
};

inline std::vector<StateBlockCase> stateBlockCases()
{
    constexpr double rateBefore = 2.0, defaultRate = 0.975;
    const auto withRate = [] (const std::string& value)
    {
        return stateBlockOfText ("<PARAMETERS><PARAM id=\"rate\" value=\"" + value + "\"/></PARAMETERS>");
    };
    // One "rate" child per value, in order; an empty value is a child without one.
    const auto withRates = [] (std::initializer_list<std::string> values)
    {
        std::string text = "<PARAMETERS>";
        for (const auto& value : values)
            text += value.empty() ? "<PARAM id=\"rate\"/>" : "<PARAM id=\"rate\" value=\"" + value + "\"/>";
        return stateBlockOfText (text + "</PARAMETERS>");
    };

    return {
        // Written back on one line, the element after the text node wrote a null line break.
        { "text, then a nested element (46 bytes)",
          stateBytesFromHex ("56433221250000003c504152414d45544552533e783c413e3c422f3e3c2f413e3c2f504152414d45544552533e00"),
          true, rateBefore },
        { "text, then an element with two long attributes (120 bytes)",
          stateBytesFromHex ("564332216f0000003c504152414d45544552533e783c4120613d22" + juce::String::repeatedString ("79", 70).toStdString()
                             + "2220623d2231222f3e3c2f504152414d45544552533e00"),
          true, rateBefore },

        // A trailer whose private-data size exceeds the block.
        { "a trailer claiming more than the block (44 bytes)",
          stateBytesFromHex ("56433221ffffff7f3c504152414d45544552532f3e6d79feffffffffff4a5543455072697661746544617461"),
          false },
        { "a whole state, then a trailer claiming more than the block",
          withVst3Trailer (withRate ("1.0"), ~(uint64_t) 0 - 999), false },

        // Numbers JUCE's reader could not read faithfully count as missing: the default.
        { "a rate of 1 and 1,100 zeros", withRate ("1" + std::string (1100, '0')), true, defaultRate },
        { "a rate of 1e400", withRate ("1e400"), true, defaultRate },
        { "a rate of 1e4294967297", withRate ("1e4294967297"), true, defaultRate },
        { "a rate of 1e4294967298", withRate ("1e4294967298"), true, defaultRate },

        // JUCE's value tree decodes an attribute named "base64:..." as binary, its size first:
        // -1 asked for 2^64-1 bytes (the VST3 host died of std::bad_alloc), 2000000000 made
        // each load fill 4.4 GB. Nothing of the document but what the plug-in writes is read.
        { "a base64: attribute of size -1 (37 bytes)",
          stateBytesFromHex ("564332211c0000003c504152414d4554455253206261736536343a613d222d312e222f3e00"), true, rateBefore },
        { "a base64: attribute of size 2000000000",
          stateBlockOfText ("<PARAMETERS lastCalibratedDeviceName=\"Dev\" base64:a=\"2000000000.\">"
                            "<PARAM id=\"rate\" base64:value=\"2000000000.\" value=\"1.5\"/></PARAMETERS>"),
          true, 1.5 },
        { "base64: attributes of size 2000000000 on every element",
          stateBlockOfText ("<PARAMETERS base64:a=\"2000000000.\" base64:b=\"2000000000.\">"
                            "<PARAM id=\"depth\" value=\"0.25\" base64:c=\"2000000000.\"/>"
                            "<X base64:d=\"2000000000.\"/></PARAMETERS>"),
          true, rateBefore },

        // When an id repeats, its first child counts, for the check and the load alike.
        { "a repeated id whose later child holds nan",
          withRates ({ "0.5", "nan" }), true, 0.5 },
        { "a repeated depth whose later child holds nan",
          stateBlockOfText ("<PARAMETERS><PARAM id=\"depth\" value=\"0.5\"/><PARAM id=\"depth\" value=\"nan\"/></PARAMETERS>"),
          true, rateBefore },
        { "a repeated id whose later child holds 1e39",
          withRates ({ "1.5", "1e39" }), true, 1.5 },
        { "a repeated id whose earlier child holds the bad value",
          withRates ({ "1e39", "1.5" }), true, defaultRate },
        { "a repeated id, the later child without a value",
          withRates ({ "1.5", "" }), true, 1.5 },
    };
}
} // namespace quorveltest
