/*
 * Runs Pong against the computer on a 10 ms timer. startNewGame() clears the scores and flags,
 * serves and starts the timer. Each timerCallback() tick moves both paddles, counts down the serve
 * pause, then moves the ball, bounces it off the top and bottom, returns it off the paddle it is
 * heading for and scores when it leaves a side, repainting every tick. paint() reads the same
 * state to draw the intro, the field or the result. serve() scales speeds and paddles to the
 * current size, so the component must be laid out before a game starts.
 */
#include "editor/PanelStyle.h"
#include "editor/PongGame.h"

#include <cmath>

namespace chorusquorvel
{

namespace
{
const juce::Colour backgroundColour { 0xff121216 };
const juce::Colour foregroundColour { 0xfff2eee6 };
const juce::Colour instructionsColour { 0xbfffffff };
const juce::Colour centreLineColour { 0x59ffffff };
const juce::Colour resultNoteColour { 0xb2ffffff };

// Serve speeds are a fraction of the game's size with a floor, so a small window still plays.
constexpr float serveSpeedXFraction = 0.0035f;
// A floor applies on small windows: at width 400, 0.0035 × 400 = 1.4 falls below 2, so the ball
// moves 2 px per tick; at width 800 it moves 2.8.
constexpr float serveSpeedXFloor = 2.0f;
constexpr float serveSpeedYFraction = 0.0025f;
constexpr float serveSpeedYFloor = 1.4f;
constexpr float paddleHalfHeightFraction = 0.16f;

// The computer closes 60 % of its distance to the ball per tick, but no faster than this, so
// a steep return late in a rally can still beat it.
constexpr float aiFollow = 0.6f;
// At height 300 the computer moves at most 0.012 × 300 = 3.6 px per tick; the 26 px ceiling binds
// only from about height 2167 up.
constexpr float aiMaxStepFraction = 0.012f;
constexpr float aiMaxStepCeiling = 26.0f;

// Each return is 6 % faster, up to 3.5 % of the width per tick; its slope (the sine of its
// angle) grows with the distance from the paddle's centre, between 0.2 and 0.5.
constexpr float returnSpeedUp = 1.06f;
constexpr float maxSpeedFraction = 0.035f;
constexpr float minReturnSlope = 0.2f;
constexpr float maxReturnSlope = 0.5f;

// A ball counts as reaching a paddle within this distance of the paddle's inner face.
constexpr float hitReach = 22.0f;
// Equals paddleInset plus paddleWidth (34 + 6), so it is the x of the player's inner face; the
// computer's paddle is drawn from w - 40, so its inner face mirrors this.
constexpr float paddleFace = 40.0f;

// The key code of the space character.
constexpr int spaceKeyCode = 32;
} // namespace

PongGame::PongGame()
{
    // Read once per tick; the default uses the mouse position relative to this component.
    readPointerY = [this] { return (float) getMouseXYRelative().y; };
    nextRandomBool = [] { return juce::Random::getSystemRandom().nextBool(); };

    // Needed so that Space reaches keyPressed() once the owner gives the game focus.
    setWantsKeyboardFocus (true);

    closeButton.setButtonText ("Close");
    closeButton.setComponentID ("pongCloseButton");
    PanelStyle::styleCloseButton (closeButton);
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);
}

PongGame::~PongGame() = default;

void PongGame::serve (int direction)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    ballX = 0.5f * w;
    ballY = 0.5f * h;

    // The larger of the scaled speed and its floor: at height 300, 0.0025 × 300 = 0.75, so the y
    // speed is 1.4.
    const float speedX = serveSpeedXFraction * w > serveSpeedXFloor ? serveSpeedXFraction * w : serveSpeedXFloor;
    const float speedY = serveSpeedYFraction * h > serveSpeedYFloor ? serveSpeedYFraction * h : serveSpeedYFloor;
    ballVelX = (float) direction * speedX;
    // With no generator set, every serve goes downwards (positive y).
    ballVelY = (nextRandomBool != nullptr && nextRandomBool()) ? -speedY : speedY;

    // Paddle size follows the height only at a serve: at height 300 each paddle is 96 px tall, and
    // a later resize keeps the old size until the next serve.
    paddleHalfHeight = paddleHalfHeightFraction * h;
    playerY = aiY = 0.5f * h;

    serving = true;
    // The countdown is decremented before it is tested, so the ball waits 59 ticks and moves on
    // the 60th, about 0.6 s.
    serveCountdown = serveTicks;
}

