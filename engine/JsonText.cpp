#include "engine/JsonText.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvane
{
namespace
{
using json = nlohmann::json;

/** Builds the document as the parser reports it. Pointers on the stack stay valid: values are
    only ever added to the innermost open array or object, which is the top of the stack. */
class DocumentBuilder final : public nlohmann::json_sax<json>
{
public:
    explicit DocumentBuilder (json& rootToFill) : root (rootToFill) {}

    bool null() override                                  { return add (nullptr) != nullptr; }
    bool boolean (bool value) override                    { return add (value) != nullptr; }
    bool number_integer (number_integer_t value) override { return add (value) != nullptr; }
    bool number_unsigned (number_unsigned_t value) override
    {
        // Past the signed range the number is kept as a double, like any number too large.
        if (value > (number_unsigned_t) std::numeric_limits<number_integer_t>::max())
            return add ((double) value) != nullptr;
        return add ((number_integer_t) value) != nullptr;
    }
    bool number_float (number_float_t value, const string_t&) override { return add (value) != nullptr; }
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
};

/** JUCE's JSON writer escapes the bell character as \a, which standard JSON has no escape for:
    a file the plug-in wrote itself must read back, so that escape becomes \u0007. Only a
    backslash that begins an escape inside a string counts. */
std::string withStandardEscapes (const char* text, std::size_t size)
{
    std::string standard;
    standard.reserve (size);
    bool inString = false;

    for (std::size_t i = 0; i < size; ++i)
    {
        const char c = text[i];

        if (inString && c == '\\' && i + 1 < size)
        {
            const char escaped = text[++i];
            standard += escaped == 'a' ? std::string ("\\u0007") : std::string { c, escaped };
            continue;
        }

        if (c == '"')
            inString = ! inString;

        standard += c;
    }

    return standard;
}
} // namespace

bool parseJsonText (const juce::String& text, nlohmann::json& result)
{
    try
    {
        const auto* raw = text.toRawUTF8();
        const auto size = text.getNumBytesAsUTF8();
        const auto standard = std::string_view (raw, size).find ("\\a") == std::string_view::npos
                                  ? std::string()
                                  : withStandardEscapes (raw, size);
        const auto* begin = standard.empty() ? raw : standard.data();
        const auto* end = standard.empty() ? raw + size : standard.data() + standard.size();

        DocumentBuilder builder (result);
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
