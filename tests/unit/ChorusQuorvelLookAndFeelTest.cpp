/*
 * Tests for the knob, button and popup-menu drawing of the look-and-feel. Each knob test renders a
 * rotary slider into a transparent image and reads single pixels by polar position from the image
 * centre to check where the pointer lies, how thick it is and where its centre is. Button tests
 * snapshot a real button in every state, and any visible pixel fails them.
 */
#include "editor/ChorusQuorvelLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>

using chorusquorvel::ChorusQuorvelLookAndFeel;

namespace
{
// Positions map linearly from 216° (1.2π) to 504° (2.8π), so 0.5 lands at 360°, which is 12
// o'clock, and 0.25 lands at 288°. The case table below uses these angles.
constexpr float startAngle = 1.2f * juce::MathConstants<float>::pi;
constexpr float endAngle = 2.8f * juce::MathConstants<float>::pi;

// The image starts fully transparent, so any pixel the knob leaves untouched reads alpha 0.
juce::Image drawKnob (ChorusQuorvelLookAndFeel& lookAndFeel, int width, int height, float position)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    juce::Slider slider;
    lookAndFeel.drawRotarySlider (g, 0, 0, width, height, position, startAngle, endAngle, slider);
    return image;
}

// The pixel at a distance from the knob's centre, along an angle clockwise from 12 o'clock.
juce::Colour pixelAlong (const juce::Image& image, float degrees, float distance)
{
    const auto radians = juce::degreesToRadians (degrees);
    // Sine gives x and minus cosine gives y because screen y grows downward. This makes angles run
    // clockwise from the top.
    const auto x = image.getWidth() * 0.5f + distance * std::sin (radians);
    const auto y = image.getHeight() * 0.5f - distance * std::cos (radians);
    // Flooring picks the pixel that contains the point.
    return image.getPixelAt ((int) std::floor (x), (int) std::floor (y));
}

int countDrawnPixels (const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    return count;
}
} // namespace

TEST (ChorusQuorvelLookAndFeel, KnobDrawsOnlyItsPointerAlongTheAngle)
{
    ChorusQuorvelLookAndFeel lookAndFeel;
    const struct
    {
        float position, degrees;
    } cases[] = { { 0.0f, 216.0f }, { 0.25f, 288.0f }, { 0.5f, 0.0f }, { 1.0f, 144.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.position);
        const auto image = drawKnob (lookAndFeel, 105, 105, c.position);
        // Half the 105-pixel side. 0.44r is 23.1 pixels out, inside the pointer band. 0.1r (5.25)
        // and 0.7r (36.75) fall outside it.
        const auto r = 52.5f;

        // Solid cream between the inner and outer radius (15.75 to 30.45 pixels out) ...
        EXPECT_EQ (pixelAlong (image, c.degrees, 0.44f * r).getARGB(), ChorusQuorvelLookAndFeel::pointerColour);
        // ... nothing at the centre, beyond the end, or on the other side.
        EXPECT_EQ (pixelAlong (image, c.degrees, 0.1f * r).getAlpha(), 0);
        EXPECT_EQ (pixelAlong (image, c.degrees, 0.7f * r).getAlpha(), 0);
        EXPECT_EQ (pixelAlong (image, c.degrees + 180.0f, 0.44f * r).getAlpha(), 0);
    }
}

TEST (ChorusQuorvelLookAndFeel, PointerThicknessFollowsTheRadiusWithAFloor)
{
    ChorusQuorvelLookAndFeel lookAndFeel;

    // Pointer straight up: a vertical bar whose width is its thickness.
    const struct
    {
        int side;
        float thickness;
    } cases[] = { { 105, 3.675f }, { 200, 7.0f }, { 40, 2.2f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.side);
        const auto image = drawKnob (lookAndFeel, c.side, c.side, 0.5f);
        // This is the row 0.44 of the radius above the centre, for example (int)(52.5 − 23.1) = 29
        // for side 105. Summing fractional alpha counts antialiased edges partially, so the total
        // approximates the bar's width.
        const auto row = (int) (c.side * 0.5f - 0.44f * c.side * 0.5f);
        float coverage = 0.0f;
        for (int x = 0; x < c.side; ++x)
            coverage += image.getPixelAt (x, row).getFloatAlpha();
        // Thickness is 0.07 of the radius: 3.675 for r 52.5 and 7.0 for r 100. For side 40 it
        // would be 1.4, but the floor raises it to 2.2.
        EXPECT_NEAR (coverage, c.thickness, 0.15f);
    }
}

TEST (ChorusQuorvelLookAndFeel, NonSquareKnobUsesTheSmallerSideAndItsOwnCentre)
{
    ChorusQuorvelLookAndFeel lookAndFeel;
    const auto image = drawKnob (lookAndFeel, 200, 100, 0.5f);

    // r = 50 around (100, 50): the line runs from y 35 up to y 21.
    EXPECT_EQ (image.getPixelAt (100, 28).getARGB(), ChorusQuorvelLookAndFeel::pointerColour);
    EXPECT_EQ (image.getPixelAt (100, 15).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (100, 40).getAlpha(), 0);
}

TEST (ChorusQuorvelLookAndFeel, ButtonsDrawNothingInAnyState)
{
    ChorusQuorvelLookAndFeel lookAndFeel;
    juce::TextButton button ("Footswitch");
    button.setLookAndFeel (&lookAndFeel);
    button.setSize (100, 100);
    button.setClickingTogglesState (true);

    for (auto toggled : { false, true })
    {
        button.setToggleState (toggled, juce::dontSendNotification);
        for (auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
        {
            button.setState (state);
            // The snapshot includes child components. Any non-zero alpha is counted, so even faint
            // edges fail.
            const auto image = button.createComponentSnapshot (button.getLocalBounds(), true, 1.0f);
            EXPECT_EQ (countDrawnPixels (image), 0) << toggled << " " << (int) state;
        }
    }
    // This detaches the look-and-feel so the button no longer points at it when both leave scope.
    button.setLookAndFeel (nullptr);
}

TEST (ChorusQuorvelLookAndFeel, PopupMenusDoNotScaleWithTheirTarget)
{
    ChorusQuorvelLookAndFeel lookAndFeel;
    EXPECT_FALSE (lookAndFeel.shouldPopupMenuScaleWithTargetComponent (juce::PopupMenu::Options()));
}
