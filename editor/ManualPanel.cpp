#include "editor/ManualPanel.h"

namespace chorusquorvel
{

ManualPanel::ManualPanel() = default;
ManualPanel::~ManualPanel() = default;

void ManualPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1e1e20));
    g.setColour (juce::Colour (0x26ffffff));
    g.drawRect (getLocalBounds().toFloat(), 1.0f);
}

void ManualPanel::resized()
{
}

} // namespace chorusquorvel
