#include "editor/ChorusQuorvelLookAndFeel.h"

#include <cmath>

namespace chorusquorvel
{

void ChorusQuorvelLookAndFeel::drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool)
{
}

void ChorusQuorvelLookAndFeel::drawButtonText (juce::Graphics&, juce::TextButton&, bool, bool)
{
}

bool ChorusQuorvelLookAndFeel::shouldPopupMenuScaleWithTargetComponent (const juce::PopupMenu::Options&)
{
    return false;
}

void ChorusQuorvelLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                 float sliderPosProportional, float rotaryStartAngle,
                                                 float rotaryEndAngle, juce::Slider&)
{
    const auto cx = (float) width * 0.5f + (float) x;
    const auto cy = (float) height * 0.5f + (float) y;
    const auto radius = (float) juce::jmin (width, height) * 0.5f;
    const auto angle = std::fma (sliderPosProportional, rotaryEndAngle - rotaryStartAngle, rotaryStartAngle);

    // The line starts off-centre and stops inside the knob's rim, like the printed mark on
    // a real knob cap; the floor keeps it visible on the smallest knobs.
    const auto inner = 0.3f * radius;
    const auto outer = 0.58f * radius;
    const auto thickness = juce::jmax (0.07f * radius, 2.2f);

    const auto sinA = std::sin (angle);
    const auto cosA = std::cos (angle);
    const juce::Line<float> pointer (cx + inner * sinA, cy - inner * cosA, cx + outer * sinA, cy - outer * cosA);

    juce::Path path;
    path.addLineSegment (pointer, thickness);
    g.setColour (juce::Colour (pointerColour));
    g.fillPath (path);
}

} // namespace chorusquorvel
