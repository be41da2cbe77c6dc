#include "engine/JsonText.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using halvane::memberAsVar;
using halvane::parseJsonText;
using halvane::toVar;

namespace
{
juce::String nested (int levels, const char* open, const char* close, bool closed)
{
    std::string text;
    text.reserve ((size_t) levels * 2);
    for (int i = 0; i < levels; ++i)
        text += open;
    if (closed)
        for (int i = 0; i < levels; ++i)
            text += close;
    return juce::String (text);
}
} // namespace

// What the text reads as, member by member, against what juce::JSON::parse made of it.
TEST (JsonText, ReadsTextAsJucesReaderDid)
{
    struct Case
    {
        const char* what;
        const char* text;
        const char* key;
        juce::var expected;
    };

    const Case cases[] = {
        { "a small integer is an int", R"({"n": 12})", "n", 12 },
        { "a negative one too", R"({"n": -2147483647})", "n", -2147483647 },
        { "beyond 31 bits an int64", R"({"n": 2147483648})", "n", (juce::int64) 2147483648LL },
        { "and below", R"({"n": -2147483648})", "n", (juce::int64) -2147483648LL },
        { "the largest int64", R"({"n": 9223372036854775807})", "n", (juce::int64) 9223372036854775807LL },
        { "a fraction is a double", R"({"n": 12.2})", "n", 12.2 },
        { "an exponent is a double", R"({"n": 1.5e3})", "n", 1500.0 },
        { "text", R"({"s": "Zoom U-22"})", "s", "Zoom U-22" },
        { "escapes", R"({"s": "a\"b\\c\/d\n\u00e9"})", "s", juce::String::fromUTF8 ("a\"b\\c/d\n\xc3\xa9") },
        { "true", R"({"b": true})", "b", true },
        { "null is void", R"({"x": null})", "x", juce::var() },
        { "a missing key is void", R"({"x": 1})", "y", juce::var() },
        { "the last of repeated keys wins", R"({"n": 1, "n": 2})", "n", 2 },
        { "what follows the value is ignored", R"({"n": 3} trailing words)", "n", 3 },
        { "leading white space", " \r\n\t{\"n\": 4}", "n", 4 },
        { "a byte-order mark", "\xef\xbb\xbf{\"n\": 5}", "n", 5 },
        { "JUCE's own bell escape", R"({"s": "a\ab"})", "s", juce::String ("a\ab") },
        { "an escaped backslash before an a", R"({"s": "a\\ab"})", "s", juce::String ("a\\ab") },
        { "an escaped backslash and an a in a key", R"({"\\a": 6, "n": 6})", "n", 6 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        nlohmann::json parsed;
        ASSERT_TRUE (parseJsonText (juce::String::fromUTF8 (c.text), parsed));
        const auto value = memberAsVar (parsed, c.key);
        EXPECT_TRUE (value.hasSameTypeAs (c.expected)) << value.toString();
        EXPECT_EQ (value, c.expected);
    }
}

