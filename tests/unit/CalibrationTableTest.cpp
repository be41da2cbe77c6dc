/*
 * Tests parsing of the interface and preamp calibration table, from the embedded binary resource
 * and from hand-written JSON. parseCalibrationTable fills a CalibrationTable's two entry lists and
 * two fallback levels. Its built-in fallbacks are 13.0 and 23.2 dBu, and any failure leaves both
 * lists empty. readCalibrationEntry turns one nlohmann::json row into an entry and throws
 * type_error on a wrongly typed value. The shipped table is checked by count and row by row, then
 * table shapes, bad rows, deep nesting and defaults are covered, and finally the processor is
 * checked to load the same table when it is constructed.
 */
#include "engine/CalibrationTable.h"
#include "engine/ChorusQuorvelProcessor.h"

#include "BinaryData.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

using chorusquorvel::CalibrationEntry;
using chorusquorvel::CalibrationTable;
using chorusquorvel::parseCalibrationTable;
using chorusquorvel::readCalibrationEntry;

namespace
{
CalibrationTable parse (const std::string& text)
{
    CalibrationTable table;
    // -99 is a sentinel. Every case expects either 13.0 or a value from the table, so a parse that
    // never reset this field would be caught.
    table.interfaceDefaultDbu = -99.0; // must be reset by the parse
    parseCalibrationTable (text.data(), text.size(), table);
    return table;
}

// Parses the same embedded resource the processor uses, passing its size explicitly rather than
// relying on the trailing zero byte.
CalibrationTable shippedTable()
{
    CalibrationTable table;
    parseCalibrationTable (BinaryData::interface_calibration_table_json,
                           (size_t) BinaryData::interface_calibration_table_jsonSize, table);
    return table;
}

juce::String labelOf (const CalibrationEntry& entry)
{
    return entry.brand + " | " + entry.model + " | " + entry.generation;
}
} // namespace

//==============================================================================
TEST (CalibrationTable, ShippedTableHasAllRowsAndTheDefaults)
{
    const auto table = shippedTable();
    // The shipped table has 54 interface rows and 39 preamp rows, with the table's own fallbacks
    // equal to the built-in 13.0 and 23.2.
    EXPECT_EQ (table.interfaceEntries.size(), 54u);
    EXPECT_EQ (table.preampEntries.size(), 39u);
    EXPECT_DOUBLE_EQ (table.interfaceDefaultDbu, 13.0);
    EXPECT_DOUBLE_EQ (table.preampDefaultDbu, 23.2);

    for (const auto& entry : table.interfaceEntries)
        EXPECT_EQ (entry.category, 0);
    for (const auto& entry : table.preampEntries)
    {
        EXPECT_EQ (entry.category, 1);
        EXPECT_TRUE (entry.generation.isEmpty()) << labelOf (entry);
        EXPECT_TRUE (entry.hasLevel) << labelOf (entry);
    }
}

