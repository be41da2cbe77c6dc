#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace chorusquorvel
{

/** One row of the interface calibration table: a device and the level its instrument input
    takes at minimum gain. Only brand, model, generation and the two levels are used after
    parsing; the rest is kept with the row as the table gives it. */
struct CalibrationEntry
{
    juce::String brand;
    juce::String model;
    juce::String generation;
    std::uint8_t category = 0; // 0 interface, 1 preamp: the list the row came from
    bool hasLevel = false;
    double levelDbu = 0.0;
    bool hasMicLevel = false;
    double micLevelDbu = 0.0;
    bool approximate = false;
    juce::String confidence;
    juce::String source;
};

/** The parsed table: both lists in table order and the fallback levels for a device that is
    not listed or whose row has no level. */
struct CalibrationTable
{
    static constexpr double builtInInterfaceDefaultDbu = 13.0;
    static constexpr double builtInPreampDefaultDbu = 23.2;

    std::vector<CalibrationEntry> interfaceEntries;
    std::vector<CalibrationEntry> preampEntries;
    double interfaceDefaultDbu = builtInInterfaceDefaultDbu;
    double preampDefaultDbu = builtInPreampDefaultDbu;
};

/** Reads one row. The level is the first of "di_dbu", "max_input_dbu", "hiz_dbu" that is
    present and not null, else "hiz_dbv" converted from dBV (+2.218 dB); "mic_dbu" is read
    independently of it.

    @throws nlohmann::json::type_error when the row is not an object or a key it reads holds
            a value of the wrong type (a string level, a non-boolean "approximate"...). */
CalibrationEntry readCalibrationEntry (const nlohmann::json& row, std::uint8_t category);

/** Parses the table's JSON text (strict: no comments, nothing after the value) into `table`,
    which is first reset to empty lists and the built-in defaults.

    All or nothing for the rows: a parse error or any bad row leaves both lists empty, so the
    menu never offers half a table. The defaults keep whatever they had reached by then. Never
    throws; a text that is valid JSON but not an object simply gives no rows. */
void parseCalibrationTable (const void* jsonText, std::size_t numBytes, CalibrationTable& table);

} // namespace chorusquorvel
