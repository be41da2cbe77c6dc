/*
 * Saves and restores the user's last calibration as a small JSON object. Reading parses the text,
 * turns each member into a field through JUCE variant conversions and rejects the record when the
 * level is not finite. Writing builds the object and replaces the file through a temporary
 * sibling.
 */
#include "engine/CalibrationFile.h"

#include "engine/AtomicFileWriter.h"
#include "engine/JsonText.h"

#include <cmath>
#include <limits>

namespace chorusquorvel
{
namespace
{
/** The variant's integer, without the undefined conversion of a huge or NaN double. */
int toInt (const juce::var& value)
{
    if (value.isDouble())
    {
        const auto number = static_cast<double> (value);
        // NaN cannot be clamped to a meaningful integer, so it reads as 0.
        if (std::isnan (number))
            return 0;
        // Clamping first keeps the cast defined: a stored 1e12 becomes INT_MAX.
        return static_cast<int> (juce::jlimit<double> (std::numeric_limits<int>::min(),
                                                       std::numeric_limits<int>::max(), number));
    }
    return static_cast<int> (value);
}
} // namespace

std::optional<CalibrationRecord> readCalibrationFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return std::nullopt;

    // Only a JSON object is a calibration.
    nlohmann::json parsed;
    if (! halvane::parseJsonText (file.loadFileAsString(), parsed) || ! parsed.is_object())
        return std::nullopt;

    CalibrationRecord record;
    record.source = toInt (halvane::memberAsVar (parsed, "source"));
    record.levelDbu = static_cast<double> (halvane::memberAsVar (parsed, "level"));
    record.device = halvane::memberAsVar (parsed, "device").toString();

    // Only a non-finite level rejects the record; a missing "level" reads as 0.0 and is kept.
    if (! std::isfinite (record.levelDbu))
        return std::nullopt;

    return record;
}

bool writeCalibrationFile (const juce::File& file, const CalibrationRecord& record)
{
    if (file.getFullPathName().isEmpty())
        return false;

    // The properties are set in the order the file lists them.
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("source", record.source);
    object->setProperty ("level", record.levelDbu);
    object->setProperty ("device", record.device);

    return replaceFileAtomically (file, juce::JSON::toString (juce::var (object.get())),
                                  temporarySiblingOf (file, ".tmp"));
}

} // namespace chorusquorvel
