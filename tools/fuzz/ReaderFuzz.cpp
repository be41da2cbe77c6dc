// libFuzzer targets for the readers of outside input: a state block (engine/StateXml), the same
// block as a CLAP host's stream hands it over (clap/ClapStateStream, then the state reader), the JSON
// of calibration.json and the versions file (engine/JsonText, with the variant conversions the
// plug-in applies to it), and a parameter value given as text. Built and run by run.sh, one
// binary per reader (QUORVEL_FUZZ_STATE, QUORVEL_FUZZ_STREAM, QUORVEL_FUZZ_JSON or
// QUORVEL_FUZZ_NUMBER).
//
// Besides libFuzzer's own byte edits, half of the mutations change the input's structure the
// way hand-edited or damaged files do: text between elements, an element nested in another,
// another or a longer attribute, an attribute that JUCE's value tree reads as binary ("base64:"),
// a parameter named twice with a value it cannot hold, for XML; a number of any size, another
// member or a deeper value, for JSON.

#include "clap/ClapStateStream.h"
#include "engine/JsonText.h"
#include "engine/StateXml.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

extern "C" size_t LLVMFuzzerMutate (uint8_t* data, size_t size, size_t maxSize);

namespace
{
struct Juce
{
    Juce() { juce::Logger::setCurrentLogger (nullptr); }
};

std::size_t randomOccurrence (const std::string& text, const std::string& pattern, std::mt19937& random)
{
    std::vector<std::size_t> places;
    for (auto at = text.find (pattern); at != std::string::npos; at = text.find (pattern, at + 1))
        places.push_back (at);
    return places.empty() ? std::string::npos : places[(std::size_t) random() % places.size()];
}

std::string pick (const std::vector<std::string>& from, std::mt19937& random)
{
    return from[(std::size_t) random() % from.size()];
}

std::string numberText (std::mt19937& random)
{
    static const std::vector<std::string> numbers { "1e400", "-1e400", "1e-400", "1e4294967297", "1e99999999999", "1E+2147483648",
                                                    "1.7976931348623159e308", "0", "-0", "12.2", "99999999999999999999", "nan", "inf" };
    if (random() % 4 != 0)
        return pick (numbers, random);
    return "1" + std::string ((std::size_t) random() % 1200, '0') + (random() % 2 == 0 ? "" : "e-" + std::to_string (random() % 2000));
}

#if defined (QUORVEL_FUZZ_STATE) || defined (QUORVEL_FUZZ_STREAM)
const std::vector<std::string> parameterIds { "rate", "depth", "footswitch", "bypass", "bufferedBypass", "calibrationSource", "calibrationLevel" };

juce::StringArray parameterIdArray()
{
    juce::StringArray ids;
    for (const auto& id : parameterIds)
        ids.add (id);
    return ids;
}

std::string mutateXml (std::string text, std::mt19937& random)
{
    static const std::vector<std::string> texts { "x", " ", "&amp;", "\r\n", "&#x41;", "&#65;", "\xc3\xa9", "<!-- c -->", "<![CDATA[x]]>" };
    static const std::vector<std::string> elements { "<A/>", "<A><B/></A>", "<A b=\"1\" c=\"2\"/>", "<PARAM id=\"rate\" value=\"1\"/>", "<A>t<B/>u</A>" };
    static const std::vector<std::string> names { "a", "b", "id", "value", "lastCalibratedDeviceName" };

    switch (random() % 7)
    {
        case 5:
        {
            // An attribute JUCE's value tree would decode as binary, whose size text comes first.
            static const std::vector<std::string> sizes { "-1.", "2000000000.", "0.", "4.QUJD", "18446744073709551615.", "-2147483648.", "." };
            const auto at = randomOccurrence (text, random() % 2 == 0 ? "/>" : ">", random);
            if (at != std::string::npos && at > 0)
                text.insert (at, " base64:" + pick (names, random) + "=\"" + pick (sizes, random) + "\"");
            break;
        }
        case 6:
            // Another child for a parameter, with a value no parameter can hold, before or
            // after the one it repeats.
            if (const auto at = randomOccurrence (text, ">", random); at != std::string::npos)
            {
                static const std::vector<std::string> unusable { "nan", "-inf", "1e39", "-1e400", "1e4294967297", "" };
                const auto value = pick (unusable, random);
                text.insert (at + 1, "<PARAM id=\"" + pick (parameterIds, random) + "\"" + (value.empty() ? "" : " value=\"" + value + "\"") + "/>");
            }
            break;
        case 0:
            if (const auto at = randomOccurrence (text, ">", random); at != std::string::npos)
                text.insert (at + 1, pick (texts, random));
            break;
        case 1:
            if (const auto at = randomOccurrence (text, ">", random); at != std::string::npos)
                text.insert (at + 1, pick (elements, random));
            break;
        case 2:
        {
            const auto at = randomOccurrence (text, random() % 2 == 0 ? "/>" : ">", random);
            if (at != std::string::npos && at > 0)
                text.insert (at, " " + pick (names, random) + "=\"" + std::string ((std::size_t) random() % 90, 'v') + "\"");
            break;
        }
        case 3:
            if (const auto at = randomOccurrence (text, "=\"", random); at != std::string::npos)
                text.insert (at + 2, random() % 2 == 0 ? std::string (1 + (std::size_t) random() % 120, 'y') : numberText (random));
            break;
        default:
            if (const auto at = randomOccurrence (text, "value=\"", random); at != std::string::npos)
            {
                const auto end = text.find ('"', at + 7);
                if (end != std::string::npos)
                    text.replace (at + 7, end - at - 7, numberText (random));
            }
            break;
    }
    return text;
}

/** Traps unless what a load takes holds each parameter at most once, each with a value a
    parameter can hold. */
void checkStoredState (const std::vector<uint8_t>& block)
{
    if (const auto stored = chorusquorvel::readStoredState (block.data(), block.size(), "PARAMETERS", parameterIdArray()))
    {
        for (std::size_t i = 0; i < stored->parameters.size(); ++i)
        {
            const auto& parameter = stored->parameters[i];
            for (std::size_t k = 0; k < i; ++k)
                if (stored->parameters[k].id == parameter.id)
                    __builtin_trap(); // two values for one parameter
            if (parameter.value.has_value()
                && ! (std::isfinite (*parameter.value) && std::abs (*parameter.value) <= (double) std::numeric_limits<float>::max()))
                __builtin_trap(); // a value no parameter can hold
        }
    }
}
#endif

#if defined (QUORVEL_FUZZ_STATE)
std::string mutateText (std::string text, std::mt19937& random)
{
    return mutateXml (std::move (text), random);
}

/** The input is the text of a block; the block around it is built here, so that the fuzzer
    spends its time on the text. The first byte chooses whether the length is the true one. */
void fuzzOne (const uint8_t* data, size_t size)
{
    if (size == 0)
        return;

    std::vector<uint8_t> block { 'V', 'C', '2', '!' };
    const auto textSize = (uint32_t) (size - 1);
    const auto length = (data[0] & 1) != 0 ? textSize : (uint32_t) data[0] << 24 | textSize;
    for (int i = 0; i < 4; ++i)
        block.push_back ((uint8_t) (length >> (8 * i)));
    block.insert (block.end(), data + 1, data + size);
    if ((data[0] & 2) == 0)
        block.push_back (0);

    const auto xml = chorusquorvel::readStateXml (block.data(), block.size());
    if (xml == nullptr)
        return;

    checkStoredState (block);

    // The block written back the way a save writes it.

    juce::MemoryOutputStream saved;
    saved.writeInt (0x21324356);
    saved.writeInt (0);
    xml->writeTo (saved, juce::XmlElement::TextFormat().singleLine());
    saved.writeByte (0);
    const auto savedSize = saved.getDataSize();
    auto* bytes = static_cast<char*> (const_cast<void*> (saved.getData()));
    const auto textLength = (uint32_t) (savedSize - 9);
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = (char) (textLength >> (8 * i));

    if (chorusquorvel::readStateXml (bytes, savedSize) == nullptr)
        __builtin_trap(); // a load took it, so the same document written back must load again
}
#elif defined (QUORVEL_FUZZ_STREAM)
// The CLAP build's state load up to the processor: a host's stream read whole, a VST3 build's
// trailer taken off, the block checked whole and read. The input is a header, then the XML text
// of the block; the header says how the block and the stream around it are made:
//   [0]    flags: 1 a VST3 trailer, 2 a length off by one, 4 no zero byte at the end, 8 the
//          stream ends in an error, 16 one read claims a byte more than it was asked for;
//   [1, 2] blanks added after the text's first '>', 16 at a time (so that blocks reach well
//          beyond the longest one taken whatever the input's size);
//   [3, 4] the private data in the VST3 trailer, in bytes;
//   [5, 6] the most bytes one read gives (0: as many as asked for).
constexpr std::size_t streamHeader = 7;

unsigned word (const uint8_t* at) { return (unsigned) at[0] | (unsigned) at[1] << 8; }
void setWord (uint8_t* at, unsigned value) { at[0] = (uint8_t) value; at[1] = (uint8_t) (value >> 8); }

struct Input
{
    unsigned flags = 0, padding = 0, privateSize = 0, chunk = 0;
    std::string text;

