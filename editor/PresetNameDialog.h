#pragma once

#include "editor/PresetBrowser.h"

#include <functional>

namespace chorusquorvel
{

/**
    The overlay in which the user names a preset before it is saved: a dark veil over the whole
    editor window with a small box holding the title, a one-line text field and the buttons
    "Save" and "Cancel".

    It saves nothing and never closes itself: "Save" hands the trimmed text to onSave, "Cancel"
    calls onCancel, and the owner (the preset browser) decides what happens next, including
    deleting the dialog. It always covers the whole parent, also after the window is resized,
    so that it keeps taking every click inside it; the box stays centred at its own size.
*/
class PresetBrowser::NameDialog : public juce::Component
{
public:
    /** Builds the dialog, covers the parent with it, adds it to the parent and gives the text
        field the keyboard focus. */
    NameDialog (juce::Component& parent,
                const juce::String& initialName,
                std::function<void (const juce::String&)> onSaveToUse,
                std::function<void()> onCancelToUse);
    ~NameDialog() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The parent was resized: the veil follows it. */
    void parentSizeChanged() override;

    /** The centred box, for a dialog of the given size; shared by paint and resized. */
    static juce::Rectangle<int> getBoxBounds (int width, int height) noexcept;

private:
    juce::Label titleLabel;
    juce::TextEditor nameEditor;
    juce::TextButton saveButton;
    juce::TextButton cancelButton;

public:
    std::function<void (const juce::String&)> onSave;
    std::function<void()> onCancel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NameDialog)
};

} // namespace chorusquorvel
