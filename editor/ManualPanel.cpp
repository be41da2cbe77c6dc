#include "editor/ManualPanel.h"
#include "editor/PanelStyle.h"

#include <cmath>

namespace chorusquorvel
{

// Section 10 quotes the menu item with plain quotes and a plain hyphen: the menu itself shows
// a long dash, but the manual's text stays ASCII so it reads the same in every font.
// Section 8 mentions AU although Quorvel ships as VST3 and CLAP: the preset folder is shared by
// every format the maker builds, and the manual describes that promise as written.
const std::array<ManualPanel::Section, 12> ManualPanel::manualSections { {
    { "The Pedal",
      "Quorvel is an analog-style stereo chorus: it blends your signal with a slightly delayed copy whose delay "
      "slowly sweeps back and forth, for a wide, moving sound. Two knobs shape it." },
    { "SPEED",
      "How fast the chorus sweeps, from a slow 0.3 Hz drift to a quick 3 Hz shimmer. Noon is about one sweep "
      "per second." },
    { "DEPTH",
      "How far the sweep moves (0-100%). Low settings gently thicken and double; high settings give a deep, "
      "seasick warble." },
    { "Footswitch",
      "Click the footswitch to turn the effect on or off; the LED is lit when it's on. Normally the footswitch is "
      "also your DAW's bypass button: either one bypasses Quorvel completely and they always agree. Switching "
      "fades smoothly, so it never clicks." },
    { "Buffered Bypass",
      "The real pedal doesn't just disconnect when you switch it off: your signal still passes through its "
      "buffer, which has a sound of its own. Turn on Buffered Bypass in Settings and the footswitch gives you "
      "that real buffered bypass instead, with Quorvel staying active in your DAW. In stereo the right side "
      "stays on the dry output, just like the pedal. Your DAW's bypass button still bypasses the plugin "
      "completely. The setting is saved with your session." },
    { "Mono and Stereo",
      "On a mono track you get the pedal's single output: the chorus blended with your dry signal. On a stereo "
      "track, or taking a mono track to stereo, you get the pedal's two outputs: the chorus on the left and the "
      "dry signal on the right, for a wide, moving stereo image." },
    { "Sound Ideas",
      "Subtle doubling: SPEED low, DEPTH around a third, for a thicker track without an obvious wobble. Classic "
      "chorus: SPEED a little left of noon, DEPTH a bit past noon. Deep warble: SPEED past noon, DEPTH fully "
      "right." },
    { "Presets",
      "Click PRESETS to load a factory sound or save your own. A preset stores SPEED and DEPTH. Your presets are "
      "shared across AU, VST3 and CLAP, so a preset saved in one format loads in the others. Default resets both "
      "knobs to noon. To remove one of your presets, use Delete User Preset and confirm." },
    { "Calibration",
      "Quorvel sounds best when its input level matches your gear. Open Settings (gear button) and choose LINE "
      "for line-level signals from a console or interface output, or DI for a guitar or bass plugged straight "
      "into an instrument input. In DI mode, set the Calibration Level yourself with the slider, or let "
      "Auto-Calibrate do it. Calibration sets how hard the pedal is driven, not how loud it is." },
    { "Auto-Calibrate",
      "Click Auto-Calibrate, pick your audio interface or preamp from the list, and Quorvel sets the right level "
      "for it. If your gear isn't listed, choose \"Not listed - use average\". Your choice is remembered on this "
      "computer." },
    { "Help",
      "Questions or problems? Email support@halvanestudio.com." },
    { "About",
      // The model runtime is Quorvel's own; what it owes to NAM is the network design and model format.
      "\xc2\xa9 2026 Halvane Studio LLC. All rights reserved. The tone runs on Neural Amp Modeler (NAM), the "
      "neural modelling design by Steven Atkinson, used under the MIT License. The full credits of the software "
      "used are in the file THIRD-PARTY-NOTICES.txt installed with the plug-in." },
} };

namespace
{
const juce::Colour titleColour { 0xfff2eee6 };
const juce::Colour headingColour { 0xfff2eee6 };
const juce::Colour bodyColour { 0xc7ffffff };

// Room kept clear on the right of the text for the (invisible) vertical scroll bar.
constexpr int scrollBarAllowance = 24;
// Space below the last paragraph, so the end of the text never sits on the panel's edge.
constexpr float bottomMargin = 16.0f;
constexpr int margin = 16;
constexpr int topRowHeight = 30;
constexpr int closeButtonWidth = 100;

juce::String textOrEmpty (const char* text)
{
    return text != nullptr ? juce::String::fromUTF8 (text) : juce::String();
}
} // namespace

ManualPanel::Content::~Content() = default;

void ManualPanel::Content::paint (juce::Graphics& g)
{
    if (layout.getNumLines() == 0)
        return;

    layout.draw (g, getLocalBounds().toFloat());
}

juce::AttributedString ManualPanel::buildManualText()
{
    const juce::Font headingFont (15.0f, juce::Font::bold);
    const juce::Font bodyFont (13.0f, juce::Font::plain);

    juce::AttributedString text;
    for (const auto& section : manualSections)
    {
        text.append (textOrEmpty (section.heading) + "\n", headingFont, headingColour);
        text.append (textOrEmpty (section.body) + "\n\n", bodyFont, bodyColour);
    }
    return text;
}

ManualPanel::ManualPanel()
    : content (std::make_unique<Content>()),
      titleLabel ({}, "Quorvel Manual")
{
    titleLabel.setFont (juce::Font (17.0f, juce::Font::bold));
    titleLabel.setColour (juce::Label::textColourId, titleColour);
    addAndMakeVisible (titleLabel);

    closeButton.setButtonText ("Close");
    closeButton.setComponentID ("manualCloseButton");
    PanelStyle::styleCloseButton (closeButton);
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);