void PongGame::startNewGame()
{
    // Both flags are cleared before the timer starts, so the first tick plays instead of returning
    // early.
    gameOver = false;
    showIntro = false;
    playerScore = 0;
    aiScore = 0;
    serve (+1);
    startTimer (timerIntervalMs);
}

float PongGame::clampPaddle (float y) const noexcept
{
    // Lower bound first: should a resize leave the bounds crossed, the paddle stays at the top.
    const float top = paddleHalfHeight;
    const float bottom = (float) getHeight() - paddleHalfHeight;
    if (y < top)
        return top;
    if (y > bottom)
        return bottom;
    return y;
}

void PongGame::mouseDown (const juce::MouseEvent&)
{
    // No repaint: the intro stays up through the serve pause and the first moving tick
    // replaces it. A click never restarts a finished game, so a stray click can't skip the result.
    if (showIntro)
        startNewGame();
}

bool PongGame::keyPressed (const juce::KeyPress& key)
{
    // Any other key returns false, so it is passed on to the parent components.
    if (key.getKeyCode() != spaceKeyCode)
        return false;

    if (showIntro || gameOver)
    {
        startNewGame();
    }
    else
    {
        // A stuck rally can be re-served; the ball goes away from where it was heading.
        serve (ballVelX < 0.0f ? +1 : -1);
    }

    // Needed because the intro or result screen would otherwise stay drawn until the next timer
    // tick.
    repaint();
    return true;
}

void PongGame::visibilityChanged()
{
    // When the owner hides the game through onClose, this ends the ticks; showing it again does
    // not restart the timer.
    if (! isVisible())
        stopTimer();
}

void PongGame::timerCallback()
{
    // The timer is already stopped at game over; this covers direct calls.
    if (gameOver)
        return;

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // A zero-sized component has no field to play in, so the tick does nothing.
    if (w <= 0.0f || h <= 0.0f)
        return;

    // The paddles move during the serve pause too, so both can line up before the ball leaves.
    if (readPointerY != nullptr)
        playerY = clampPaddle (readPointerY());

    const float maxStep = juce::jmin (aiMaxStepFraction * h, aiMaxStepCeiling);
    // The step is 60 % of the gap, capped: at height 300 with the ball 100 px below, 60 px is cut
    // to 3.6.
    aiY += juce::jlimit (-maxStep, maxStep, aiFollow * (ballY - aiY));
    aiY = clampPaddle (aiY);

    if (serving)
    {
        if (--serveCountdown > 0)
            return;
        serving = false;
    }

    ballX += ballVelX;
    ballY += ballVelY;

    if (ballY - ballRadius < 0.0f)
    {
        // The ball is put back inside and its sign forced rather than flipped, so a ball past the
        // wall cannot reverse again on the next tick.
        ballY = ballRadius;
        ballVelY = std::abs (ballVelY);
    }
    else if (ballY + ballRadius > h)
    {
        ballY = h - ballRadius;
        ballVelY = -std::abs (ballVelY);
    }

    const bool movingLeft = ballVelX < 0.0f;
    // Only the paddle the ball is heading for is tested; a return reverses ballVelX, so the same
    // paddle is not hit again on the next tick.
    const float paddleY = movingLeft ? playerY : aiY;
    const float faceX = movingLeft ? paddleFace : w - paddleFace;
    if (std::abs (ballX - faceX) < hitReach && std::abs (ballY - paddleY) < paddleHalfHeight + ballRadius)
    {
        // Worked example: half height 48, ball 24 px below centre gives d = 0.5 and s = 0.25; a
        // centred ball gives s = 0, raised to +0.2; beyond the paddle's end d is clamped and s is
        // ±0.5.
        const float d = (ballY - paddleY) / juce::jmax (paddleHalfHeight, 1.0f);
        float s = maxReturnSlope * juce::jlimit (-1.0f, 1.0f, d);
        if (std::abs (s) < minReturnSlope)
            s = s < 0.0f ? -minReturnSlope : minReturnSlope;

        // The cosine that matches s, so the new velocity keeps the length speed.
        const float c = std::sqrt (juce::jmax (1.0f - s * s, 0.0f));
        // From a serve at (2, 1.4) the length 2.44 grows to 2.59; the cap at width 800 is 28 px
        // per tick.
        const float speed = juce::jmin (returnSpeedUp * std::hypot (ballVelX, ballVelY), maxSpeedFraction * w);
        ballVelY = s * speed;
        ballVelX = movingLeft ? c * speed : -c * speed;
    }

    if (ballX - ballRadius < 0.0f)
    {
        ++aiScore;
        // The timer stops at five points, so the result screen stays still until Space starts a
        // new game.
        if (playerScore >= winningScore || aiScore >= winningScore)
        {
            gameOver = true;
            stopTimer();
        }
        else
        {
            // The next serve goes toward the player who conceded.
            serve (-1);
        }
    }
    else if (ballX + ballRadius > w)
    {
        ++playerScore;
        if (playerScore >= winningScore || aiScore >= winningScore)
        {
            gameOver = true;
            stopTimer();
        }
        else
        {
            serve (+1);
        }
    }

    repaint();
}