// Integers past 64 bits used to overflow JUCE's number reader (undefined behaviour); now they
// are doubles, like any other number too large for an integer.
TEST (JsonText, HugeIntegersBecomeDoubles)
{
    struct Case { const char* text; double expected; };
    const Case cases[] = {
        { R"({"n": 99999999999999999999})", 1e20 },
        { R"({"n": -99999999999999999999})", -1e20 },
        { R"({"n": 9223372036854775808})", 9223372036854775808.0 },
        { R"({"n": 18446744073709551616})", 18446744073709551616.0 },
        { R"({"n": 123456789012345678901234567890123456789})", 1.2345678901234568e38 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        nlohmann::json parsed;
        ASSERT_TRUE (parseJsonText (c.text, parsed));
        const auto value = memberAsVar (parsed, "n");
        EXPECT_TRUE (value.isDouble());
        EXPECT_DOUBLE_EQ ((double) value, c.expected);
    }
}

// A number past the range of a double was infinite to JUCE's reader (zero when tiny), and the
// rest of the text was read as usual; the standard parser alone would refuse the whole text.
TEST (JsonText, NumbersPastADoubleReadAsJucesReaderDid)
{
    const auto inf = std::numeric_limits<double>::infinity();
    struct Case { std::string text; double n, m; };
    const Case cases[] = {
        { R"({"n": 1e400, "m": 2})", inf, 2 },
        { R"({"n": -1e400, "m": 2.5})", -inf, 2.5 },
        { R"({"n": 1E+99999999999, "m": -3})", inf, -3 },
        { R"({"n": 1e-400, "m": 4})", 0.0, 4 },
        { R"({"n": 1)" + std::string (400, '0') + R"(, "m": 5})", inf, 5 },
        { R"({"n": -1)" + std::string (400, '0') + R"(.5e2, "m": 6})", -inf, 6 },
        { R"({"x": [1, 1e400, "1e400", {"y": 1e400}], "n": 1e400, "m": 1e300})", inf, 1e300 },
        { R"({"s": "\a 1e400 \" 1e400", "n": 1.5, "m": 1e999})", 1.5, inf }, // inside a text it is text
        { R"({"n": 1.7976931348623157e308, "m": 1.7976931348623159e308})", 1.7976931348623157e308, inf },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.substr (0, 80));
        nlohmann::json parsed;
        ASSERT_TRUE (parseJsonText (juce::String (c.text), parsed));
        const auto n = memberAsVar (parsed, "n");
        const auto m = memberAsVar (parsed, "m");
        EXPECT_EQ ((double) n, c.n);
        EXPECT_EQ ((double) m, c.m);
    }

    nlohmann::json parsed;
    ASSERT_TRUE (parseJsonText (R"({"s": "\a", "x": [1e400, 7], "n": 1e400})", parsed));
    EXPECT_EQ (memberAsVar (parsed, "s"), juce::String ("\a"));
    EXPECT_EQ (parsed["x"][1].get<int>(), 7);
    EXPECT_TRUE (memberAsVar (parsed, "n").isDouble());

    // A number that is malformed still makes the text unreadable, whatever its size.
    for (const auto* text : { R"({"n": 1e400e5})", R"({"n": 1e})", R"({"n": -})", R"({"n": 1.e400})", R"({"n": 01e400})" })
    {
        SCOPED_TRACE (text);
        EXPECT_FALSE (parseJsonText (text, parsed));
    }
}

TEST (JsonText, UnreadableTextsAreRefused)
{
    const char* texts[] = {
        "",
        "   ",
        "{not json",
        R"({"a": 1)",
        R"({"": 1})",                   // JUCE refused an empty key
        R"({"a": {"": 1}})",            // at any depth
        R"({"a": "x\u0000y"})",        // and a zero inside a text
        R"({"a\u0000": 1})",
        "{\"a\": \"\xff\"}",            // not UTF-8
    };

    for (const auto* text : texts)
    {
        SCOPED_TRACE (text);
        nlohmann::json parsed;
        EXPECT_FALSE (parseJsonText (juce::String::fromUTF8 (text), parsed));
    }
}

// The parser keeps its stack on the heap: depth costs memory, never the thread's stack. The
// document is also released without recursion.
TEST (JsonText, DeepNestingNeitherCrashesNorRecurses)
{
    struct Case { const char* what; juce::String text; bool parses; };
    const Case cases[] = {
        { "50,000 open arrays, the reported body", nested (50000, "[", "]", false), false },
        { "300,000 open arrays", nested (300000, "[", "]", false), false },
        { "300,000 nested arrays, closed", nested (300000, "[", "]", true), true },
        { "300,000 nested objects, closed", nested (300000, "{\"a\":", "", false) + "1" + nested (300000, "}", "", false), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        nlohmann::json parsed;
        EXPECT_EQ (parseJsonText (c.text, parsed), c.parses);
        EXPECT_TRUE (memberAsVar (parsed, "chorusquorvel").isVoid());
    }
}

// Only the kind of a nested value matters to the conversions that read it.
TEST (JsonText, ContainersConvertAsJucesVariantsDid)
{
    nlohmann::json parsed;
    ASSERT_TRUE (parseJsonText (R"({"a": [1, 2], "o": {"k": 1}})", parsed));

    const auto array = memberAsVar (parsed, "a");
    EXPECT_TRUE (array.isArray());
    EXPECT_EQ (array.toString(), "[Array]");
    EXPECT_EQ ((int) array, 0);

    const auto object = memberAsVar (parsed, "o");
    EXPECT_TRUE (object.isObject());
    EXPECT_EQ ((double) object, 0.0);

    EXPECT_TRUE (memberAsVar (nlohmann::json::array(), "a").isVoid());
    EXPECT_TRUE (toVar (nlohmann::json()).isVoid());
}
