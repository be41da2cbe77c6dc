#pragma once

#include "editor/ChorusQuorvelLookAndFeel.h"
#include "editor/ManualPanel.h"
#include "editor/PongGame.h"
#include "editor/PresetBrowser.h"
#include "editor/SettingsPanel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace chorusquorvel
{

class ChorusQuorvelProcessor;

/** The plug-in window: the pedal face scaled to fit and centred, with invisible knobs and an
    invisible footswitch over the ones in the picture, the PRESETS and gear buttons along the
    top, and three panels that cover the window when shown (settings, manual, the hidden game). */
class ChorusQuorvelEditor : public juce::AudioProcessorEditor,
                            private juce::Timer
{
public:
    explicit ChorusQuorvelEditor (ChorusQuorvelProcessor&);
    ~ChorusQuorvelEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The first-run check waits for these: see askOnceShowing. */
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    /** Every 16 ms: the LED, the footswitch press animation and the hold that opens the game. */
    void timerCallback() override;

    /** The size rule. Under AAX the window starts and stops larger. */
    static juce::Point<int> minimumSize (bool isAax);
    static juce::Point<int> initialSize (bool isAax);
    static constexpr int maximumWidth = 900;
    static constexpr int maximumHeight = 1622;
    static double aspectRatio();

    /** The face image's size, and where the editor's controls sit on it, in face pixels. */
    static constexpr int faceWidth = 606;
    static constexpr int faceHeight = 1092;
    static constexpr float rateKnobCentreX = 148.0f, depthKnobCentreX = 456.0f, knobCentreY = 153.0f;
    static constexpr float knobHalfSize = 88.0f;
    static constexpr float footswitchCentreX = 303.0f, footswitchCentreY = 827.0f;
    static constexpr float footswitchHalfSize = 150.0f;

    bool isLedOn() const noexcept { return ledOn; }
    float getFootswitchPress() const noexcept { return footswitchPress; }
    float getManualHoldSeconds() const noexcept { return manualHoldSeconds; }

    static constexpr juce::uint32 bandColour = 0xff2a2a2c;
    static constexpr juce::uint32 pressedSwitchShadowColour = 0xffc8b48a;

private:
    /** Where the face lies in the editor: a face pixel (px, py) is at (x + scale px, y + scale py). */
    struct PedalFit
    {
        float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f, scale = 0.0f;
    };

    PedalFit getPedalFit() const;
    void updateKnobTooltips();
    void onKnobValueChanged();
    void showPresetMenu();
    void showSettingsPanel();
    void hideSettingsPanel();
    void showManualPanel();
    void hideManualPanel();
    void hidePongGame();
    void openPongGameFromHold();

    // The first-run welcome prompt (WelcomePrompt). The check runs once the editor is on
    // screen; the prompt and its answer arrive later, so they hold the editor only through a
    // safe pointer.
    void askOnceShowing();
    void runFirstRunCheck();
    static void showWelcomePrompt (juce::Component::SafePointer<ChorusQuorvelEditor> editor);
    static void onWelcomePromptResult (juce::Component::SafePointer<ChorusQuorvelEditor> editor, int result);

    ChorusQuorvelProcessor& processorRef;
    juce::TooltipWindow tooltipWindow { nullptr, 300 };
    ChorusQuorvelLookAndFeel pedalLookAndFeel;
    juce::Image pedalImageOn;
    juce::Image pedalImageOff;
    juce::Image footswitchOverlay;
    juce::Slider rateKnob, depthKnob;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> rateAttachment, depthAttachment;
    juce::TextButton footswitchButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> footswitchAttachment;
    bool ledOn = true;
    float footswitchPress = 0.0f;
    juce::TextButton settingsButton;
    SettingsPanel settingsPanel;
    juce::TextButton presetButton { "PRESETS" };
    PresetBrowser presetBrowser;
    ManualPanel manualPanel;
    PongGame pongGame;
    float manualHoldSeconds = 0.0f;
    bool pongOpenedByHold = false;
    bool firstRunCheckDone = false;
    juce::Component::SafePointer<juce::AlertWindow> welcomePromptWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChorusQuorvelEditor)
};

} // namespace chorusquorvel
