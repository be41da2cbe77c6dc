#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorveltest
{
/** Creates an empty folder under the system's temporary folder and points HOME at it. */
std::filesystem::path makeFreshHomeFolder();
void removeFolder (const std::filesystem::path& folder);

/** A fresh, empty folder for one test; removed when the object goes. */
struct TemporaryFolder
{
    TemporaryFolder();
    ~TemporaryFolder();
    juce::File file;
};

/** Runs the message loop until the condition holds or the time runs out; true when it held. */
bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs);
void pumpMessages (int milliseconds);

/** Lets the process carry on past X protocol errors. A plug-in leaves X error handling to its
    host, and Xlib's default handler ends the process on the first error, such as a window
    property that a display without a window manager (xvfb-run) does not know. Tests that open
    real windows (message boxes, menus) act as the host and call this first; it is idempotent. */
void tolerateXErrors();

/** Message boxes, pop-up menus and focus need desktop windows, hence a display (xvfb-run). */
bool hasDisplay();

/** The alert windows on the desktop now, in JUCE's top-level order. */
std::vector<juce::AlertWindow*> openAlertWindows();

/** Largest absolute sample of a channel range. */
float peakOf (const juce::AudioBuffer<float>& buffer, int channel, int start, int length);
bool allFinite (const juce::AudioBuffer<float>& buffer);
} // namespace quorveltest
