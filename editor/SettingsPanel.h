#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace chorusquorvel
{

class ChorusQuorvelProcessor;
class ChorusQuorvelEditor;
struct CalibrationEntry;

/** The settings overlay: as large as the editor window, hidden until the gear button shows it.
    Calibration source and level, the automatic calibration, buffered bypass, the manual and
    the update link. While visible it re-reads the parameters every 100 ms, so host automation,
    preset loads and calibration results show without delay. */
class SettingsPanel : public juce::Component,
                      public juce::Timer
{
public:
    explicit SettingsPanel (ChorusQuorvelProcessor& processorToUse);
    ~SettingsPanel() override;

    std::function<void()> onClose;
    std::function<void()> onOpenManual;

    /** Brings every control in line with the parameters, then the update link. */
    void refreshFromParameters();

    /** Fills and shows the update link once a newer version is known; later calls leave it alone. */
    void updateUpdateLink();

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** The address the update link may open: the download address when it is an https URL
        with a host and holds nothing a shell would act on, else the product page. On Linux
        the framework opens links through /bin/sh, and the address comes from the network. */
    static juce::String safeDownloadUrl (const juce::String& downloadUrl);
    static bool isSafeDownloadUrl (const juce::String& url);

    /** The digits and dots of a version text, the only characters the link shows of it. */
    static juce::String versionDigits (const juce::String& version);

    /** A long press of "?" is the hold that opens the game, not a request for the manual. */
    static constexpr int64_t longPressMilliseconds = 5000;

    /** The wall clock, in milliseconds, that times a press of "?". Tests step their own. */
    std::function<int64_t()> wallClockMilliseconds = [] { return (int64_t) juce::Time::currentTimeMillis(); };

    //==============================================================================
    // The automatic calibration menu: pick the interface or preamp that feeds the plug-in and
    // take source DI and its level from the calibration table.

    /** Menu result ids. A row keeps its table index in its id, with room for 1000 rows per
        category, so the choice leads straight back to the row. 0 is a dismissed menu. */
    static constexpr int notListedInterfaceId = 10;
    static constexpr int notListedPreampId = 11;
    static constexpr int firstInterfaceRowId = 1000;
    static constexpr int firstPreampRowId = 2000;
    static constexpr int rowsPerCategory = 1000;
    static constexpr int cancelId = 4095;

    /** How a calibration level was found, which the status and the message box tell the user. */
    enum CalibrationResultKind
    {
        instrumentLevel = 0,  // the row's instrument-input level
        estimatedFromMic = 1, // no instrument figure, the microphone-input level instead
        typicalAverage = 2    // not listed, or a row with no figure: the category's default
    };

    /** The menu as it is shown: "Audio Interface" and "Microphone Preamp" (each left out when
        its list is empty) with one submenu per brand, then "Cancel". */
    juce::PopupMenu buildCalibrationMenu() const;

    /** The menu's answer. Dismissal, "Cancel" and ids that name no row change nothing. */
    void onCalibrationMenuResult (int id);

    /** Level, then source DI, then the device name; saves calibration.json and refreshes. */
    void applyCalibration (float levelDbu, const juce::String& deviceLabel);

    /** Writes the status line and tells the user in a message box. */
    void showCalibrationResult (double levelDbu, int kind);

    /** "Brand Model (Generation)", the generation only when the row has one. */
    static juce::String formatDeviceLabel (const CalibrationEntry& row);

    /** The text of the status line under the Auto-Calibrate button. */
    juce::String getCalibrationStatusText() const { return calibrationStatusLabel.getText(); }

private:
    friend class ChorusQuorvelEditor;

    /** Builds the menu and shows it under the Auto-Calibrate button; returns at once. With an
        empty calibration table the button is disabled instead. */
    void showCalibrationMenu();
    void setCalibrationSource (int choiceIndex);
    void setBufferedBypass (bool on);
    void onManualButtonStateChanged();
    void onManualButtonClicked();

    ChorusQuorvelProcessor& processor;

    juce::Label titleLabel { {}, "Settings" };
    juce::TextButton closeButton { "Close" };
    juce::TextButton manualButton { "?" };
    int64_t manualPressTime = 0;
    bool manualPressed = false;
    juce::HyperlinkButton updateLink;
    juce::Label sourceLabel { {}, "Calibration Source" };
    juce::TextButton lineButton { "Line" };
    juce::TextButton diButton { "DI" };
    juce::Label levelLabel { {}, "Calibration Level (DI only)" };
    juce::Slider levelSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> levelAttachment;
    juce::Label autoCalibrateLabel { {}, "Auto-Calibrate From Device" };
    juce::TextButton autoCalibrateButton { "Auto-Calibrate" };
    juce::Label calibrationStatusLabel;
    juce::Label bufferedLabel { {}, "Buffered Bypass" };
    juce::TextButton bufferedOffButton { "Off" };
    juce::TextButton bufferedOnButton { "On" };
    juce::Label helpLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPanel)
};

} // namespace chorusquorvel
