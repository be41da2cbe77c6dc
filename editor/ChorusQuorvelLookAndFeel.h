#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace chorusquorvel
{

/** Draws the controls that sit on the pedal face. The face image already shows the knob
    bodies and the footswitch, so a knob draws only its pointer line and a button draws
    nothing: it stays invisible but still takes clicks and keeps its toggle state. */
class ChorusQuorvelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ChorusQuorvelLookAndFeel() = default;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    bool shouldPopupMenuScaleWithTargetComponent (const juce::PopupMenu::Options&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    /** The knob pointer's colour: the cream of the knob markings on the face. */
    static constexpr juce::uint32 pointerColour = 0xfff2eee6;
};

} // namespace chorusquorvel
