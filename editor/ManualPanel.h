#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace chorusquorvel
{

/** The in-plug-in manual, a panel as large as the editor window. The editor adds it hidden,
    shows it in front when the settings panel asks for the manual and hides it through onClose.
    Placeholder with the interface the editor uses; the manual panel replaces it. */
class ManualPanel : public juce::Component
{
public:
    ManualPanel();
    ~ManualPanel() override;

    /** Called when the panel's Close button is clicked; set by the owner. */
    std::function<void()> onClose;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ManualPanel)
};

} // namespace chorusquorvel