    // The text scrolls with the wheel and by dragging the bar's strip, but the bar itself draws
    // nothing: a visible bar would crowd the narrow window.
    viewport.setScrollBarsShown (true, false, false, false);
    for (auto* bar : { &viewport.getVerticalScrollBar(), &viewport.getHorizontalScrollBar() })
    {
        bar->setColour (juce::ScrollBar::thumbColourId, juce::Colours::transparentBlack);
        bar->setColour (juce::ScrollBar::trackColourId, juce::Colours::transparentBlack);
        bar->setColour (juce::ScrollBar::backgroundColourId, juce::Colours::transparentBlack);
        bar->setOpaque (false);
    }

    content->text = buildManualText();
    viewport.setViewedComponent (content.get(), false);
    addAndMakeVisible (viewport);
}

ManualPanel::~ManualPanel() = default;

void ManualPanel::paint (juce::Graphics& g)
{
    PanelStyle::paintBackground (g, getLocalBounds());
}

void ManualPanel::resized()
{
    const int innerWidth = juce::jmax (0, getWidth() - 2 * margin);
    const int innerHeight = juce::jmax (0, getHeight() - 2 * margin);

    const int rowHeight = juce::jmin (topRowHeight, innerHeight);
    const int buttonWidth = juce::jmin (closeButtonWidth, innerWidth);
    closeButton.setBounds (margin + innerWidth - buttonWidth, margin, buttonWidth, rowHeight);
    titleLabel.setBounds (margin, margin, innerWidth - buttonWidth, rowHeight);
    viewport.setBounds (margin, margin + rowHeight, innerWidth, innerHeight - rowHeight);

    const int viewWidth = viewport.getWidth();
    content->layout.createLayout (content->text, juce::jmax (1.0f, (float) (viewWidth - scrollBarAllowance)));

    const int contentWidth = juce::jmax (1, viewWidth);
    const int contentHeight = (int) std::ceil (content->layout.getHeight() + bottomMargin);
    if (content->getWidth() != contentWidth || content->getHeight() != contentHeight)
        content->setSize (contentWidth, contentHeight);

    content->repaint();
}

} // namespace chorusquorvel