    static Input of (const uint8_t* data, size_t size)
    {
        Input input;
        if (size < streamHeader)
            return input;
        input.flags = data[0];
        input.padding = word (data + 1);
        input.privateSize = word (data + 3);
        input.chunk = word (data + 5);
        input.text.assign (reinterpret_cast<const char*> (data) + streamHeader, size - streamHeader);
        return input;
    }

    /** The processor's block, and with the VST3 trailer the whole content of the stream. */
    std::vector<uint8_t> blockWithoutTrailer() const
    {
        auto body = text;
        const auto at = body.find ('>');
        body.insert (at == std::string::npos ? body.size() : at + 1, (std::size_t) padding * 16, ' ');

        std::vector<uint8_t> block { 'V', 'C', '2', '!' };
        const auto length = (uint32_t) body.size() + ((flags & 2) != 0 ? 1 : 0);
        for (int i = 0; i < 4; ++i)
            block.push_back ((uint8_t) (length >> (8 * i)));
        block.insert (block.end(), body.begin(), body.end());
        if ((flags & 4) == 0)
            block.push_back (0);
        return block;
    }

    std::vector<uint8_t> content() const
    {
        auto bytes = blockWithoutTrailer();
        if ((flags & 1) == 0)
            return bytes;
        const auto appendWord = [&] (uint64_t value) {
            for (int i = 0; i < 8; ++i)
                bytes.push_back ((uint8_t) (value >> (8 * i)));
        };
        appendWord (0);
        bytes.insert (bytes.end(), privateSize, (uint8_t) 0x55);
        appendWord (privateSize);
        const std::string marker = "JUCEPrivateData";
        bytes.insert (bytes.end(), marker.begin(), marker.end());
        return bytes;
    }
};

struct Stream
{
    const std::vector<uint8_t>& bytes;
    const Input& input;
    std::size_t position = 0;
    bool overclaimed = false;
    chorusquorvel::clap::clap_istream_t stream { this, &read };

