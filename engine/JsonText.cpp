#include "engine/JsonText.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace halvane
{
namespace
{
using json = nlohmann::json;

/** A number beyond the range of a double, which the parser would refuse the whole text for. It
    stands in the text as a 0, and the document gets the value JUCE's reader gave it instead:
    `ordinal` counts the numbers of the text in the order the parser meets them. */
struct OutOfRangeNumber
{
    std::size_t ordinal;
    double value;
};

/** Builds the document as the parser reports it. Pointers on the stack stay valid: values are
    only ever added to the innermost open array or object, which is the top of the stack. */
class DocumentBuilder final : public nlohmann::json_sax<json>
{
public:
    DocumentBuilder (json& rootToFill, const std::vector<OutOfRangeNumber>& outOfRangeNumbers)
        : root (rootToFill), outOfRange (outOfRangeNumbers) {}

    bool null() override                                  { return add (nullptr) != nullptr; }
    bool boolean (bool value) override                    { return add (value) != nullptr; }
    bool number_integer (number_integer_t value) override
    {
        if (const auto* number = nextOutOfRange())
            return add (number->value) != nullptr;
        return add (value) != nullptr;
    }
    bool number_unsigned (number_unsigned_t value) override
    {
        if (const auto* number = nextOutOfRange())
            return add (number->value) != nullptr;

        // Past the signed range the number is kept as a double, like any number too large.
        if (value > (number_unsigned_t) std::numeric_limits<number_integer_t>::max())
            return add ((double) value) != nullptr;
        return add ((number_integer_t) value) != nullptr;
    }
    bool number_float (number_float_t value, const string_t&) override
    {
        if (const auto* number = nextOutOfRange())
            return add (number->value) != nullptr;
        return add (value) != nullptr;
    }
    bool string (string_t& value) override                { return isUsableText (value) && add (std::move (value)) != nullptr; }
    bool binary (binary_t&) override                      { return false; }

    bool start_object (std::size_t) override              { return open (json::object()); }
    bool end_object() override                            { open_.pop_back(); return true; }
    bool start_array (std::size_t) override               { return open (json::array()); }
    bool end_array() override                             { open_.pop_back(); return true; }

    bool key (string_t& name) override
    {
        if (name.empty() || ! isUsableText (name))
            return false;
        member = &(*open_.back())[name]; // a repeated key lands on the same member: the last one wins
        return true;
    }

    bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        return false;
    }

private:
    static bool isUsableText (const string_t& text) { return text.find ('\0') == string_t::npos; }

    /** Counts one more number; the substitute when it is one that stands for an out-of-range
        number. */
    const OutOfRangeNumber* nextOutOfRange()
    {
        const auto ordinal = numbersSeen++;
        if (nextSubstitute < outOfRange.size() && outOfRange[nextSubstitute].ordinal == ordinal)
            return &outOfRange[nextSubstitute++];
        return nullptr;
    }

    bool open (json&& container)
    {
        auto* added = add (std::move (container));
        if (added == nullptr)
            return false;
        open_.push_back (added);
        return true;
    }

    json* add (json&& value)
    {
        if (open_.empty())
        {
            root = std::move (value);
            return &root;
        }

        auto& container = *open_.back();
        if (container.is_array())
        {
            container.push_back (std::move (value));
            return &container.back();
        }

        if (member == nullptr)
            return nullptr;
        *member = std::move (value);
        return std::exchange (member, nullptr);
    }

    json& root;
    std::vector<json*> open_;
    json* member = nullptr;
    const std::vector<OutOfRangeNumber>& outOfRange;
    std::size_t numbersSeen = 0, nextSubstitute = 0;
};

/** Where a JSON number that starts at `start` ends, read as the parser's scanner reads it; `start`
    itself when no number can be read there (the parser stops at it). */
std::size_t endOfNumber (const char* text, std::size_t size, std::size_t start)
{
    const auto at = [&] (std::size_t i) { return i < size ? text[i] : '\0'; };
    const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };

    auto i = start;
    if (at (i) == '-')
        ++i;

    if (at (i) == '0')
        ++i;
    else if (at (i) >= '1' && at (i) <= '9')
        while (isDigit (at (i)))
            ++i;
    else
        return start;

    if (at (i) == '.')
    {
        if (! isDigit (at (++i)))
            return start;
        while (isDigit (at (i)))
            ++i;
    }

    if (at (i) == 'e' || at (i) == 'E')
    {
        ++i;
        if (at (i) == '+' || at (i) == '-')
            ++i;
        if (! isDigit (at (i)))
            return start;
        while (isDigit (at (i)))
            ++i;
    }

    return i;
}

