#include "editor/ChorusQuorvelEditor.h"

#include "editor/WelcomePrompt.h"
#include "engine/ChorusQuorvelProcessor.h"
#include "engine/ParameterIds.h"

#include "BinaryData.h"

#include <cmath>

namespace chorusquorvel
{

namespace
{
// Editor geometry rounds to the nearest pixel, halves to even.
int roundToPixel (float value)
{
    return (int) std::nearbyint (value);
}

// The region of the face that moves when the footswitch is held: the switch and its bezel.
const juce::Rectangle<int> footswitchRegion { 155, 709, 296, 236 };
constexpr float footswitchRegionHalfWidth = 148.0f;
constexpr float footswitchRegionHalfHeight = 118.0f;

// The pressed switch sinks this many face pixels.
constexpr float footswitchTravel = 7.0f;

// The knob pointer sweeps from about 7 to about 5 o'clock, clockwise from 12.
constexpr float knobStartAngle = 1.2f * juce::MathConstants<float>::pi;
constexpr float knobEndAngle = 2.8f * juce::MathConstants<float>::pi;

// The hold counts timer ticks at their nominal rate, not wall-clock time.
constexpr float holdSecondsPerTick = 1.0f / 60.0f;
constexpr float holdSecondsToOpenGame = 5.0f;

juce::Image loadFace (const void* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}
} // namespace

//==============================================================================
juce::Point<int> ChorusQuorvelEditor::minimumSize (bool isAax)
{
    const auto baseWidth = isAax ? 450 : 270;
    return { baseWidth, roundToPixel ((float) baseWidth * ((float) faceHeight / (float) faceWidth)) };
}

juce::Point<int> ChorusQuorvelEditor::initialSize (bool isAax)
{
    const auto width = isAax ? 450 : 360;
    return { width, roundToPixel ((float) width / (float) faceWidth * (float) faceHeight) };
}

double ChorusQuorvelEditor::aspectRatio()
{
    return (double) ((float) faceWidth / (float) faceHeight);
}

//==============================================================================
ChorusQuorvelEditor::ChorusQuorvelEditor (ChorusQuorvelProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      settingsButton (juce::String::fromUTF8 ("\xe2\x9a\x99")), // the gear, U+2699
      settingsPanel (p),
      presetBrowser (p)
{
    pedalImageOn = loadFace (BinaryData::PedalBackground_png, BinaryData::PedalBackground_pngSize);
    pedalImageOff = loadFace (BinaryData::PedalBackgroundOff_png, BinaryData::PedalBackgroundOff_pngSize);
    if (pedalImageOn.isValid())
    {
        const auto area = footswitchRegion.getIntersection (pedalImageOn.getBounds());
        if (! area.isEmpty())
            footswitchOverlay = pedalImageOn.getClippedImage (area);
    }

    for (auto* knob : { &rateKnob, &depthKnob })
    {
        knob->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob->setOpaque (false);
        knob->setWantsKeyboardFocus (false);
        knob->setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::transparentBlack);
        knob->setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colours::transparentBlack);
        knob->setLookAndFeel (&pedalLookAndFeel);
        addAndMakeVisible (*knob);
    }

    using Attachments = juce::AudioProcessorValueTreeState;
    rateAttachment = std::make_unique<Attachments::SliderAttachment> (processorRef.parameters, ParameterIds::rate, rateKnob);
    depthAttachment = std::make_unique<Attachments::SliderAttachment> (processorRef.parameters, ParameterIds::depth, depthKnob);
    updateKnobTooltips();

    // The switch in the picture is the control; this button only takes its clicks.
    footswitchButton.setButtonText ({});
    footswitchButton.setOpaque (false);
    footswitchButton.setWantsKeyboardFocus (false);
    footswitchButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    footswitchButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    footswitchButton.setLookAndFeel (&pedalLookAndFeel);
    footswitchButton.setClickingTogglesState (true);
    addAndMakeVisible (footswitchButton);
    footswitchAttachment = std::make_unique<Attachments::ButtonAttachment> (processorRef.parameters,
                                                                            ParameterIds::footswitch, footswitchButton);

    presetButton.setComponentID ("presetButton");
    presetButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x66000000));
    presetButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xccffffff));
    presetButton.onClick = [this] { showPresetMenu(); };
    addAndMakeVisible (presetButton);

    settingsButton.setComponentID ("settingsButton");
    settingsButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x66000000));
    settingsButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xccffffff));
    settingsButton.onClick = [this] { showSettingsPanel(); };
    addAndMakeVisible (settingsButton);

    settingsPanel.setComponentID ("settingsPanel");
    settingsPanel.onClose = [this] { hideSettingsPanel(); };
    settingsPanel.onOpenManual = [this] { showManualPanel(); };
    addChildComponent (settingsPanel);

    manualPanel.setComponentID ("manualPanel");
    manualPanel.onClose = [this] { hideManualPanel(); };
    addChildComponent (manualPanel);

    pongGame.setComponentID ("pongGame");
    pongGame.onClose = [this] { hidePongGame(); };
    addChildComponent (pongGame);

    rateKnob.onValueChange = [this] { onKnobValueChanged(); };
    depthKnob.onValueChange = [this] { onKnobValueChanged(); };
    updateKnobTooltips();

    setResizable (true, true);
    const auto isAax = processorRef.wrapperType == juce::AudioProcessor::wrapperType_AAX;
    const auto minimum = minimumSize (isAax);
    setResizeLimits (minimum.x, minimum.y, maximumWidth, maximumHeight);
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio (aspectRatio());

    const auto initial = initialSize (isAax);
    setSize (initial.x, initial.y);

    startTimer (16);

    // The first-run check waits until the editor is on screen (askOnceShowing).
}

