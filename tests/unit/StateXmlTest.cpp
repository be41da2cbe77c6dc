#include "engine/ChorusQuorvelProcessor.h"
#include "engine/StateXml.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

using chorusquorvel::readStateXml;
namespace limits = chorusquorvel::stateLimits;

namespace
{
using Bytes = std::vector<unsigned char>;

Bytes fromHex (const char* hex)
{
    Bytes bytes;
    for (const char* p = hex; *p != 0;)
    {
        if (*p == ' ')
        {
            ++p;
            continue;
        }
        bytes.push_back ((unsigned char) std::stoi (std::string (p, 2), nullptr, 16));
        p += 2;
    }
    return bytes;
}

/** The block as JUCE's binary wrapper holds it: magic, the text's length, the text, a zero. */
Bytes blockOf (const std::string& text)
{
    Bytes bytes { 0x56, 0x43, 0x32, 0x21 };
    const auto length = (juce::uint32) text.size();
    for (int i = 0; i < 4; ++i)
        bytes.push_back ((unsigned char) (length >> (8 * i)));
    bytes.insert (bytes.end(), text.begin(), text.end());
    bytes.push_back (0);
    return bytes;
}

std::unique_ptr<juce::XmlElement> read (const Bytes& block)
{
    return readStateXml (block.data(), block.size());
}

const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
const std::string goodBody = "<PARAMETERS lastCalibratedDeviceName=\"Zoom U-22\"><PARAM id=\"rate\" value=\"2.5\"/>"
                             "<PARAM id=\"depth\" value=\"0.25\"/></PARAMETERS>";

std::string repeated (const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

std::string nestedElements (int depth)
{
    return "<PARAMETERS>" + repeated ("<a>", depth) + repeated ("</a>", depth) + "</PARAMETERS>";
}

/** A random place where `pattern` occurs in `text`, or npos. */
std::size_t randomOccurrence (const std::string& text, const std::string& pattern, std::mt19937& random)
{
    std::vector<std::size_t> places;
    for (auto at = text.find (pattern); at != std::string::npos; at = text.find (pattern, at + 1))
        places.push_back (at);
    return places.empty() ? std::string::npos : places[(std::size_t) random() % places.size()];
}

/** One edit of the document's structure, as a hand-edited or damaged state might differ from
    the plug-in's own: text between elements, an element nested in another, another attribute,
    a longer attribute value. */
void mutateStructure (std::string& text, std::mt19937& random)
{
    static const std::vector<std::string> texts { "x", " ", "&amp;", "\r\n", "some words", "&#x41;" };
    static const std::vector<std::string> elements { "<A/>", "<A><B/></A>", "<A b=\"1\" c=\"2\"/>", "<PARAM id=\"rate\" value=\"1\"/>" };
    static const std::vector<std::string> names { "a", "b", "id", "value", "lastCalibratedDeviceName" };
    const auto pick = [&] (const std::vector<std::string>& from) { return from[(std::size_t) random() % from.size()]; };

    switch (random() % 4)
    {
        case 0: // text after the end of a tag, so before whatever follows it
            if (const auto at = randomOccurrence (text, ">", random); at != std::string::npos)
                text.insert (at + 1, pick (texts));
            break;

        case 1: // an element inside an element: after a start tag, or in place of an empty one's end
        {
            if (random() % 2 == 0)
            {
                if (const auto at = randomOccurrence (text, ">", random); at != std::string::npos)
                    text.insert (at + 1, pick (elements));
                break;
            }

            const auto end = randomOccurrence (text, "/>", random);
            const auto start = end == std::string::npos ? std::string::npos : text.rfind ('<', end);
            if (start == std::string::npos)
                break;
            const auto nameEnd = text.find_first_of (" />", start + 1);
            const auto name = text.substr (start + 1, nameEnd - start - 1);
            text.replace (end, 2, ">" + pick (elements) + "</" + name + ">");
            break;
        }

        case 2: // another attribute on a tag
        {
            const auto at = randomOccurrence (text, random() % 2 == 0 ? "/>" : ">", random);
            if (at != std::string::npos && at > 0 && text[at - 1] != '-' && text[at - 1] != '?')
                text.insert (at, " " + pick (names) + "=\"" + std::string ((std::size_t) random() % 8, 'v') + "\"");
            break;
        }

        default: // a longer attribute value
            if (const auto at = randomOccurrence (text, "=\"", random); at != std::string::npos)
                text.insert (at + 2, std::string (1 + (std::size_t) random() % 120, 'y'));
            break;
    }
}

double millisecondsToRead (const Bytes& block)
{
    const auto start = std::chrono::steady_clock::now();
    (void) read (block);
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

// The reported blocks, byte for byte: an over-read and an endless loop in JUCE 7's reader. The
// over-read shows under AddressSanitizer; the row after it shows the same misstep in any build:
// the reader steps over the three bytes after 0xff, whatever they are, and reads the rest as an
// element.
TEST (StateXml, ReportedBlocksAreRefused)
{
    const struct { const char* what; const char* hex; } rows[] = {
        { "a byte that is not UTF-8 after <P>", "56433221 04000000 3c503eff00" },
        { "the same, then three blanks and the end tag", "56433221 0b000000 3c503eff2020203c2f503e00" },
        { "an instruction followed by text", "56433221 10000000 3c453e726531696f3c3f7838223f3e72 00" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EXPECT_EQ (read (fromHex (row.hex)), nullptr);
    }
}

// Each row stands for a class of text that JUCE 7's reader mishandles, with blocks that are
// accepted beside it so that the check is seen to be no wider than it has to be.
TEST (StateXml, TextsTheReaderCannotTakeAreRefusedAndTheirNeighboursKept)
{
    struct Case { const char* what; std::string text; bool accepted; };
    const Case cases[] = {
        { "the plug-in's own form", declaration + goodBody, true },
        { "no declaration", goodBody, true },

        // Broken UTF-8: the reader steps over the bytes a lead byte announces, whatever they
        // are, and so over the end of the text when it ends on one.
        { "a lead byte at the end", "<PARAMETERS/>\xc3", false },
        { "a lead byte before blanks", "<PARAMETERS>\xc3  </PARAMETERS>", false },
        { "a lead byte before ASCII", "<PARAMETERS a=\"\xe2(x\"/>", false },
        { "a four-byte lead with two followers", "<PARAMETERS>\xf0\x9f\x98 </PARAMETERS>", false },
        { "a stray continuation byte", "<PARAMETERS a=\"\x80\"/>", false },
        { "an overlong zero", "<PARAMETERS a=\"\xc0\x80\"/>", false },
        { "an encoded surrogate", "<PARAMETERS a=\"\xed\xa0\x80\"/>", false },
        { "beyond U+10FFFF", "<PARAMETERS a=\"\xf4\x90\x80\x80\"/>", false },
        { "a byte never used in UTF-8", "<PARAMETERS a=\"\xff   \"/>", false },
        { "well-formed UTF-8 of every length", "<PARAMETERS a=\"\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80\"/>", true },

        // Instructions inside an element: the reader never gets past one followed by text.
        { "instruction then text", "<PARAMETERS><?p?>x</PARAMETERS>", false },
        { "text, instruction, text", "<PARAMETERS>a<?p?>b</PARAMETERS>", false },
        { "instruction then white space and text", "<PARAMETERS><PARAM id=\"rate\"> <?x 1?> y</PARAM></PARAMETERS>", false },
        { "instruction inside a tag", "<PARAMETERS <?p?> a=\"1\"/>", false },
        { "instruction then an element", "<PARAMETERS><?p?><PARAM id=\"rate\" value=\"1\"/></PARAMETERS>", false },
        { "instructions in the prologue", "<?xml version=\"1.0\"?><?other thing?>\n" + goodBody, true },
        { "a comment before the root", "<!-- saved by hand -->" + goodBody, true },
        { "a comment inside", "<PARAMETERS><!-- c --><PARAM id=\"rate\" value=\"2.5\"/></PARAMETERS>", true },
        { "an escaped instruction in a value", "<PARAMETERS a=\"&lt;?x?&gt;\"/>", true },

        // A hexadecimal reference running into the end: the reader steps past it.
        { "&#x at the end", "<PARAMETERS a=\"&#x", false },
        { "&#X and digits at the end", "<PARAMETERS>&#X41", false },
        { "&#x and eight digits at the end", "<PARAMETERS>&#x12345678", false },
        { "a closed reference", "<PARAMETERS a=\"&#x41;\"/>", true },
        { "a decimal reference at the end", "<PARAMETERS>&#65", false }, // unterminated: not XML
        { "nine digits then more", "<PARAMETERS a=\"&#x123456789;\"/>", true },
        // An unknown entity reads as its own name, parsed again when it begins with "<": a
        // reference at the end of that name ran past the name's end (AddressSanitizer sees it).
        { "a reference at the end of an unknown entity", "<PARAMETERS>&<A/>&#x41;</PARAMETERS>", true },

        // Entity definitions: expansion and recursion.
        { "a DOCTYPE", "<!DOCTYPE PARAMETERS [<!ENTITY e \"<a>&e;</a>\">]><PARAMETERS>&e;</PARAMETERS>", false },

        // Sizes that bound the reader's stack, its per-reference copying and its time.
        { "nesting within the limit", nestedElements (100), true },
        { "nesting past the limit", nestedElements (limits::maxElementMarks), false },
        { "attributes within the limit", "<PARAMETERS" + repeated (" a=\"\"", 500) + "/>", true },
        { "attributes past the limit", "<PARAMETERS" + repeated (" a=\"\"", limits::maxAttributeMarks + 1) + "/>", false },
        { "references within the limit", "<PARAMETERS a=\"" + repeated ("&amp;", 500) + "\"/>", true },
        { "references past the limit", "<PARAMETERS a=\"" + repeated ("&amp;", limits::maxReferenceMarks + 1) + "\"/>", false },
        { "a text within the limit", "<PARAMETERS a=\"" + std::string (limits::maxTextBytes - 9000, 'x') + "\"/>", true },
        { "a text past the limit", "<PARAMETERS a=\"" + std::string (limits::maxTextBytes, 'x') + "\"/>", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto xml = read (blockOf (c.text));
        EXPECT_EQ (xml != nullptr, c.accepted);
    }
}

// As JUCE's own reader takes the block: a signed length cut to the bytes present, the text
// ending at a zero byte.
TEST (StateXml, TheWrapperIsReadAsJuceReadsIt)
{
    auto cut = blockOf (goodBody);
    cut[4] = 0xff, cut[5] = 0xff, cut[6] = 0x00; // longer than the block
    EXPECT_NE (read (cut), nullptr);

    auto negative = blockOf (goodBody);
    negative[7] = 0x80;
    EXPECT_EQ (read (negative), nullptr);

    auto zeroInside = blockOf (goodBody + "\xff\xff");
    zeroInside[8 + goodBody.size()] = 0; // the broken bytes after it are never read
    EXPECT_NE (read (zeroInside), nullptr);

    auto magic = blockOf (goodBody);
    magic[0] = 'X';
    EXPECT_EQ (read (magic), nullptr);
    EXPECT_EQ (readStateXml (nullptr, 100), nullptr);
    EXPECT_EQ (read ({ 0x56, 0x43, 0x32, 0x21, 1, 0, 0, 0 }), nullptr);
}

// An element keeps the first of a repeated attribute, which is the one a lookup by name finds.
TEST (StateXml, RepeatedAttributesKeepTheFirst)
{
    const auto xml = read (blockOf ("<PARAMETERS a=\"1\" a=\"2\"><PARAM id=\"calibrationLevel\" value=\"\" value=\"7\" id=\"rate\"/>"
                                    "<PARAM x=\"1\" y=\"2\" x=\"3\" z=\"4\"/></PARAMETERS>"));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumAttributes(), 1);
    EXPECT_EQ (xml->getStringAttribute ("a"), "1");

    const auto* first = xml->getChildElement (0);
    ASSERT_EQ (first->getNumAttributes(), 2);
    EXPECT_EQ (first->getAttributeName (0), "id");
    EXPECT_EQ (first->getAttributeValue (0), "calibrationLevel");
    EXPECT_EQ (first->getAttributeName (1), "value");
    EXPECT_EQ (first->getAttributeValue (1), "");

    const auto* second = xml->getChildElement (1);
    ASSERT_EQ (second->getNumAttributes(), 3);
    EXPECT_EQ (second->getAttributeName (0) + second->getAttributeName (1) + second->getAttributeName (2), "xyz");
    EXPECT_EQ (second->getStringAttribute ("x"), "1");
}

// A block read into the plug-in's own shape: the device name and one value per parameter it
// names, in its order; nothing else of the document.
TEST (StateXml, AStoredStateHoldsOnlyWhatThePlugInWrites)
{
    const juce::StringArray ids { "rate", "depth", "bypass" };
    const auto storedOf = [&] (const std::string& text)
    {
        const auto block = blockOf (text);
        return chorusquorvel::readStoredState (block.data(), block.size(), "PARAMETERS", ids);
    };
    // "id=value" per parameter, in order; "id=" when it has no usable value.
    const auto describe = [] (const chorusquorvel::StoredState& stored)
    {
        juce::StringArray parts;
        for (const auto& parameter : stored.parameters)
            parts.add (parameter.id + "=" + (parameter.value.has_value() ? juce::String (*parameter.value) : juce::String()));
        return parts.joinIntoString (" ").toStdString();
    };

    const struct
    {
        const char* what;
        std::string text;
        std::string parameters;
        const char* deviceName;
    } rows[] = {
        { "the block's order", "<PARAMETERS lastCalibratedDeviceName=\"Zoom\"><PARAM id=\"depth\" value=\"0.25\"/><PARAM id=\"rate\" value=\"2.5\"/></PARAMETERS>",
          "depth=0.25 rate=2.5", "Zoom" },
        { "the root in another letter case", "<parameters><PARAM id=\"rate\" value=\"2.5\"/></parameters>", "rate=2.5", "" },
        { "a repeated id: the first child counts, usable or not",
          "<PARAMETERS><PARAM id=\"rate\" value=\"nan\"/><PARAM id=\"rate\" value=\"2\"/><PARAM id=\"depth\" value=\"0.5\"/><PARAM id=\"depth\"/></PARAMETERS>",
          "rate= depth=0.5", "" },
        { "no value, or an empty one", "<PARAMETERS><PARAM id=\"rate\"/><PARAM id=\"depth\" value=\"\"/></PARAMETERS>", "rate= depth=0", "" },
        { "unknown ids, other elements, nested ones and other attributes are not read",
          "<PARAMETERS base64:lastCalibratedDeviceName=\"-1.\" x=\"1\"><PARAM id=\"speed\" value=\"1\"/><FOO id=\"rate\" value=\"2\"/>"
          "<PARAM id=\"Depth\" value=\"1\"/><A><PARAM id=\"rate\" value=\"2\"/></A><PARAM base64:value=\"-1.\" id=\"bypass\" value=\"1\"/>"
          "<PARAM base64:id=\"2000000000.\" value=\"1\"/></PARAMETERS>",
          "bypass=1", "" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto stored = storedOf (row.text);
        ASSERT_TRUE (stored.has_value());
        EXPECT_EQ (describe (*stored), row.parameters);
        EXPECT_EQ (stored->deviceName, row.deviceName);
    }

    EXPECT_FALSE (storedOf ("<OTHER><PARAM id=\"rate\" value=\"2.5\"/></OTHER>").has_value());
    EXPECT_FALSE (storedOf ("<PARAMETERS>").has_value());
}

TEST (StateXml, ParameterValuesMustBeNumbersAFloatHolds)
{
    struct Case { std::string text; bool usable; };
    const Case cases[] = {
        { "2.5", true }, { "-20", true }, { "", true }, { "loud", true }, { " 1e3", true },
        { "3.4e38", true }, { "1e-50", true }, { "e99999999999", true }, { "1e000000000005", true },
        { "nan", false }, { "NaN", false }, { "-nan", false }, { "inf", false }, { "-Infinity", false },
        { "1e999", false }, { "1e39", false }, { "-3.5e38", false },
        { "1e99999999999", false }, { "-1e99999999999", false }, { "1E+2147483648", false },
        { "1e4294967297", false }, { "1e4294967298", false }, { "1e18446744073709551626", false },
        { "1e-99999999999", true }, // zero, as 1e-50 reads
        // Digits past the range of a double, with no exponent.
        { "1" + std::string (1100, '0'), false }, { "-1" + std::string (400, '0') + ".5", false },
        { "1" + std::string (1100, '0') + "e-1095", true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (chorusquorvel::isUsableParameterValue (juce::String (c.text)), c.usable) << c.text.substr (0, 40);

    EXPECT_TRUE (chorusquorvel::isUsableParameterValue (7));
    EXPECT_TRUE (chorusquorvel::isUsableParameterValue (juce::var()));
    EXPECT_FALSE (chorusquorvel::isUsableParameterValue (std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE (chorusquorvel::isUsableParameterValue (1e300));
}

// The worst blocks within the limits, and many blocks made by mutating good and bad ones (their
// bytes and their structure), none crashing the reader and each read within a bound far below
// anything a host would notice. The bound is loose for sanitizer builds and a busy machine; an
// optimised build reads the worst in about a millisecond.
TEST (StateXml, NoBlockTakesLong)
{
    constexpr double boundMs = 250.0;

    const std::vector<std::string> worst {
        "<PARAMETERS a=\"" + repeated ("&amp;", limits::maxReferenceMarks - 300) + std::string (limits::maxTextBytes - 18000, 'x') + "\"/>",
        "<PARAMETERS" + repeated (" a=\"\"", limits::maxAttributeMarks - 40) + "/>",
        nestedElements (limits::maxElementMarks / 2 - 10),
        "<PARAMETERS>" + repeated ("<!-- -->", 8000) + "</PARAMETERS>",
    };

    double slowest = 0.0;
    for (const auto& text : worst)
        slowest = std::max (slowest, millisecondsToRead (blockOf (text)));

    const std::vector<std::string> seeds {
        declaration + goodBody,
        goodBody,
        "<E>re1io<?x8\"?>r",
        "<PARAMETERS><PARAM id=\"rate\" value=\"nan\"/><!-- c --><![CDATA[x]]>&#x41;&lt;</PARAMETERS>",
        "<!DOCTYPE a [<!ENTITY e \"&e;\">]><a>&e;</a>",
    };
    const std::vector<std::string> pieces { "<", ">", "<?x?>", "&#x", "&", "\"", "'", "<a>", "</a>", "<!--", "-->",
                                            "\xff", "\xc3", "=", "/>", "<![CDATA[", "]]>", "\r\n", "&amp;", "<!DOCTYPE" };

    std::mt19937 random (1234);
    int accepted = 0;
    for (int round = 0; round < 4000; ++round)
    {
        auto text = seeds[(size_t) round % seeds.size()];
        const auto edits = 1 + (int) (random() % 6);
        for (int e = 0; e < edits; ++e)
        {
            const auto at = text.empty() ? 0 : (size_t) random() % text.size();
            switch (random() % 8)
            {
                case 0:  text.insert (at, pieces[(size_t) random() % pieces.size()]); break;
                case 1:  if (! text.empty()) text.erase (at, 1 + (size_t) random() % 4); break;
                case 2:  if (! text.empty()) text[at] = (char) (random() % 256); break;
                case 3:  text.resize (at); break;
                default: mutateStructure (text, random); break;
            }
        }

        const auto block = blockOf (text);
        const auto start = std::chrono::steady_clock::now();
        const auto xml = read (block);
        const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        slowest = std::max (slowest, ms);
        accepted += xml != nullptr ? 1 : 0;

        ASSERT_LT (ms, boundMs) << "round " << round;
    }

    EXPECT_GT (accepted, 0);
    EXPECT_LT (slowest, boundMs);
    RecordProperty ("slowestMs", juce::String (slowest, 3).toStdString());
    std::cout << "slowest block: " << slowest << " ms\n";
}

// A load takes a block only when the state saved after it loads again, with room for what a
// save adds: here the parameters the block does not name and a device name of the greatest
// length. Refused, the block leaves the state as it was.
TEST (StateXml, WhatALoadTookSavesIntoABlockThatLoads)
{
    const auto references = [] (int count) { return "<PARAMETERS a=\"" + repeated ("&gt;", count) + "\"/>"; };
    const auto roomForASave = limits::maxReferenceMarks - limits::saveHeadroomReferenceMarks;

    struct Case { const char* what; std::string text; bool accepted; };
    const Case cases[] = {
        { "the plug-in's own form", declaration + goodBody, true },
        { "references up to the room a save needs", references (roomForASave), true },
        { "one reference into that room", references (roomForASave + 1), false },
        { "characters written back as references past the limit", "<PARAMETERS a=\"" + repeated ("\xe3\x81\x82", 3000) + "\"/>", false },
        { "a device name written back as references past the limit",
          "<PARAMETERS lastCalibratedDeviceName=\"" + repeated ("\xe2\x80\x94", 2000) + "\"/>", false },
    };

    const auto longestDeviceName = juce::String::repeatedString ("Interface ", 100)
                                       .substring (0, chorusquorvel::ChorusQuorvelProcessor::maxDeviceNameLength);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        chorusquorvel::ChorusQuorvelProcessor processor;
        juce::MemoryBlock before;
        processor.getStateInformation (before);

        const auto block = blockOf (c.text);
        ASSERT_EQ (read (block) != nullptr, c.accepted);
        processor.setStateInformation (block.data(), (int) block.size());

        juce::MemoryBlock after;
        processor.getStateInformation (after);
        if (! c.accepted)
        {
            EXPECT_EQ (after, before);
            continue;
        }
        EXPECT_NE (after, before);

        processor.setLastCalibratedDeviceName (longestDeviceName);
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        ASSERT_NE (readStateXml (saved.getData(), saved.getSize()), nullptr);

        chorusquorvel::ChorusQuorvelProcessor other;
        other.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (other.getLastCalibratedDeviceName(), longestDeviceName);
        juce::MemoryBlock resaved;
        other.getStateInformation (resaved);
        EXPECT_EQ (resaved, saved);
    }
}
