#include "engine/CalibrationTable.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <string>

namespace chorusquorvel
{
namespace
{
using json = nlohmann::json;

// Some makers quote the instrument input in dBV; 0 dBV (1 V) is 2.218 dBu (0.775 V).
constexpr double dbvToDbu = 2.218;

/** The value under `key` when it is present and not null. */
const json* findGiven (const json::object_t& object, const char* key)
{
    const auto found = object.find (key);
    if (found == object.end() || found->second.is_null())
        return nullptr;
    return &found->second;
}

juce::String readText (const json::object_t& row, const char* key)
{
    const auto found = row.find (key);
    if (found == row.end())
        return {};
    return juce::String::fromUTF8 (found->second.get<std::string>().c_str());
}

/** A JSON number, integer or not. The library would also turn a boolean into a number; a
    level of true is a broken row, not 1 dBu. */
double readNumber (const json& value)
{
    if (! value.is_number())
        throw json::type_error::create (302, "type must be number, but is " + std::string (value.type_name()), &value);
    return value.get<double>();
}
} // namespace

CalibrationEntry readCalibrationEntry (const json& value, std::uint8_t category)
{
    const auto& row = value.get_ref<const json::object_t&>(); // throws unless an object

    CalibrationEntry entry;
    entry.category = category;
    entry.brand = readText (row, "brand");
    entry.model = readText (row, "model");
    entry.generation = readText (row, "generation");

    if (const auto found = row.find ("approximate"); found != row.end())
        entry.approximate = found->second.get<bool>();

    entry.confidence = readText (row, "confidence");
    entry.source = readText (row, "source");

    for (const auto* key : { "di_dbu", "max_input_dbu", "hiz_dbu" })
    {
        if (const auto* level = findGiven (row, key))
        {
            entry.levelDbu = readNumber (*level);
            entry.hasLevel = true;
            break;
        }
    }

    if (! entry.hasLevel)
    {
        if (const auto* level = findGiven (row, "hiz_dbv"))
        {
            entry.levelDbu = readNumber (*level) + dbvToDbu;
            entry.hasLevel = true;
        }
    }

    if (const auto* micLevel = findGiven (row, "mic_dbu"))
    {
        entry.micLevelDbu = readNumber (*micLevel);
        entry.hasMicLevel = true;
    }

    return entry;
}

void parseCalibrationTable (const void* jsonText, std::size_t numBytes, CalibrationTable& table)
{
    table = CalibrationTable {};

    if (jsonText == nullptr)
        return;

    try
    {
        const auto* begin = static_cast<const char*> (jsonText);
        const auto root = json::parse (begin, begin + numBytes);

        if (! root.is_object())
            return;

        // A list is walked the way the library walks any value: an array's elements, an
        // object's member values, nothing for null, a lone value as itself.
        if (const auto found = root.find ("interfaces"); found != root.end())
            for (const auto& row : *found)
                table.interfaceEntries.push_back (readCalibrationEntry (row, 0));

        if (const auto found = root.find ("preamps"); found != root.end())
            for (const auto& row : *found)
                table.preampEntries.push_back (readCalibrationEntry (row, 1));

        if (const auto meta = root.find ("_meta"); meta != root.end() && meta->is_object())
        {
            const auto fallback = meta->find ("default_fallback_values");
            if (fallback != meta->end() && fallback->is_object())
            {
                const auto& defaults = fallback->get_ref<const json::object_t&>();

                if (const auto* level = findGiven (defaults, "interface_default_dbu"))
                    table.interfaceDefaultDbu = readNumber (*level);

                if (const auto* level = findGiven (defaults, "preamp_default_dbu"))
                    table.preampDefaultDbu = readNumber (*level);
            }
        }
    }
    catch (const std::exception&)
    {
        table.interfaceEntries.clear();
        table.preampEntries.clear();
    }
}

} // namespace chorusquorvel