ChorusQuorvelEditor::~ChorusQuorvelEditor()
{
    // A prompt still open goes with the window it was asked over: it keeps a plain pointer to
    // the editor for its placement, and its answer would have nobody left to act on.
    delete welcomePromptWindow.getComponent();

    // The look-and-feel is destroyed before the base class lets go of the children.
    rateKnob.setLookAndFeel (nullptr);
    depthKnob.setLookAndFeel (nullptr);
    footswitchButton.setLookAndFeel (nullptr);
}

//==============================================================================
ChorusQuorvelEditor::PedalFit ChorusQuorvelEditor::getPedalFit() const
{
    // Without a decodable face the controls still sit where the face would be.
    const auto imageWidth = (float) (pedalImageOn.isValid() ? pedalImageOn.getWidth() : faceWidth);
    const auto imageHeight = (float) (pedalImageOn.isValid() ? pedalImageOn.getHeight() : faceHeight);
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    const auto scale = juce::jmin (width / imageWidth, height / imageHeight);
    PedalFit fit;
    fit.width = scale * imageWidth;
    fit.height = scale * imageHeight;
    fit.x = width / 2.0f - fit.width / 2.0f;
    fit.y = height / 2.0f - fit.height / 2.0f;
    fit.scale = fit.width / juce::jmax (imageWidth, 1.0f);
    return fit;
}

void ChorusQuorvelEditor::resized()
{
    const auto fit = getPedalFit();
    const auto k = fit.scale;

    const auto half = knobHalfSize * k;
    const auto side = roundToPixel (half + half);
    const auto knobY = roundToPixel (fit.y + knobCentreY * k - half);
    rateKnob.setBounds (roundToPixel (fit.x + rateKnobCentreX * k - half), knobY, side, side);
    rateKnob.setRotaryParameters (knobStartAngle, knobEndAngle, true);
    depthKnob.setBounds (roundToPixel (fit.x + depthKnobCentreX * k - half), knobY, side, side);
    depthKnob.setRotaryParameters (knobStartAngle, knobEndAngle, true);

    const auto switchHalf = footswitchHalfSize * k;
    footswitchButton.setBounds (roundToPixel (fit.x + footswitchCentreX * k - switchHalf),
                                roundToPixel (fit.y + footswitchCentreY * k - switchHalf),
                                roundToPixel (2.0f * switchHalf), roundToPixel (2.0f * switchHalf));

    const auto width = getWidth();
    settingsButton.setBounds (width - 34, 8, 26, 26);
    presetButton.setBounds ((width - 110) / 2, 8, 110, 26);

    settingsPanel.setBounds (getLocalBounds());
    manualPanel.setBounds (getLocalBounds());
    pongGame.setBounds (getLocalBounds());
}

void ChorusQuorvelEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (bandColour));

    const auto fit = getPedalFit();
    const auto& face = (ledOn || ! pedalImageOff.isValid()) ? pedalImageOn : pedalImageOff;
    if (face.isValid())
        g.drawImage (face, { fit.x, fit.y, fit.width, fit.height });

    if (footswitchPress > 0.001f && footswitchOverlay.isValid())
    {
        const auto k = fit.scale;
        const juce::Rectangle<float> region (fit.x + footswitchCentreX * k - footswitchRegionHalfWidth * k,
                                             fit.y + footswitchCentreY * k - footswitchRegionHalfHeight * k,
                                             2.0f * footswitchRegionHalfWidth * k,
                                             2.0f * footswitchRegionHalfHeight * k);

        // The gap the switch leaves as it sinks shows the warm shadow of its well, not the
        // switch drawn twice.
        g.setColour (juce::Colour (pressedSwitchShadowColour));
        g.fillRect (region.reduced (0.08f * footswitchRegionHalfWidth * k, 0.12f * footswitchRegionHalfHeight * k));
        g.drawImage (footswitchOverlay, region.translated (0.0f, footswitchTravel * k * footswitchPress));
    }
}

