#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace chorusquorvel
{

/** The hidden mini game, a panel as large as the editor window. The editor opens it on the
    intro screen after a long hold of the settings panel's "?" button and hides it through
    onClose. Placeholder with the interface the editor uses; the game replaces it. */
class PongGame : public juce::Component,
                 public juce::Timer
{
public:
    PongGame();
    ~PongGame() override;

    /** Called when the game's Close button is clicked; set by the owner. */
    std::function<void()> onClose;

    // Written directly by the editor when it opens the game on its intro screen.
    bool gameOver = false;
    bool showIntro = false;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PongGame)
};

} // namespace chorusquorvel
