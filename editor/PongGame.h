#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace chorusquorvel
{

/** The hidden mini game: Pong against the computer on a panel as large as the editor window.
    The player's paddle (left) follows the mouse, the computer's (right) chases the ball at a
    limited speed, and the first side to five points wins.

    The owner adds it hidden. To open it, the owner shows it in front, sets showIntro, clears
    gameOver, stops the timer, repaints and gives it the keyboard focus; the game's own Close
    button calls onClose, through which the owner hides it again (which stops the timer). A click
    or Space on the intro screen starts a game; Space on the result screen starts another.

    The 10 ms timer runs only while a game runs. timerCallback() is one game tick and may be
    called directly; readPointerY and nextRandomBool, the game's two inputs from outside, may be
    replaced so that a whole game can be played without a real mouse. */
class PongGame : public juce::Component,
                 public juce::Timer
{
public:
    static constexpr int timerIntervalMs = 10;
    static constexpr int winningScore = 5;
    static constexpr float ballRadius = 8.0f;
    static constexpr float paddleWidth = 6.0f;
    /** The player's paddle spans x 34..40; the computer's mirrors it at the right edge. */
    static constexpr float paddleInset = 34.0f;
    /** Ticks the ball rests at the centre after a serve; it moves on the last of them. */
    static constexpr int serveTicks = 60;

    PongGame();
    ~PongGame() override;

    /** Called when the game's Close button is clicked; set by the owner. */
    std::function<void()> onClose;

private:
    juce::TextButton closeButton;

    float ballX = 0.0f, ballY = 0.0f;
    float ballVelX = 0.0f, ballVelY = 0.0f;
    float paddleHalfHeight = 0.0f;
    float playerY = 0.0f;
    float aiY = 0.0f;
    int playerScore = 0;
    int aiScore = 0;

public:
    // Written directly by the owner when it opens the game on its intro screen.
    bool gameOver = false;
    bool showIntro = false;

private:
    bool serving = true;
    int serveCountdown = 0;

public:
    /** The pointer's vertical position relative to the game, read once per tick to place the
        player's paddle. Defaults to the mouse, also when it is outside the window. */
    std::function<float()> readPointerY;

    /** Decides a serve's vertical direction (true: upwards). Defaults to the framework's
        per-thread random generator. */
    std::function<bool()> nextRandomBool;

    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** One game tick: paddles, serve pause, ball, walls, returns and points. */
    void timerCallback() override;

    juce::Point<float> getBallPosition() const noexcept { return { ballX, ballY }; }
    juce::Point<float> getBallVelocity() const noexcept { return { ballVelX, ballVelY }; }
    float getPaddleHalfHeight() const noexcept { return paddleHalfHeight; }
    float getPlayerY() const noexcept { return playerY; }
    float getAiY() const noexcept { return aiY; }
    int getPlayerScore() const noexcept { return playerScore; }
    int getAiScore() const noexcept { return aiScore; }
    bool isServing() const noexcept { return serving; }
    int getServeCountdown() const noexcept { return serveCountdown; }

private:
    /** Puts the ball at the centre and sends it toward the computer (+1) or the player (-1)
        after the serve pause; the paddles are centred and sized for the current height. */
    void serve (int direction);
    void startNewGame();
    float clampPaddle (float y) const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PongGame)
};

} // namespace chorusquorvel
