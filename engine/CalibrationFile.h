#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace chorusquorvel
{

/** What calibration.json holds: the user's last calibration, read back by every new processor.
    Values are kept as the file gives them; the processor decides how to apply them. */
struct CalibrationRecord
{
    int source = 0;        // 0 Line, 1 DI
    double levelDbu = 0.0; // within -20 .. 40 when written by the plug-in
    juce::String device;   // label of the device the level came from; empty when none
};

/** Reads a calibration file. Missing keys read as 0, 0.0 and empty text (by JUCE's variant
    conversions, so text that is not a number reads as 0).

    @returns nothing when the path is empty, no file is there, the text is not a JSON object,
             or the level is not finite. */
std::optional<CalibrationRecord> readCalibrationFile (const juce::File& file);

/** Writes the record as a JSON object with "source", "level" and "device" in that order,
    through a ".tmp" sibling that is renamed over the file, so a failed save leaves the
    previous file as it was.

    @returns true when the file now holds the record. */
bool writeCalibrationFile (const juce::File& file, const CalibrationRecord& record);

} // namespace chorusquorvel
