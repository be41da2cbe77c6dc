#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace chorusquorvel
{

class ChorusQuorvelProcessor;

/** The editor's preset manager: shows the preset menu anchored on the PRESETS button.
    Placeholder with the interface the editor uses; the preset browser replaces it. */
class PresetBrowser
{
public:
    explicit PresetBrowser (ChorusQuorvelProcessor& processorToUse);

    /** Shows the preset menu attached to the target (the editor's preset button). */
    void showMenu (juce::Component* target);

private:
    ChorusQuorvelProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowser)
};

} // namespace chorusquorvel
