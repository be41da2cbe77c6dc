#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace chorusquorvel
{

/** The first-run welcome prompt: the first editor that comes on screen for a user asks once
    whether to run the automatic input calibration. An editor that a host creates and deletes
    without ever showing it asks nothing and writes nothing.

    first_run.json in the product folder records that the question has been asked. Only its
    existence counts; its content is never read back, so a marker of any content, even an empty
    one, keeps the prompt away for every later editor of every instance. The editor writes the
    marker before the prompt is shown, so a crash or a closed window still counts as asked. */
class WelcomePrompt
{
public:
    /** What the marker holds: one line, no line end, UTF-8 without byte-order mark (28 bytes). */
    static juce::String markerText();

    /** True when the marker exists as a file. A folder of that name does not count. */
    static bool hasBeenAsked (const juce::File& marker);

    /** Writes the marker through its ".tmp" sibling, renamed over it in one step, so a stale
        temporary of any length never leaks into it. Fails silently (the prompt then comes back
        with the next editor): true when the marker now holds markerText(). */
    static bool writeMarker (const juce::File& marker);

    /** The prompt, opened over `associatedComponent`. The first button reports
        autoCalibrateResult, the second (and the Escape key) 0. */
    static juce::MessageBoxOptions makeOptions (juce::Component* associatedComponent);

    static constexpr const char* title = "Welcome to Quorvel";
    static constexpr const char* message = "Auto-Calibrate to ensure proper gain staging!";
    static constexpr const char* autoCalibrateButtonText = "Auto-Calibrate";
    static constexpr const char* notNowButtonText = "Not Now";
    static constexpr int autoCalibrateResult = 1;
};

} // namespace chorusquorvel
