#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace chorusquorvel
{

class ChorusQuorvelProcessor;

/** One preset as the browser lists it. */
struct PresetInfo
{
    juce::String name;          // the name shown in the menu
    bool isFactory = false;     // an embedded factory preset rather than a user file
    juce::File file;            // the user preset's file; empty for a factory preset
    juce::String resourceName;  // the embedded resource of a factory preset; empty for a user preset
};

/**
    The editor's preset manager: lists the embedded factory presets and the user's ".preset"
    files, shows them in the pop-up menu of the "PRESETS" button, loads a preset into "rate"
    and "depth", resets both to their defaults, saves them as a user preset through the name
    dialog and deletes a user preset after a confirmation box.

    A plain object owned by the editor window; everything runs on the message thread. The menu
    and the boxes it opens are asynchronous, so every callback that can outlive the browser
    holds a weak reference to it and does nothing once it is gone.
*/
class PresetBrowser
{
public:
    class NameDialog;

    explicit PresetBrowser (ChorusQuorvelProcessor& processorToUse);
    ~PresetBrowser();

    /** Builds the preset menu and shows it asynchronously, attached to the target (the
        editor's preset button); the chosen item goes to onPresetMenuResult. */
    void showMenu (juce::Component* target);

    /** Asks for confirmation in an asynchronous box, then deletes the user preset's file. */
    void confirmAndDeleteUserPreset (const PresetInfo& preset);

    //==============================================================================
    // The browser's logic, callable without showing a menu or a box.

    /** The embedded presets (resource names ending in "_preset"), in natural order by name. */
    std::vector<PresetInfo> getFactoryPresets() const;

    /** The ".preset" files directly inside the presets folder, in natural order by name;
        read afresh from the disk on every call. */
    std::vector<PresetInfo> getUserPresets() const;

    /** Applies a preset to "rate" and "depth" and makes it current. A preset that cannot be
        read or parsed, or whose values are not numbers, changes nothing; true when applied. */
    bool loadPreset (const PresetInfo& preset);

    /** Both parameters back to their defaults; no preset is current any more. */
    void resetToDefault();

    /** The menu exactly as showMenu shows it, built from the two lists. */
    juce::PopupMenu buildMenu (const std::vector<PresetInfo>& factoryPresets,
                               const std::vector<PresetInfo>& userPresets) const;

    /** Handles a menu result. The index refers to the lists as read when the result arrives;
        the target is the component the menu was shown for ("Save Preset" opens the name dialog
        over its parent). */
    void onPresetMenuResult (int result, juce::Component* target);

    /** The name dialog's save callback: writes the current values as a user preset named
        after the text, then posts the dialog's close. True when the file was replaced. */
    bool saveUserPreset (const juce::String& text);

    /** Hides, detaches and deletes the open name dialog, if any. */
    void closeNameDialog();

    /** The confirmation box's text for a user preset. */
    juce::String getDeleteMessage (const PresetInfo& preset) const;

    /** The confirmation box's answer for the given preset: 1 deletes its file. */
    void onDeleteConfirmed (int result, const PresetInfo& preset);

    const juce::String& getCurrentPresetName() const noexcept { return currentPresetName; }
    const juce::File& getPresetsFolder() const noexcept { return presetsFolder; }
    NameDialog* getNameDialog() const noexcept { return nameDialog.get(); }

    /** Points the browser at another presets folder (tests and tools). */
    void setPresetsFolder (const juce::File& folder) { presetsFolder = folder; }

    //==============================================================================
    /** The "name" of preset bytes, or empty when the bytes are no JSON object with a
        non-empty string "name". */
    static juce::String readPresetName (const void* data, int size);

    /** The exact text Save writes: seven LF-separated lines, keys in alphabetical order,
        two blanks of indent, non-ASCII characters as raw UTF-8, no final line end. */
    static std::string makePresetText (const juce::String& name, float rate, float depth);

    /** The file a preset of this (trimmed, non-empty) name is saved to inside the folder;
        never a path outside it. */
    static juce::File getPresetFileFor (const juce::File& folder, const juce::String& name);

    /** The menu text of user preset i: its name, followed by its file name in brackets when
        another user preset shares the name, so that the two can be told apart. */
    static juce::String getMenuText (const std::vector<PresetInfo>& presets, size_t index);

    /** Item ids of the preset menu. */
    enum MenuIds
    {
        headerId = 65535,
        factoryBaseId = 1000,
        userBaseId = 2000,
        saveId = 3000,
        deleteBaseId = 4000,
        noUserPresetsId = 4093,
        noPresetsId = 4094,
        ignoredId = 4095,
        defaultId = 4500
    };

    /** User files larger than this are no presets (a preset is about a hundred bytes): they
        are listed by their file name and load nothing, so a stray huge file costs no memory. */
    static constexpr juce::int64 maxPresetFileBytes = 64 * 1024;

private:
    void showSaveDialog (juce::Component* target);
    void postCloseNameDialog();

    std::unique_ptr<NameDialog> nameDialog;
    ChorusQuorvelProcessor& processor;
    juce::File presetsFolder;
    juce::String currentPresetName;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetBrowser)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowser)
};

} // namespace chorusquorvel