TEST (CalibrationTable, ShippedRowsKeepTableOrderAndTheirLevels)
{
    const auto table = shippedTable();

    struct Row
    {
        bool preamp;
        size_t index;
        const char* brand;
        const char* model;
        std::optional<double> level;
        std::optional<double> micLevel;
        bool approximate;
        const char* confidence;
    };

    // These are spot checks across both lists, each giving the list index, the level and mic level
    // (nullopt when the row has none), the approximate flag and the confidence text. Row 15 gives
    // only hiz_dbv 9.0, and since 0 dBV is about +2.218 dBu, it reads as 11.218 dBu.
    const Row rows[] = {
        { false, 0, "Focusrite", "Scarlett 2i2", 12.5, std::nullopt, false, "high" },
        { false, 15, "Steinberg", "UR22C", 11.218, 6.0, true, "medium" }, // level from hiz_dbv 9.0
        { false, 16, "Behringer", "UMC22 / UMC-series", std::nullopt, -4.0, true, "medium" },
        { false, 17, "PreSonus", "AudioBox / Studio / Quantum", std::nullopt, 10.0, true, "medium" },
        { false, 19, "Zoom", "U-22", 8.7, -0.8, false, "high" },
        { false, 33, "Behringer", "UMC202HD / UMC204HD", -3.0, -4.0, false, "high" },
        { false, 39, "Focusrite", "Scarlett 6i6 / 8i6 / 18i8", std::nullopt, 8.5, true, "medium" },
        { false, 53, "Apogee", "Duet 3", 18.0, std::nullopt, true, "medium" },
        { true, 0, "API", "512c", 14.0, std::nullopt, false, "high" },
        { true, 11, "Rupert Neve Designs", "Portico 5015", 25.0, 25.0, true, "medium" },
        { true, 12, "Summit Audio", "2BA-221", 15.0, -16.0, false, "high" },
        { true, 33, "Trident Audio", "80B (500 series)", -15.0, std::nullopt, false, "high" },
        { true, 38, "Buzz Audio", "MA-2.2 / MA-1.1", 14.0, std::nullopt, false, "medium" },
    };

    for (const auto& row : rows)
    {
        const auto& list = row.preamp ? table.preampEntries : table.interfaceEntries;
        ASSERT_LT (row.index, list.size());
        const auto& entry = list[row.index];
        SCOPED_TRACE (labelOf (entry).toStdString());

        EXPECT_EQ (entry.brand, row.brand);
        EXPECT_EQ (entry.model, row.model);
        EXPECT_EQ (entry.hasLevel, row.level.has_value());
        // An absent level is compared with 0.0, so an entry without one must store zero.
        EXPECT_NEAR (entry.levelDbu, row.level.value_or (0.0), 1e-9);
        EXPECT_EQ (entry.hasMicLevel, row.micLevel.has_value());
        EXPECT_NEAR (entry.micLevelDbu, row.micLevel.value_or (0.0), 1e-9);
        EXPECT_EQ (entry.approximate, row.approximate);
        EXPECT_EQ (entry.confidence, row.confidence);
        EXPECT_TRUE (entry.source.isNotEmpty());
    }
}

TEST (CalibrationTable, OnlyRows16And17And39LackALevelAndNoneLacksBoth)
{
    const auto table = shippedTable();
    std::vector<size_t> withoutLevel;

    for (size_t i = 0; i < table.interfaceEntries.size(); ++i)
    {
        const auto& entry = table.interfaceEntries[i];
        // No interface row may lack both the level and the mic level.
        EXPECT_TRUE (entry.hasLevel || entry.hasMicLevel) << i;
        if (! entry.hasLevel)
            withoutLevel.push_back (i);
    }

    EXPECT_EQ (withoutLevel, (std::vector<size_t> { 16, 17, 39 }));
}

//==============================================================================
TEST (CalibrationTable, ReadEntryTakesTheFirstGivenLevelKey)
{
    struct Case
    {
        const char* row;
        std::optional<double> level;
        std::optional<double> micLevel;
    };

    // Level keys are tried in the order di_dbu, max_input_dbu, hiz_dbu, hiz_dbv, and the first
    // non-null one wins. A null counts as absent, and hiz_dbv is converted from dBV, so 9.0
    // becomes 11.218. mic_dbu fills the mic level on its own.
    const Case cases[] = {
        { R"({"di_dbu": 12.5})", 12.5, std::nullopt },
        { R"({"di_dbu": 12})", 12.0, std::nullopt }, // an integer is a number
        { R"({"di_dbu": null, "max_input_dbu": 20.0})", 20.0, std::nullopt },
        { R"({"di_dbu": 3.0, "max_input_dbu": 20.0, "hiz_dbu": 5.0, "hiz_dbv": 1.0})", 3.0, std::nullopt },
        { R"({"max_input_dbu": null, "hiz_dbu": 5.0, "hiz_dbv": 1.0})", 5.0, std::nullopt },
        { R"({"di_dbu": null, "hiz_dbv": 9.0, "mic_dbu": 6.0})", 11.218, 6.0 },
        { R"({"di_dbu": null, "mic_dbu": -4.0})", std::nullopt, -4.0 },
        { R"({"mic_dbu": null})", std::nullopt, std::nullopt },
        { R"({})", std::nullopt, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.row);
        // The category argument is stored as given, and the empty row shows that text fields
        // default to empty and approximate to false.
        const auto entry = readCalibrationEntry (nlohmann::json::parse (c.row), 1);
        EXPECT_EQ (entry.category, 1);
        EXPECT_EQ (entry.hasLevel, c.level.has_value());
        EXPECT_NEAR (entry.levelDbu, c.level.value_or (0.0), 1e-9);
        EXPECT_EQ (entry.hasMicLevel, c.micLevel.has_value());
        EXPECT_NEAR (entry.micLevelDbu, c.micLevel.value_or (0.0), 1e-9);
        EXPECT_TRUE (entry.brand.isEmpty() && entry.model.isEmpty() && entry.generation.isEmpty());
        EXPECT_FALSE (entry.approximate);
    }
}

