#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace chorusquorvel
{

/** Reads the XML of a plug-in state block: JUCE's binary wrapper (the magic "VC2!", the
    text's length as a little-endian 32-bit number, the text, a zero byte), read as
    juce::AudioProcessor::getXmlFromBinary reads it, but only after the text has been checked
    to lie within what JUCE 7's XML reader handles safely and quickly. A block from a session
    or a preset is outside input; the reader must not be handed anything that makes it read
    past the text, loop forever, recurse without bound or take more than a few milliseconds.

    The text is refused when
    - it is not valid UTF-8 (the reader would step over the text's end on a broken sequence);
    - it is larger than maxTextBytes, or holds more than maxElementMarks '<', maxAttributeMarks
      '=' or maxReferenceMarks '&' (nesting, element and attribute counts, and the reader's
      per-reference string copies stay bounded, and with them stack depth and time);
    - it holds a DOCTYPE (entity definitions would let a short text expand or recurse);
    - it holds a processing instruction after its prologue (the reader never gets past one
      that is followed by text inside an element);
    - a hexadecimal character reference runs into the end of the text (the reader steps past
      the end there).
    A block that this plug-in writes never meets any of these: its text is ASCII with a
    handful of elements and attributes.

    An element that repeats an attribute keeps only the first one, which is the one the
    reader's attribute lookup finds; the block then means the same whether it is read by
    attribute or as a value tree, and the next save writes what this load took.

    Finally, the parsed document is written back the way the processor saves it, and that text
    has to pass the same limits with room to spare for what a save adds, so that the state
    saved after this load can be loaded again.

    @returns the root element, or nothing when the block is refused or does not parse. */
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, std::size_t sizeInBytes);

/** What a state block holds for the processor, in the plug-in's own shape: the device label
    of the last calibration and, for each parameter the block names, the value to load. Nothing
    else of the document comes along: no other attribute or element, so no reader of JUCE's
    ever sees a part of the block that the plug-in did not write. */
struct StoredState
{
    struct Parameter
    {
        juce::String id;
        std::optional<double> value; // none: the block gives no usable value, load the default
    };

    juce::String deviceName;              // empty when the block names none
    std::vector<Parameter> parameters;    // in the block's order, one per id
};

/** Reads a state block (see readStateXml) into a StoredState.

    The root must be `stateType`, in any letter case. A parameter is a "PARAM" child of the
    root whose "id" is one of `parameterIds`; when an id repeats, its first child counts and
    the later ones are ignored, so what is checked is what loads. A "value" that is no number
    a parameter can hold (isUsableParameterValue) counts as none. Everything else in the
    document is ignored.

    @returns nothing when the block is refused. */
std::optional<StoredState> readStoredState (const void* data, std::size_t sizeInBytes,
                                            const juce::String& stateType, const juce::StringArray& parameterIds);

/** Whether a stored parameter value is one a parameter can take: what JUCE's parameter tree
    reads from it (a text through String::getFloatValue) is a finite number within the range
    of a float. A number too large for a double reads as infinite there, however it is
    written, and so is refused. */
bool isUsableParameterValue (const juce::var& value);

namespace stateLimits
{
    constexpr std::size_t maxTextBytes = 64 * 1024;
    constexpr int maxElementMarks = 256;
    constexpr int maxAttributeMarks = 1024;
    constexpr int maxReferenceMarks = 1024;

    // The room a loaded document's written form must leave below these limits for what a
    // save may add to it.
    constexpr std::size_t saveHeadroomBytes = 8 * 1024;
    constexpr int saveHeadroomElementMarks = 16;
    constexpr int saveHeadroomAttributeMarks = 32;
    constexpr int saveHeadroomReferenceMarks = 256;
}

} // namespace chorusquorvel