//==============================================================================
void ChorusQuorvelEditor::timerCallback()
{
    auto repaintNeeded = false;

    // The LED is lit while the footswitch is off; NaN compares false and gives a dark LED.
    if (const auto* footswitch = processorRef.parameters.getRawParameterValue (ParameterIds::footswitch))
    {
        const auto on = footswitch->load() < 0.5f;
        if (on != ledOn)
        {
            ledOn = on;
            repaintNeeded = true;
        }
    }

    // The press eases towards its target; a release settles at exactly 0 so nothing is left drawn.
    const auto target = footswitchButton.isDown() ? 1.0f : 0.0f;
    const auto previous = footswitchPress;
    const auto next = std::fma (target - previous, 0.38f, previous);
    if (std::abs (next - previous) > 0.004f || (target == 0.0f && previous > 0.0f))
    {
        footswitchPress = (target == 0.0f && next < 0.02f) ? 0.0f : next;
        repaintNeeded = true;
    }

    // A host window that becomes visible around the editor tells only itself; the tick sees it.
    askOnceShowing();

    if (settingsPanel.manualButton.isDown())
    {
        manualHoldSeconds += holdSecondsPerTick;
        if (! pongOpenedByHold && manualHoldSeconds >= holdSecondsToOpenGame)
            openPongGameFromHold();
    }
    else
    {
        manualHoldSeconds = 0.0f;
    }

    if (repaintNeeded)
        repaint();
}

void ChorusQuorvelEditor::updateKnobTooltips()
{
    if (auto* rate = processorRef.parameters.getParameter (ParameterIds::rate))
        rateKnob.setTooltip (rate->getCurrentValueAsText());
    if (auto* depth = processorRef.parameters.getParameter (ParameterIds::depth))
        depthKnob.setTooltip (depth->getCurrentValueAsText());
}

//==============================================================================
void ChorusQuorvelEditor::onKnobValueChanged()
{
    updateKnobTooltips();
    repaint();
}

void ChorusQuorvelEditor::showPresetMenu()
{
    presetBrowser.showMenu (&presetButton);
}

void ChorusQuorvelEditor::showSettingsPanel()
{
    settingsPanel.setVisible (true);
    settingsPanel.toFront (true);
}

void ChorusQuorvelEditor::hideSettingsPanel()
{
    settingsPanel.setVisible (false);
}

void ChorusQuorvelEditor::showManualPanel()
{
    manualPanel.setVisible (true);
    manualPanel.toFront (true);
}

void ChorusQuorvelEditor::hideManualPanel()
{
    manualPanel.setVisible (false);
}

void ChorusQuorvelEditor::hidePongGame()
{
    pongOpenedByHold = false;
    pongGame.setVisible (false);
}

//==============================================================================
void ChorusQuorvelEditor::visibilityChanged()
{
    askOnceShowing();
}

void ChorusQuorvelEditor::parentHierarchyChanged()
{
    askOnceShowing();
}

void ChorusQuorvelEditor::askOnceShowing()
{
    // Hosts and validators create editors only to see that one exists, sometimes before their
    // event loop runs, and delete them unseen: nothing is written or opened for those. The
    // question is for an editor really on screen (visible, on the desktop through its host
    // window), and is asked on the message thread, whichever thread the host attached it on.
    if (firstRunCheckDone || ! juce::MessageManager::existsAndIsCurrentThread() || ! isShowing())
        return;

    firstRunCheckDone = true;
    runFirstRunCheck();
}

void ChorusQuorvelEditor::runFirstRunCheck()
{
    const auto marker = processorRef.getFirstRunFile();
    if (WelcomePrompt::hasBeenAsked (marker))
        return;

    // Written first, whatever the answer will be. A failed write goes unreported: the prompt
    // still shows, and comes back with the next editor.
    WelcomePrompt::writeMarker (marker);

    // Asked a moment later, once the host has finished putting the window up.
    juce::MessageManager::callAsync ([editor = juce::Component::SafePointer<ChorusQuorvelEditor> (this)]
                                     { showWelcomePrompt (editor); });
}

void ChorusQuorvelEditor::showWelcomePrompt (juce::Component::SafePointer<ChorusQuorvelEditor> editor)
{
    if (editor == nullptr)
        return; // the window closed before it was asked; the marker stays written

    juce::AlertWindow::showAsync (WelcomePrompt::makeOptions (editor.getComponent()),
                                  [editor] (int result) { onWelcomePromptResult (editor, result); });

    // The framework's own alert window is the modal component it has just entered; hold on to
    // it so the editor can take it down with itself. (A native message box is no component.)
    if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()))
        if (alert->getName() == WelcomePrompt::title)
            editor->welcomePromptWindow = alert;
}

void ChorusQuorvelEditor::onWelcomePromptResult (juce::Component::SafePointer<ChorusQuorvelEditor> editor, int result)
{
    if (result != WelcomePrompt::autoCalibrateResult || editor == nullptr)
        return;

    editor->showSettingsPanel();
    editor->settingsPanel.showCalibrationMenu();
}

void ChorusQuorvelEditor::openPongGameFromHold()
{
    pongOpenedByHold = true;
    pongGame.setVisible (true);
    pongGame.toFront (true);
    pongGame.showIntro = true;
    pongGame.gameOver = false;
    pongGame.stopTimer();
    pongGame.repaint();
    pongGame.grabKeyboardFocus();
}

} // namespace chorusquorvel