TEST (CalibrationTable, ReadEntryThrowsTypeErrorOnAWrongTypedValue)
{
    // A row that is not an object throws, and so does any listed key holding the wrong type. That
    // includes a null model, a number for approximate, and levels given as text or as booleans.
    const char* rows[] = {
        R"([1, 2])",
        R"("a row")",
        R"(12.5)",
        R"(null)",
        R"({"brand": 7})",
        R"({"model": null})",
        R"({"generation": ["x"]})",
        R"({"approximate": "yes"})",
        R"({"approximate": 1})",
        R"({"confidence": false})",
        R"({"di_dbu": "12.5"})",
        R"({"di_dbu": true})",
        R"({"di_dbu": null, "max_input_dbu": {}})",
        R"({"hiz_dbv": "9"})",
        R"({"di_dbu": 1.0, "mic_dbu": "6"})",
    };

    for (const auto* row : rows)
    {
        SCOPED_TRACE (row);
        EXPECT_THROW (readCalibrationEntry (nlohmann::json::parse (row), 0), nlohmann::json::type_error);
    }
}

//==============================================================================
TEST (CalibrationTable, TableShapes)
{
    struct Case
    {
        const char* what;
        std::string text;
        size_t interfaces;
        size_t preamps;
        double interfaceDefault;
        double preampDefault;
    };

    // Each case gives the expected list sizes and the two fallbacks. A list may be an array, an
    // object walked by key, or null. A scalar list counts as one non-object row and fails the
    // parse. One bad row, malformed text or a trailing value empties both lists, and fallbacks not
    // yet read keep their built-in values.
    const Case cases[] = {
        { "neither list", R"({"_meta": {}})", 0, 0, 13.0, 23.2 },
        { "not an object", R"([{"brand": "A"}])", 0, 0, 13.0, 23.2 },
        { "lists of rows", R"({"interfaces": [{"di_dbu": 1}, {"di_dbu": 2}], "preamps": [{"max_input_dbu": 3}]})", 2, 1, 13.0, 23.2 },
        { "a list that is an object is walked by member", R"({"interfaces": {"b": {"di_dbu": 2}, "a": {"di_dbu": 1}}})", 2, 0, 13.0, 23.2 },
        { "a null list has no rows", R"({"interfaces": null, "preamps": [{}]})", 0, 1, 13.0, 23.2 },
        { "a lone value is walked as itself: one row that is not an object", R"({"interfaces": [{"di_dbu": 1}], "preamps": 5})", 0, 0, 13.0, 23.2 },
        { "defaults from the table", R"({"_meta": {"default_fallback_values": {"interface_default_dbu": 10, "preamp_default_dbu": 20.5}}})", 0, 0, 10.0, 20.5 },
        { "null defaults keep the built-in ones", R"({"_meta": {"default_fallback_values": {"interface_default_dbu": null}}})", 0, 0, 13.0, 23.2 },
        { "defaults not in an object are not read", R"({"_meta": {"default_fallback_values": [10, 20]}})", 0, 0, 13.0, 23.2 },
        { "malformed JSON", R"({"interfaces": [{"di_dbu": 1},]})", 0, 0, 13.0, 23.2 },
        { "comments are not JSON", "{\"interfaces\": [] // none\n}", 0, 0, 13.0, 23.2 },
        { "nothing may follow the value", R"({"interfaces": [{"di_dbu": 1}]} {})", 0, 0, 13.0, 23.2 },
        { "empty text", "", 0, 0, 13.0, 23.2 },
        // The parser and the document's release are iterative: depth costs no stack.
        { "nested 300,000 deep, open", std::string (300000, '['), 0, 0, 13.0, 23.2 },
        { "a row nested 300,000 deep", R"({"interfaces": )" + std::string (300000, '[') + std::string (300000, ']') + "}", 0, 0, 13.0, 23.2 },
        { "a number past 64 bits is a double", R"({"interfaces": [{"di_dbu": 99999999999999999999}]})", 1, 0, 13.0, 23.2 },
        { "one bad row empties both lists", R"({"interfaces": [{"di_dbu": 1}, {"di_dbu": "loud"}], "preamps": [{"max_input_dbu": 3}]})", 0, 0, 13.0, 23.2 },
        { "a bad preamp row empties the interfaces too", R"({"interfaces": [{"di_dbu": 1}], "preamps": [{"approximate": "no"}]})", 0, 0, 13.0, 23.2 },
        // The interface default has been taken when the preamp default turns out to be bad.
        { "a non-numeric preamp default empties the parsed lists",
          R"({"interfaces": [{"di_dbu": 1}], "preamps": [{}], "_meta": {"default_fallback_values": {"interface_default_dbu": 11.5, "preamp_default_dbu": "high"}}})",
          0, 0, 11.5, 23.2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from the helper's -99 sentinel, so the defaults seen here come from the
        // parse.
        const auto table = parse (c.text);
        EXPECT_EQ (table.interfaceEntries.size(), c.interfaces);
        EXPECT_EQ (table.preampEntries.size(), c.preamps);
        EXPECT_DOUBLE_EQ (table.interfaceDefaultDbu, c.interfaceDefault);
        EXPECT_DOUBLE_EQ (table.preampDefaultDbu, c.preampDefault);
    }
}

TEST (CalibrationTable, ObjectListIsWalkedInKeyOrderWithCategories)
{
    // The object's members come out sorted by key, so b written before a still gives A then B,
    // matching nlohmann::json's sorted object keys.
    const auto table = parse (R"({"interfaces": {"b": {"brand": "B"}, "a": {"brand": "A"}}, "preamps": [{"brand": "P"}]})");
    ASSERT_EQ (table.interfaceEntries.size(), 2u);
    EXPECT_EQ (table.interfaceEntries[0].brand, "A");
    EXPECT_EQ (table.interfaceEntries[1].brand, "B");
    EXPECT_EQ (table.interfaceEntries[0].category, 0);
    ASSERT_EQ (table.preampEntries.size(), 1u);
    EXPECT_EQ (table.preampEntries[0].category, 1);
}

TEST (CalibrationTable, NullTextGivesTheEmptyTable)
{
    CalibrationTable table;
    table.preampEntries.resize (3);
    // A null pointer with a non-zero length clears the three placeholder rows and leaves the
    // built-in fallbacks.
    parseCalibrationTable (nullptr, 10, table);
    EXPECT_TRUE (table.interfaceEntries.empty());
    EXPECT_TRUE (table.preampEntries.empty());
    EXPECT_DOUBLE_EQ (table.interfaceDefaultDbu, 13.0);
}

//==============================================================================
TEST (CalibrationTable, ProcessorParsesTheEmbeddedTableOnConstruction)
{
    chorusquorvel::ChorusQuorvelProcessor processor;
    EXPECT_EQ (processor.interfaceEntries.size(), 54u);
    EXPECT_EQ (processor.preampEntries.size(), 39u);
    EXPECT_DOUBLE_EQ (processor.interfaceDefaultDbu, 13.0);
    EXPECT_DOUBLE_EQ (processor.preampDefaultDbu, 23.2);
    ASSERT_GT (processor.interfaceEntries.size(), 15u);
    // Row 15 confirms that the dBV conversion carries through into the processor's own copy of the
    // table.
    EXPECT_NEAR (processor.interfaceEntries[15].levelDbu, 11.218, 1e-9);
}
