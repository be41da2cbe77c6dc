#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace chorusquorvel::PanelStyle
{
// The panels that cover the whole window share one look: the manual and the settings paint
// alike, and the manual's and the game's "Close" buttons use the same colours.
inline constexpr juce::uint32 backgroundColour = 0xff1e1e20;
inline constexpr juce::uint32 outlineColour = 0x26ffffff;
inline constexpr juce::uint32 closeButtonColour = 0xff202026;
inline constexpr juce::uint32 closeTextColour = 0xd9ffffff;

inline void paintBackground (juce::Graphics& g, juce::Rectangle<int> bounds)
{
    g.fillAll (juce::Colour (backgroundColour));
    g.setColour (juce::Colour (outlineColour));
    g.drawRect (bounds, 1);
}

inline void styleCloseButton (juce::TextButton& button)
{
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (closeButtonColour));
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (closeTextColour));
}
} // namespace chorusquorvel::PanelStyle
