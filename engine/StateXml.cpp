#include "engine/StateXml.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace chorusquorvel
{
namespace
{
constexpr std::uint32_t magicXmlNumber = 0x21324356; // "VC2!"

bool isHexDigit (char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool startsWith (const char* text, std::size_t size, std::size_t at, const char* prefix)
{
    const auto length = std::strlen (prefix);
    return at + length <= size && std::memcmp (text + at, prefix, length) == 0;
}

/** Well-formed UTF-8 as the standard defines it: no stray or missing continuation bytes,
    no overlong forms (which could spell a zero inside the text), no surrogates, nothing past
    U+10FFFF. Stricter than what JUCE's own check lets through. */
bool isValidUtf8 (const char* text, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);

    for (std::size_t i = 0; i < size;)
    {
        const auto lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        std::size_t extra = 0;
        unsigned char low = 0x80, high = 0xbf; // allowed range of the first continuation byte

        if (lead >= 0xc2 && lead <= 0xdf)      { extra = 1; }
        else if (lead == 0xe0)                 { extra = 2; low = 0xa0; }
        else if (lead == 0xed)                 { extra = 2; high = 0x9f; }
        else if (lead >= 0xe1 && lead <= 0xef) { extra = 2; }
        else if (lead == 0xf0)                 { extra = 3; low = 0x90; }
        else if (lead == 0xf4)                 { extra = 3; high = 0x8f; }
        else if (lead >= 0xf1 && lead <= 0xf3) { extra = 3; }
        else                                   return false;

        if (size - i <= extra || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;

        for (std::size_t k = 2; k <= extra; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;

        i += extra + 1;
    }

    return true;
}

struct Headroom
{
    std::size_t bytes = 0;
    int elementMarks = 0, attributeMarks = 0, referenceMarks = 0;
};

// What a save may add to a document it has loaded: the children of parameters the block did
// not name, longer value texts, and another device name of up to maxDeviceNameLength
// characters, each of which may be written as a reference.
constexpr Headroom saveHeadroom { stateLimits::saveHeadroomBytes, stateLimits::saveHeadroomElementMarks,
                                  stateLimits::saveHeadroomAttributeMarks, stateLimits::saveHeadroomReferenceMarks };

/** Whether JUCE 7's XmlDocument can be given this text (see readStateXml). The text is
    `size` bytes with no zero byte among them. Only ASCII bytes are looked at: in valid UTF-8
    a byte below 0x80 is always the character itself. */
bool isWithinReaderLimits (const char* text, std::size_t size, const Headroom& headroom = {})
{
    using namespace stateLimits;
    const auto maxElements = maxElementMarks - headroom.elementMarks;
    const auto maxAttributes = maxAttributeMarks - headroom.attributeMarks;
    const auto maxReferences = maxReferenceMarks - headroom.referenceMarks;

    if (size > maxTextBytes - headroom.bytes || ! isValidUtf8 (text, size))
        return false;

    int elementMarks = 0, attributeMarks = 0, referenceMarks = 0;
    bool inPrologue = true;

    for (std::size_t i = 0; i < size; ++i)
    {
        switch (text[i])
        {
            case '<':
            {
                if (++elementMarks > maxElements)
                    return false;

                const auto next = i + 1 < size ? text[i + 1] : '\0';

                // The prologue (declaration, comments, instructions) ends where the first
                // element may start; past it, an instruction is refused wherever it stands.
                if (next == '?' && ! inPrologue)
                    return false;
                if (next != '?' && next != '!')
                    inPrologue = false;

                if (startsWith (text, size, i, "<!DOCTYPE"))
                    return false;
                break;
            }

            case '=':
                if (++attributeMarks > maxAttributes)
                    return false;
                break;

            case '&':
            {
                if (++referenceMarks > maxReferences)
                    return false;

                // "&#x" and up to eight hex digits: the reader then steps over the next
                // character, which must not be the end.
                if (startsWith (text, size, i, "&#x") || startsWith (text, size, i, "&#X"))
                {
                    auto end = i + 3;
                    while (end < size && end - (i + 3) < 8 && isHexDigit (text[end]))
                        ++end;
                    if (end >= size)
                        return false;
                }
                break;
            }

            default:
                break;
        }
    }

    return true;
}

/** Keeps the first of each repeated attribute, on every element. */
void dropRepeatedAttributes (juce::XmlElement& root)
{
    std::vector<juce::XmlElement*> pending { &root };

    while (! pending.empty())
    {
        auto* element = pending.back();
        pending.pop_back();

        struct Attribute { juce::String name, value; };
        std::vector<Attribute> kept;
        bool repeated = false;

        for (int i = 0; i < element->getNumAttributes(); ++i)
        {
            const auto name = element->getAttributeName (i);
            bool seen = false;
            for (const auto& attribute : kept)
                seen = seen || attribute.name == name;

            if (seen)
                repeated = true;
            else
                kept.push_back ({ name, element->getAttributeValue (i) });
        }

        if (repeated)
        {
            element->removeAllAttributes();
            for (const auto& attribute : kept)
                element->setAttribute (attribute.name, attribute.value);
        }

        for (auto* child : element->getChildIterator())
            pending.push_back (child);
    }
}
} // namespace

bool isUsableParameterValue (const juce::var& value)
{
    const auto number = value.isString() ? value.toString().getDoubleValue() : static_cast<double> (value);
    return std::isfinite (number) && std::abs (number) <= (double) std::numeric_limits<float>::max();
}

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, std::size_t sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magicXmlNumber)
        return {};

    // As JUCE reads it: a signed length, cut to the bytes present, the text ending early at a
    // zero byte.
    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (storedLength <= 0)
        return {};

    const auto* text = bytes + 8;
    const auto available = std::min ((std::size_t) storedLength, sizeInBytes - 8);
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, available));
    const auto textSize = zero != nullptr ? (std::size_t) (zero - text) : available;

    if (! isWithinReaderLimits (text, textSize))
        return {};

    auto xml = juce::parseXML (juce::String::fromUTF8 (text, (int) textSize));
    if (xml == nullptr)
        return {};

    dropRepeatedAttributes (*xml);

    const auto written = xml->toString (juce::XmlElement::TextFormat().singleLine());
    if (! isWithinReaderLimits (written.toRawUTF8(), written.getNumBytesAsUTF8(), saveHeadroom))
        return {};

    return xml;
}

std::optional<StoredState> readStoredState (const void* data, std::size_t sizeInBytes,
                                            const juce::String& stateType, const juce::StringArray& parameterIds)
{
    const auto xml = readStateXml (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
        return {};

    StoredState stored;
    stored.deviceName = xml->getStringAttribute ("lastCalibratedDeviceName");

    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = child->getStringAttribute ("id");
        const auto named = std::any_of (stored.parameters.begin(), stored.parameters.end(),
                                        [&] (const StoredState::Parameter& p) { return p.id == id; });
        if (named || ! parameterIds.contains (id))
            continue;

        StoredState::Parameter parameter { id, {} };
        if (child->hasAttribute ("value"))
        {
            const auto text = child->getStringAttribute ("value");
            if (isUsableParameterValue (text))
                parameter.value = text.getDoubleValue();
        }
        stored.parameters.push_back (std::move (parameter));
    }

    return stored;
}

} // namespace chorusquorvel