    static int64_t QUORVEL_CLAP_ABI read (const chorusquorvel::clap::clap_istream_t* s, void* buffer, uint64_t size)
    {
        auto& self = *static_cast<Stream*> (s->ctx);
        if (size == 0)
            __builtin_trap(); // a read that asks for nothing cannot tell the end from no room
        if (self.position == self.bytes.size())
            return (self.input.flags & 8) != 0 ? -1 : 0;

        auto n = std::min<uint64_t> (size, self.bytes.size() - self.position);
        if (self.input.chunk != 0)
            n = std::min<uint64_t> (n, self.input.chunk);
        std::memcpy (buffer, self.bytes.data() + self.position, (std::size_t) n);
        self.position += (std::size_t) n;
        if ((self.input.flags & 16) != 0 && ! std::exchange (self.overclaimed, true))
            return (int64_t) size + 1;
        return (int64_t) n;
    }
};

std::string mutateText (std::string text, std::mt19937& random)
{
    if (text.size() < streamHeader)
        text.resize (streamHeader, '\0');
    auto* header = reinterpret_cast<uint8_t*> (text.data());
    const auto input = Input::of (header, text.size());

    switch (random() % 5)
    {
        case 0:
            return text.substr (0, streamHeader) + mutateXml (text.substr (streamHeader), random);
        case 1:
        {
            // Blanks that bring the stream to the longest block taken, or a few bytes either side.
            auto sized = input;
            sized.padding = 0;
            const auto base = (long) sized.content().size();
            const auto target = (long) chorusquorvel::clap::largestStateBytes + (long) (random() % 7) - 3;
            const auto blanks = std::max (0L, target - base);
            setWord (header + 1, (unsigned) std::min (blanks / 16, 65535L));
            // The rest of the way in text, so the size is met to the byte.
            text.insert (text.size(), (std::size_t) (blanks % 16), ' ');
            break;
        }
        case 2:
        {
            static const unsigned sizes[] { 0, 1, 4095, 4096, 4097, 65535 };
            setWord (header + 3, random() % 2 == 0 ? sizes[random() % std::size (sizes)] : (unsigned) (random() % 65536));
            header[0] |= 1;
            break;
        }
        case 3:
        {
            static const unsigned chunks[] { 0, 1, 5, 4096, 4097, 65535 };
            setWord (header + 5, chunks[random() % std::size (chunks)]);
            break;
        }
        default:
            header[0] ^= (uint8_t) (1u << (random() % 5));
            break;
    }
    return text;
}

void fuzzOne (const uint8_t* data, size_t size)
{
    if (size < streamHeader)
        return;
    const auto input = Input::of (data, size);
    const auto content = input.content();

    Stream stream { content, input };
    juce::MemoryBlock block;
    const auto read = chorusquorvel::clap::readAll (stream.stream, block);

    // Never past the longest block and a byte; taken exactly when the stream is whole, ends
    // well and is no longer than that block; and then the block is the stream's content.
    if (stream.position > chorusquorvel::clap::largestStateBytes + 1)
        __builtin_trap();
    const auto wellFormedStream = (input.flags & (8 | 16)) == 0 || ((input.flags & 8) == 0 && content.empty());
    if (read != (wellFormedStream && content.size() <= chorusquorvel::clap::largestStateBytes))
        __builtin_trap();
    if (! read)
        return;
    if (block.getSize() != content.size() || (! content.empty() && std::memcmp (block.getData(), content.data(), content.size()) != 0))
        __builtin_trap();

    const auto blockSize = chorusquorvel::clap::sizeWithoutVst3Trailer (block);
    if (blockSize > block.getSize())
        __builtin_trap();
    if ((input.flags & 1) != 0 && blockSize != input.blockWithoutTrailer().size())
        __builtin_trap(); // a trailer this stream has, taken off to the byte
    if (! chorusquorvel::clap::isWholeXmlBlock (block.getData(), blockSize))
        return;
    if ((input.flags & (2 | 4)) != 0 && blockSize == input.blockWithoutTrailer().size())
        __builtin_trap(); // a block with a wrong length or no zero byte taken as whole

    checkStoredState ({ static_cast<const uint8_t*> (block.getData()), static_cast<const uint8_t*> (block.getData()) + blockSize });
}
#elif defined (QUORVEL_FUZZ_JSON)
std::string mutateText (std::string text, std::mt19937& random)
{
    static const std::vector<std::string> values { "null", "true", "[]", "{}", "\"x\"", "\"\\a\"", "\"\\u0000\"", "[1,[2,{\"a\":3}]]", "{\"\":1}" };

    switch (random() % 4)
    {
        case 0: // a number in place of another, or anywhere a value might go
        {
            const auto at = randomOccurrence (text, random() % 2 == 0 ? ":" : ",", random);
            if (at != std::string::npos)
                text.insert (at + 1, numberText (random));
            break;
        }
        case 1: // another member
            if (const auto at = randomOccurrence (text, "{", random); at != std::string::npos)
                text.insert (at + 1, "\"k" + std::to_string (random() % 4) + "\":" + (random() % 2 == 0 ? numberText (random) : pick (values, random)) + ",");
            break;
        case 2: // a deeper value
            if (const auto at = randomOccurrence (text, ":", random); at != std::string::npos)
                text.insert (at + 1, std::string ((std::size_t) random() % 50, '[') + pick (values, random) + std::string ((std::size_t) random() % 50, ']') + ",");
            break;
        default: // a number where a text was
            if (const auto at = randomOccurrence (text, ": \"", random); at != std::string::npos)
            {
                const auto end = text.find ('"', at + 3);
                if (end != std::string::npos)
                    text.replace (at + 2, end - at - 1, random() % 2 == 0 ? numberText (random) : "\"" + numberText (random) + "\"");
            }
            break;
    }
    return text;
}

void fuzzOne (const uint8_t* data, size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    nlohmann::json parsed;
    if (! halvane::parseJsonText (text, parsed))
        return;

    // The conversions calibration.json and the versions file go through.
    for (const auto* key : { "source", "level", "device", "version", "url", "n" })
    {
        const auto value = halvane::memberAsVar (parsed, key);
        (void) value.toString();
        const auto number = static_cast<double> (value);
        if (! std::isnan (number) && std::isfinite (number))
            (void) juce::jlimit (-20.0, 40.0, number);
    }
    if (parsed.is_object())
        for (auto& [key, member] : parsed.items())
            (void) halvane::memberAsVar (member, "version").toString();
}
#elif defined (QUORVEL_FUZZ_NUMBER)
std::string mutateText (std::string text, std::mt19937& random)
{
    if (random() % 2 == 0)
        return numberText (random);
    const auto at = text.empty() ? 0 : (std::size_t) random() % text.size();
    return text.insert (at, pick ({ "e", "E", "-", "+", ".", "0", "9", "999999999999", " " }, random));
}

// Whether the number a value text begins with fits a float, read without JUCE: the number is
// taken apart here and converted by std::from_chars. Empty where JUCE's reading may rightly
// differ from the written number:
// - a text with any byte beyond ASCII: JUCE decodes such bytes leniently (an over-long form reads
//   as '.', 'e' or a letter of "nan") and white space beyond ASCII is the C library's to define;
// - JUCE keeps 18 digits, counting the zeros after the point ahead of the first other digit, and
//   cuts the rest toward zero. When none of the kept digits is non-zero the value reads as zero,
//   or as infinite past an exponent of 309, whatever the digits after. Otherwise the value read
//   lies below the written one by less than one unit in its last kept digit, so only a written
//   value just above the largest float is left open.
std::optional<bool> writtenNumberFitsAFloat (const std::string& text)
{
    constexpr auto largestFloat = (double) std::numeric_limits<float>::max();
    constexpr std::size_t keptDigits = 18;

    if (std::any_of (text.begin(), text.end(), [] (char c) { return (unsigned char) c >= 0x80; }))
        return {};

    const auto size = text.size();
    const auto isDigit = [&] (std::size_t i) { return i < size && text[i] >= '0' && text[i] <= '9'; };
    const auto digitsFrom = [&] (std::size_t i) { while (isDigit (i)) ++i; return i; };

    // White space in the C locale the fuzzer runs in, then a sign.
    std::size_t at = 0;
    while (at < size && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
        ++at;
    if (at < size && (text[at] == '-' || text[at] == '+'))
        ++at;

    const auto wordFollows = [&] (const char* word) {
        for (std::size_t i = 0; word[i] != 0; ++i)
            if (at + i >= size || std::tolower ((unsigned char) text[at + i]) != word[i])
                return false;
        return true;
    };
    if (wordFollows ("nan") || wordFollows ("inf"))
        return false;

    // Digits, a point and digits, then an exponent only when it has a digit.
    const auto integerStart = at;
    const auto integerEnd = digitsFrom (integerStart);
    auto fractionStart = integerEnd, fractionEnd = integerEnd;
    if (integerEnd < size && text[integerEnd] == '.')
        fractionEnd = digitsFrom (fractionStart = integerEnd + 1);
    if (integerEnd == integerStart && fractionEnd == fractionStart)
        return true; // no number: zero

    auto end = fractionEnd;
    long long exponent = 0;
    if (end < size && (text[end] == 'e' || text[end] == 'E'))
    {
        const auto negative = end + 1 < size && text[end + 1] == '-';
        const auto digitsStart = end + 1 + ((end + 1 < size && (text[end + 1] == '-' || text[end + 1] == '+')) ? 1 : 0);
        const auto digitsEnd = digitsFrom (digitsStart);
        if (digitsEnd > digitsStart)
        {
            for (auto i = digitsStart; i < digitsEnd; ++i)
                exponent = std::min (exponent * 10 + (text[i] - '0'), 1000000000000LL);
            exponent = negative ? -exponent : exponent;
            end = digitsEnd;
        }
    }

    // Where the first non-zero digit stands, and the number's decimal order from it.
    const auto nonZero = [&] (std::size_t from, std::size_t to) {
        for (auto i = from; i < to; ++i)
            if (text[i] != '0')
                return i;
        return std::string::npos;
    };
    long long order = 0;
    std::size_t zerosAfterPoint = 0;
    if (const auto first = nonZero (integerStart, integerEnd); first != std::string::npos)
    {
        order = (long long) (integerEnd - first) + exponent;
    }
    else if (const auto firstInFraction = nonZero (fractionStart, fractionEnd); firstInFraction != std::string::npos)
    {
        zerosAfterPoint = firstInFraction - fractionStart;
        order = -(long long) zerosAfterPoint + exponent;
    }
    else
    {
        return exponent > 300 ? std::optional<bool>() : std::optional<bool> (true); // zero
    }

    if (zerosAfterPoint >= keptDigits)
        return {};

    double value = 0.0;
    const auto parsed = std::from_chars (text.data() + integerStart, text.data() + end, value);
    if (parsed.ptr != text.data() + end)
        __builtin_trap(); // this reader's own mistake: the span above is a whole number
    if (parsed.ec == std::errc::result_out_of_range)
        return order <= 0; // too small for a double reads as zero; too large, as infinite

    if (value <= largestFloat)
        return true;
    // Add the rounding of both readings to a double.
    const auto shortfall = std::pow (10.0, 1.0 - (double) (keptDigits - zerosAfterPoint)) + 1.0e-15;
    if (value * (1.0 - shortfall) > largestFloat)
        return false;
    return {};
}

void fuzzOne (const uint8_t* data, size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    const auto usable = chorusquorvel::isUsableParameterValue (text);
    if (const auto written = writtenNumberFitsAFloat (text.toStdString()); written.has_value() && *written != usable)
        __builtin_trap();
}
#else
 #error "define QUORVEL_FUZZ_STATE, QUORVEL_FUZZ_STREAM, QUORVEL_FUZZ_JSON or QUORVEL_FUZZ_NUMBER"
#endif
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Juce juce;
    fuzzOne (data, size);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    std::mt19937 random (seed);
    if (random() % 2 == 0)
        return LLVMFuzzerMutate (data, size, maxSize);

    const auto mutated = mutateText (std::string (reinterpret_cast<const char*> (data), size), random);
    const auto n = std::min (mutated.size(), maxSize);
    std::copy_n (mutated.data(), n, data);
    return n;
}