/** The text as the standard parser can read it the way JUCE's reader read the original:
    - JUCE's JSON writer escapes the bell character as \a, which standard JSON has no escape
      for: a file the plug-in wrote itself must read back, so that escape becomes \u0007. Only
      a backslash that begins an escape inside a string counts.
    - A number beyond the range of a double, which JUCE read (as infinity, or zero when tiny)
      and the standard parser refuses the whole text for, becomes a 0 and is listed in
      `outOfRange` with the value JUCE gave it.
    @returns false when the text can be parsed as it is; `standard` is then left empty. */
bool rewriteForStandardParser (const char* text, std::size_t size, std::string& standard,
                               std::vector<OutOfRangeNumber>& outOfRange)
{
    bool rewritten = false;
    std::size_t copied = 0; // text before this offset is in `standard` already
    const auto replace = [&] (std::size_t from, std::size_t to, const char* with)
    {
        if (! std::exchange (rewritten, true))
            standard.reserve (size + 16);
        standard.append (text + copied, from - copied);
        standard += with;
        copied = to;
    };

    bool inString = false, numbersInStep = true;
    std::size_t numbers = 0;

    for (std::size_t i = 0; i < size;)
    {
        const char c = text[i];

        if (inString)
        {
            if (c == '\\' && i + 1 < size)
            {
                if (text[i + 1] == 'a')
                    replace (i, i + 2, "\\u0007");
                i += 2;
                continue;
            }

            inString = c != '"';
            ++i;
            continue;
        }

        if (c == '"')
            inString = true;

        if (numbersInStep && (c == '-' || (c >= '0' && c <= '9')))
        {
            const auto end = endOfNumber (text, size, i);

            // A malformed number ends the parse if it is ever reached; past it the count of
            // numbers no longer matters.
            if (end == i)
            {
                numbersInStep = false;
                ++i;
                continue;
            }

            // Only a number that ends where a JSON value may end is replaced: anything else
            // there is an error the parser must still meet, not part of a new number.
            const auto next = end < size ? text[end] : ' ';
            const auto endsValue = next == ' ' || next == '\t' || next == '\r' || next == '\n'
                                || next == ',' || next == ']' || next == '}';

            double value = 0.0;
            if (endsValue && std::from_chars (text + i, text + end, value).ec == std::errc::result_out_of_range)
            {
                juce::CharPointer_UTF8 token (text + i);
                outOfRange.push_back ({ numbers, juce::CharacterFunctions::readDoubleValue (token) });
                replace (i, end, "0");
            }

            ++numbers;
            i = end;
            continue;
        }

        ++i;
    }

    if (! rewritten)
        return false;

    standard.append (text + copied, size - copied);
    return true;
}
} // namespace

bool parseJsonText (const juce::String& text, nlohmann::json& result)
{
    try
    {
        const auto* raw = text.toRawUTF8();
        const auto size = text.getNumBytesAsUTF8();
        std::string standard;
        std::vector<OutOfRangeNumber> outOfRange;
        const auto rewritten = rewriteForStandardParser (raw, size, standard, outOfRange);
        const auto* begin = rewritten ? standard.data() : raw;
        const auto* end = rewritten ? standard.data() + standard.size() : raw + size;

        DocumentBuilder builder (result, outOfRange);
        // Not strict: like JUCE's reader, stop after the first complete value.
        return json::sax_parse (begin, end, &builder, json::input_format_t::json, false);
    }
    catch (const std::exception&) // out of memory; the parser reports everything else itself
    {
        return false;
    }
}

juce::var toVar (const nlohmann::json& value)
{
    switch (value.type())
    {
        case json::value_t::boolean:
            return value.get<bool>();

        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        {
            // JUCE's reader: an int when the magnitude fits 31 bits, else an int64.
            const auto number = value.get<std::int64_t>();
            const auto magnitude = number < 0 ? -(std::uint64_t) number : (std::uint64_t) number;
            if ((magnitude >> 31) != 0)
                return (juce::int64) number;
            return (int) number;
        }

        case json::value_t::number_float:
            return value.get<double>();

        case json::value_t::string:
        {
            const auto& text = value.get_ref<const std::string&>();
            return juce::String::fromUTF8 (text.data(), (int) text.size());
        }

        case json::value_t::array:
            return juce::Array<juce::var>();

        case json::value_t::object:
            return new juce::DynamicObject();

        case json::value_t::null:
        case json::value_t::binary:
        case json::value_t::discarded:
        default:
            return {};
    }
}

juce::var memberAsVar (const nlohmann::json& object, const juce::String& key)
{
    if (! object.is_object())
        return {};

    const auto found = object.find (key.toStdString());
    return found == object.end() ? juce::var() : toVar (*found);
}

} // namespace halvane
