#pragma once

#include <juce_core/juce_core.h>

namespace chorusquorvel
{

/** The per-user folder of the product: "Quorvel" under the user's application-data folder
    (%APPDATA% on Windows, ~/Library/Application Support on macOS, ~/.config on Linux). It holds
    calibration.json, first_run.json and the "Presets" folder. The folder is not created here;
    whoever writes into it does that.

    Gives an empty File when the system names no application-data folder, so nothing is ever
    written to the root of the file system by accident. */
juce::File getProductFolder();

} // namespace chorusquorvel