void PongGame::resized()
{
    // A fixed 100 × 26 button, inset 8 px from the top right corner.
    closeButton.setBounds (getWidth() - 108, 8, 100, 26);
}

void PongGame::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.fillAll (backgroundColour);

    if (showIntro)
    {
        const float top = 0.24f * h;

        g.setColour (foregroundColour);
        g.setFont (juce::Font (32.0f, juce::Font::bold));
        g.drawText ("Congratulations!", juce::Rectangle<float> (0.0f, top, w, 40.0f), juce::Justification::centred, true);

        g.setFont (juce::Font (18.0f, juce::Font::plain));
        g.drawText ("You found the hidden mini game: Pong", juce::Rectangle<float> (0.0f, top + 44.0f, w, 26.0f),
                    juce::Justification::centred, true);

        // The score target is taken from winningScore, so the text follows that constant.
        const juce::String instructions = "Move your mouse up and down to move your paddle.\n"
                                          "Return the ball. Miss it and the AI scores.\n"
                                          "First to "
                                          + juce::String (winningScore)
                                          + " points wins.\n"
                                            "Space re-serves.";
        g.setColour (instructionsColour);
        g.setFont (juce::Font (15.0f, juce::Font::plain));
        g.drawFittedText (instructions, 0, (int) (top + 90.0f), (int) w, 100, juce::Justification::centredTop, 5, 0.0f);

        g.setColour (foregroundColour);
        g.setFont (juce::Font (16.0f, juce::Font::bold));
        g.drawText ("Press Space or click to play", juce::Rectangle<float> (0.0f, top + 205.0f, w, 26.0f),
                    juce::Justification::centred, true);
        return;
    }

    if (h > 0.0f)
    {
        g.setColour (centreLineColour);
        // Dashes 14 px long every 26 px down the middle.
        for (float y = 0.0f; y < h; y += 26.0f)
            g.fillRect (juce::Rectangle<float> (0.5f * w - 2.0f, y, 4.0f, 14.0f));
    }

    g.setColour (foregroundColour);
    g.setFont (juce::Font (28.0f, juce::Font::bold));
    // The scores sit either side of the centre line, each kept 60 px from it.
    g.drawText (juce::String (playerScore), juce::Rectangle<float> (0.0f, 20.0f, 0.5f * w - 60.0f, 40.0f),
                juce::Justification::centredRight, false);
    g.drawText (juce::String (aiScore), juce::Rectangle<float> (0.5f * w + 60.0f, 20.0f, 0.5f * w - 60.0f, 40.0f),
                juce::Justification::centredLeft, false);

    if (gameOver)
    {
        const float top = 0.45f * h;
        g.setFont (juce::Font (34.0f, juce::Font::bold));
        g.drawText (playerScore < aiScore ? "AI WINS" : "YOU WIN", juce::Rectangle<float> (0.0f, top, w, 44.0f),
                    juce::Justification::centred, true);

        g.setColour (resultNoteColour);
        g.setFont (juce::Font (14.0f, juce::Font::plain));
        g.drawText ("You found the hidden game", juce::Rectangle<float> (0.0f, top + 48.0f, w, 22.0f),
                    juce::Justification::centred, true);
        g.drawText ("Press Space to play again", juce::Rectangle<float> (0.0f, top + 72.0f, w, 22.0f),
                    juce::Justification::centred, true);
        return;
    }

    // Each paddle sits 34 px from its own edge.
    g.fillRect (juce::Rectangle<float> (paddleInset, playerY - paddleHalfHeight, paddleWidth, 2.0f * paddleHalfHeight));
    g.fillRect (juce::Rectangle<float> (w - paddleFace, aiY - paddleHalfHeight, paddleWidth, 2.0f * paddleHalfHeight));
    g.fillEllipse (ballX - ballRadius, ballY - ballRadius, 2.0f * ballRadius, 2.0f * ballRadius);
}

} // namespace chorusquorvel
