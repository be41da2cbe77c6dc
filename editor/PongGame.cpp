#include "editor/PongGame.h"

namespace chorusquorvel
{

PongGame::PongGame()
{
    setWantsKeyboardFocus (true);
}

PongGame::~PongGame() = default;

void PongGame::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void PongGame::resized()
{
}

void PongGame::timerCallback()
{
    stopTimer();
}

} // namespace chorusquorvel
