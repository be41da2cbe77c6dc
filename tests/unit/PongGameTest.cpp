/*
 * Tests the PongGame component by driving it directly. ScriptedGame replaces its pointer-position
 * and serve-direction hooks, readPointerY and nextRandomBool, and advances play by calling
 * timerCallback itself, so no real time passes and every tick is deterministic. open() shows the
 * intro with the timer stopped; space or a click starts a game, which serves from the centre and
 * rests for a countdown before the ball moves. The cases cover construction state, serve
 * velocities that scale with the court and have floors, paddle clamping, return slopes and speed
 * growth, game over at five points, keys, clicks, hiding, closing and reopening, painting, and
 * opening the game by holding the editor's manual button.
 */
#include "editor/ChorusQuorvelEditor.h"
#include "editor/PongGame.h"
#include "engine/ChorusQuorvelProcessor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using chorusquorvel::PongGame;

namespace
{
/** Blending rounds differently from Colour::overlaidWith by a step or so per channel. */
bool coloursClose (juce::Colour a, juce::Colour b)
{
    // Each channel may differ by up to 2 steps out of 255.
    auto near = [] (juce::uint8 x, juce::uint8 y) { return std::abs ((int) x - (int) y) <= 2; };
    return near (a.getRed(), b.getRed()) && near (a.getGreen(), b.getGreen()) && near (a.getBlue(), b.getBlue())
        && near (a.getAlpha(), b.getAlpha());
}

// The only key the game consumes, used to start a game and to re-serve.
const juce::KeyPress space (juce::KeyPress::spaceKey);

/** A game of the given size whose pointer and random generator the test controls. */
struct ScriptedGame
{
    // The default 360 x 649 puts the court centre at (180, 324.5), the position the tests check
    // after a serve.
    explicit ScriptedGame (int width = 360, int height = 649)
    {
        game.setSize (width, height);
        // With no pointer script set, the game reads 0, the top of the court.
        game.readPointerY = [this] { return pointer ? pointer() : 0.0f; };
        // false gives a downward serve, a positive y velocity, as the velocity cases show.
        game.nextRandomBool = [this] { return serveUpwards; };
    }

    /** What the owner does when a hold opens the game. */
    void open()
    {
        game.setVisible (true);
        game.toFront (true);
        game.showIntro = true;
        game.gameOver = false;
        // Stopping the timer leaves the intro waiting for a key or a click.
        game.stopTimer();
        game.repaint();
        game.grabKeyboardFocus();
    }

    void startWithSpace()
    {
        open();
        ASSERT_TRUE (game.keyPressed (space));
    }

    void tick (int count = 1)
    {
        // Calls the callback directly, so a test controls exactly how many steps run.
        for (int i = 0; i < count; ++i)
            game.timerCallback();
    }

    /** Ticks through the rest of the serve pause, up to (not including) the first move. */
    void restThroughServe()
    {
        // Stops while the countdown is 1, so the next tick is the first move. After a fresh serve
        // at 60, that is 59 ticks.
        while (game.isServing() && game.getServeCountdown() > 1)
            tick();
    }

    // The magnitude of the ball's velocity, in pixels per tick.
    float speed() const { return std::hypot (game.getBallVelocity().x, game.getBallVelocity().y); }

    PongGame game;
    std::function<float()> pointer;
    bool serveUpwards = false;
};

juce::MouseEvent makeClick (juce::Component& component)
{
    // A left-button press at (100, 300) on the component, with a click count of 1, which is enough
    // for mouseDown.
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> position (100.0f, 300.0f);
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (source, position, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, position, now, 1, false);
}
} // namespace

TEST (PongGameTest, ConstructionLeavesTheTimerStoppedAndTheCloseButtonReady)
{
    PongGame game;
    EXPECT_FALSE (game.isTimerRunning());
    EXPECT_FALSE (game.showIntro);
    EXPECT_FALSE (game.gameOver);
    EXPECT_TRUE (game.isServing());
    EXPECT_EQ (game.getPlayerScore(), 0);
    EXPECT_EQ (game.getAiScore(), 0);
    EXPECT_TRUE (game.getWantsKeyboardFocus());

    auto* close = dynamic_cast<juce::TextButton*> (game.findChildWithID ("pongCloseButton"));
    ASSERT_NE (close, nullptr);
    EXPECT_TRUE (close->isVisible());
    EXPECT_EQ (close->getButtonText(), "Close");
    // The close button's fill and text colours are expected exactly.
    EXPECT_EQ (close->findColour (juce::TextButton::buttonColourId), juce::Colour (0xff202026));
    EXPECT_EQ (close->findColour (juce::TextButton::textColourOffId), juce::Colour (0xd9ffffff));

    game.setSize (360, 649);
    // 252 is 360 minus the 100-pixel-wide button minus 8.
    EXPECT_EQ (close->getBounds(), juce::Rectangle<int> (252, 8, 100, 26));
}

TEST (PongGameTest, ServeVelocitiesFollowTheSizeWithFloors)
{
    struct Case
    {
        int width, height;
        bool upwards;
        float velX, velY, paddleHalfHeight, aiMaxStep;
    };

    // The numbers follow velX = max(2, 0.0035 w), velY = ±max(1.4, 0.0025 h), paddle half height =
    // 0.16 h and the computer's step = min(26, 0.012 h). For 649 high: 0.0025 x 649 = 1.6225, 0.16
    // x 649 = 103.84 and 0.012 x 649 = 7.788. For 4000 high, 48 is cut to 26.
    const Case cases[] = {
        { 360, 649, false, 2.0f, 1.6225f, 103.84f, 7.788f },   // 0.0035 x 360 = 1.26 is below the floor of 2
        { 360, 649, true, 2.0f, -1.6225f, 103.84f, 7.788f },
        { 900, 1622, false, 3.15f, 4.055f, 259.52f, 19.464f },
        { 270, 487, true, 2.0f, -1.4f, 77.92f, 5.844f },       // both floors
        { 571, 560, false, 2.0f, 1.4f, 89.6f, 6.72f },         // 0.0035 x 571 = 1.9985, 0.0025 x 560 = 1.4: floors
        { 3000, 4000, false, 10.5f, 10.0f, 640.0f, 26.0f },    // the computer's step stops at 26
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height) + (c.upwards ? " up" : " down"));
        ScriptedGame s (c.width, c.height);
        s.serveUpwards = c.upwards;
        s.startWithSpace();

        auto& game = s.game;
        EXPECT_FALSE (game.showIntro);
        EXPECT_TRUE (game.isTimerRunning());
        // The game ticks every 10 ms while running, though the tests call the callback themselves.
        EXPECT_EQ (game.getTimerInterval(), 10);
        EXPECT_TRUE (game.isServing());
        EXPECT_EQ (game.getServeCountdown(), 60);
        EXPECT_EQ (game.getBallPosition(), juce::Point<float> (0.5f * (float) c.width, 0.5f * (float) c.height));
        EXPECT_NEAR (game.getBallVelocity().x, c.velX, 1e-5f);
        EXPECT_NEAR (game.getBallVelocity().y, c.velY, 1e-5f);
        EXPECT_NEAR (game.getPaddleHalfHeight(), c.paddleHalfHeight, 1e-3f);
        EXPECT_EQ (game.getPlayerY(), 0.5f * (float) c.height);
        EXPECT_EQ (game.getAiY(), 0.5f * (float) c.height);

        // The computer's paddle chases a ball far away at its limited speed.
        s.pointer = [&game] { return game.getPlayerY(); };
        s.tick (59);
        // The 59 resting ticks and then the first move, after which the ball is no longer serving.
        s.tick();
        ASSERT_FALSE (game.isServing());
        game.keyPressed (space); // re-serve toward the player; the computer's paddle stays where it is
        const float before = game.getAiY();
        s.tick();
        // The computer's paddle closes 0.6 of the gap to the ball's y per tick, limited to
        // ±aiMaxStep. A 100-pixel gap on a 649-high court gives 60, cut to 7.788.
        const float expected = juce::jlimit (-c.aiMaxStep, c.aiMaxStep, 0.6f * (game.getBallPosition().y - before));
        EXPECT_NEAR (game.getAiY() - before, expected, 1e-3f);
    }
}

TEST (PongGameTest, BallRestsFiftyNineTicksAfterAServeAndMovesOnTheSixtieth)
{
    ScriptedGame s;
    float pointerY = 10.0f;
    s.pointer = [&pointerY] { return pointerY; };
    s.startWithSpace();
    auto& game = s.game;
    const auto centre = game.getBallPosition();

    for (int i = 1; i <= 59; ++i)
    {
        // The pointer moves 5 pixels per tick, from 15 up to 305.
        pointerY = 10.0f + 5.0f * (float) i;
        s.tick();
        EXPECT_EQ (game.getBallPosition(), centre) << i;
        EXPECT_TRUE (game.isServing()) << i;
        EXPECT_EQ (game.getServeCountdown(), 60 - i) << i;
        // The paddles move during the pause: the player's follows the pointer within its bounds.
        EXPECT_EQ (game.getPlayerY(), juce::jmax (pointerY, game.getPaddleHalfHeight())) << i;
    }

    s.tick();
    EXPECT_FALSE (game.isServing());
    // The first move adds the velocity exactly once; at 360 x 649 with a downward serve that is
    // (2, 1.6225).
    EXPECT_EQ (game.getBallPosition(), centre + game.getBallVelocity());
    EXPECT_EQ (game.getBallPosition(), centre + juce::Point<float> (2.0f, 1.6225f));
}

TEST (PongGameTest, PlayerPaddleIsClampedToTheCourt)
{
    ScriptedGame s;
    float pointerY = 0.0f;
    s.pointer = [&pointerY] { return pointerY; };
    s.startWithSpace();
    const float half = s.game.getPaddleHalfHeight();

    // Pairs of pointer y and expected paddle centre: the centre stays at least a half height from
    // both edges, so -500 and 0 give half, and 649 and 5000 give 649 - half.
    const float cases[][2] = { { -500.0f, half }, { 0.0f, half }, { 200.0f, 200.0f }, { 649.0f, 649.0f - half }, { 5000.0f, 649.0f - half } };
    for (const auto& c : cases)
    {
        pointerY = c[0];
        s.tick();
        EXPECT_FLOAT_EQ (s.game.getPlayerY(), c[1]) << c[0];
    }
}

TEST (PongGameTest, ReturnSlopesStayBetweenPointTwoAndPointFiveAndSpeedStopsAtTheCap)
{
    ScriptedGame s;
    auto& game = s.game;

    // Offsets from the paddle's centre, in half heights, that the player aims the ball at in turn:
    // the centre, small offsets that lift to the minimum slope, larger ones, the edge and beyond.
    const float offsets[] = { 0.0f, 0.1f, -0.2f, 0.3f, 0.5f, -0.7f, 1.0f, -1.0f, 1.05f, -0.45f };
    size_t nextOffset = 0;
    float aim = offsets[0];

    s.pointer = [&]
    {
        // Where the ball will be after this tick's move, shifted so it meets the paddle at `aim`.
        const auto ball = game.getBallPosition() + game.getBallVelocity();
        // Places the player's paddle so the ball, after this tick's move, meets it at `aim` half
        // heights from the centre.
        return ball.y - aim * game.getPaddleHalfHeight();
    };
    s.startWithSpace();

    // The speed cap is 0.035 times the width: 12.6 pixels per tick on the 360-wide court.
    const float cap = 0.035f * 360.0f;
    const float serveSpeed = s.speed();
    int returns = 0;
    bool sawMinimumSlope = false, sawMaximumSlope = false, reachedCap = false;

    // Runs until the speed has hit the cap and there have been more than 40 returns, with a tick
    // limit so a stuck rally cannot loop forever.
    for (int t = 0; t < 200000 && ! (reachedCap && returns > 40); ++t)
    {
        const auto before = game.getBallVelocity();
        const float speedBefore = s.speed();
        s.tick();
        ASSERT_EQ (game.getAiScore(), 0) << "the player missed at tick " << t;
        ASSERT_EQ (game.getPlayerScore(), 0) << "the computer missed at tick " << t;

        const auto after = game.getBallVelocity();
        // An unchanged sign of x means no paddle hit this tick; wall bounces and plain moves keep
        // the speed.
        if ((before.x < 0.0f) == (after.x < 0.0f))
        {
            EXPECT_NEAR (s.speed(), speedBefore, 1e-4f);
            continue;
        }

        ++returns;
        const bool byPlayer = after.x > 0.0f;
        const float paddleY = byPlayer ? game.getPlayerY() : game.getAiY();
        const float d = (game.getBallPosition().y - paddleY) / game.getPaddleHalfHeight();
        // The expected slope is half the clamped hit offset, lifted to ±0.2 when smaller. Offset
        // 0.3 gives 0.15, lifted to 0.2; -0.7 gives -0.35; 1.05 is clamped to 1 and gives 0.5. An
        // offset of 0 is not negative, so it lifts to +0.2.
        float expectedSlope = 0.5f * juce::jlimit (-1.0f, 1.0f, d);
        if (std::abs (expectedSlope) < 0.2f)
            expectedSlope = expectedSlope < 0.0f ? -0.2f : 0.2f;

        // Every return multiplies the speed by 1.06 until it reaches the cap.
        const float expectedSpeed = juce::jmin (1.06f * speedBefore, cap);
        EXPECT_NEAR (s.speed(), expectedSpeed, 1e-4f) << "return " << returns;
        EXPECT_LE (s.speed(), cap * (1.0f + 1e-6f));

        // The y velocity over the speed: the sine of the return angle, which must lie between 0.2
        // and 0.5 in size.
        const float slope = after.y / s.speed();
        EXPECT_NEAR (slope, expectedSlope, 1e-5f) << "return " << returns;
        EXPECT_GE (std::abs (slope), 0.2f - 1e-6f);
        EXPECT_LE (std::abs (slope), 0.5f + 1e-6f);
        sawMinimumSlope |= std::abs (std::abs (slope) - 0.2f) < 1e-5f;
        sawMaximumSlope |= std::abs (std::abs (slope) - 0.5f) < 1e-5f;

        if (returns == 5)
            EXPECT_NEAR (s.speed(), serveSpeed * std::pow (1.06f, 5.0f), 1e-3f); // about 1.338 times the serve

        reachedCap |= std::abs (s.speed() - cap) < 1e-5f;

        // Only the player's returns advance to the next aim, so the computer's returns leave the
        // offsets in order.
        if (byPlayer)
            aim = offsets[++nextOffset % std::size (offsets)];
    }

    EXPECT_TRUE (reachedCap);
    EXPECT_TRUE (sawMinimumSlope);
    EXPECT_TRUE (sawMaximumSlope);
    EXPECT_GT (returns, 40);
}

TEST (PongGameTest, FifthPointEndsTheGameAndStopsTheTimer)
{
    ScriptedGame s;
    auto& game = s.game;
    // Keep the player's paddle in the half of the court away from the ball: every serve is lost.
    s.pointer = [&game] { return game.getBallPosition().y > 0.5f * (float) game.getHeight() ? 0.0f : 649.0f; };
    s.startWithSpace();

    int lastAiScore = 0;
    for (int t = 0; t < 100000 && ! game.gameOver; ++t)
    {
        s.tick();
        EXPECT_TRUE (game.isTimerRunning() || game.gameOver);
        if (game.getAiScore() != lastAiScore && ! game.gameOver)
        {
            // The ball is served toward the side that just lost the point.
            EXPECT_EQ (game.getAiScore(), lastAiScore + 1);
            EXPECT_TRUE (game.isServing());
            // After each lost point the serve goes toward the player, at -2, the width floor on
            // this court.
            EXPECT_EQ (game.getBallVelocity().x, -2.0f);
            lastAiScore = game.getAiScore();
        }
    }

    ASSERT_TRUE (game.gameOver);
    EXPECT_EQ (game.getAiScore(), 5);
    EXPECT_EQ (game.getPlayerScore(), 0);
    EXPECT_FALSE (game.isTimerRunning());

    // The result stays: ticks do nothing and a click does not restart it.
    const auto ball = game.getBallPosition();
    // After game over, ticks leave the ball where it is.
    s.tick (10);
    EXPECT_EQ (game.getBallPosition(), ball);
    game.mouseDown (makeClick (game));
    EXPECT_TRUE (game.gameOver);
    EXPECT_FALSE (game.isTimerRunning());

    // Space starts a new game at 0 : 0.
    EXPECT_TRUE (game.keyPressed (space));
    EXPECT_FALSE (game.gameOver);
    EXPECT_EQ (game.getAiScore(), 0);
    EXPECT_EQ (game.getPlayerScore(), 0);
    EXPECT_TRUE (game.isTimerRunning());
    EXPECT_TRUE (game.isServing());
    // A new game serves toward the computer again, since serveUpwards keeps the direction fixed.
    EXPECT_EQ (game.getBallVelocity().x, 2.0f);
}

TEST (PongGameTest, SpaceReservesDuringARallyKeepingTheScores)
{
    ScriptedGame s;
    auto& game = s.game;
    s.pointer = [&game] { return game.getBallPosition().y; };
    s.startWithSpace();
    // 59 resting ticks and the first move, so the ball is in play and moving right.
    s.tick (60);
    ASSERT_FALSE (game.isServing());
    ASSERT_GT (game.getBallVelocity().x, 0.0f);

    // Moving right: re-served toward the player.
    EXPECT_TRUE (game.keyPressed (space));
    EXPECT_TRUE (game.isServing());
    EXPECT_EQ (game.getBallVelocity().x, -2.0f);
    // Re-serving puts the ball back at the court centre.
    EXPECT_EQ (game.getBallPosition(), juce::Point<float> (180.0f, 324.5f));

    // Moving left: re-served toward the computer.
    s.tick (60);
    ASSERT_LT (game.getBallVelocity().x, 0.0f);
    EXPECT_TRUE (game.keyPressed (space));
    EXPECT_EQ (game.getBallVelocity().x, 2.0f);
    EXPECT_EQ (game.getPlayerScore(), 0);
    EXPECT_EQ (game.getAiScore(), 0);
    EXPECT_TRUE (game.isTimerRunning());
}

TEST (PongGameTest, OnlySpaceIsConsumed)
{
    ScriptedGame s;
    s.open();
    for (int keyCode : { (int) 'a', juce::KeyPress::returnKey, juce::KeyPress::escapeKey, juce::KeyPress::upKey })
    {
        // Other keys return false, so they can reach other handlers, and they leave the intro
        // untouched.
        EXPECT_FALSE (s.game.keyPressed (juce::KeyPress (keyCode))) << keyCode;
        EXPECT_TRUE (s.game.showIntro);
        EXPECT_FALSE (s.game.isTimerRunning());
    }
    EXPECT_TRUE (s.game.keyPressed (space));
    // Space is consumed again once play has started, where it re-serves.
    EXPECT_TRUE (s.game.keyPressed (space));
}

TEST (PongGameTest, ClickOnTheIntroStartsAGameAndLaterClicksDoNothing)
{
    ScriptedGame s;
    s.pointer = [] { return 300.0f; };
    s.open();

    s.game.mouseDown (makeClick (s.game));
    EXPECT_FALSE (s.game.showIntro);
    EXPECT_TRUE (s.game.isTimerRunning());
    EXPECT_TRUE (s.game.isServing());

    s.tick (30);
    s.game.mouseDown (makeClick (s.game));
    // 30 ticks have taken the countdown from 60 to 30. A later click leaves it there instead of
    // serving again.
    EXPECT_EQ (s.game.getServeCountdown(), 30); // no restart
}

TEST (PongGameTest, ZeroSizedGameDoesNotAdvance)
{
    ScriptedGame s (0, 0);
    s.startWithSpace();
    s.tick (100);
    // With no court, ticks do not even count down the serve.
    EXPECT_TRUE (s.game.isServing());
    EXPECT_EQ (s.game.getServeCountdown(), 60);
}

TEST (PongGameTest, ClosingStopsTheGameAndReopeningRestartsItCleanly)
{
    ScriptedGame s;
    auto& game = s.game;
    bool closed = false;
    // Stands in for the owner: the close button calls onClose, and hiding the game is what stops
    // its timer.
    game.onClose = [&game, &closed]
    {
        closed = true;
        game.setVisible (false);
    };

    // Lose two points, then close mid-rally.
    s.pointer = [&game] { return game.getBallPosition().y > 324.5f ? 0.0f : 649.0f; };
    s.startWithSpace();
    for (int t = 0; t < 100000 && game.getAiScore() < 2; ++t)
        s.tick();
    ASSERT_EQ (game.getAiScore(), 2);
    // Past the 59-tick serve pause, so the close happens with the ball in play.
    s.tick (70);
    ASSERT_TRUE (game.isTimerRunning());

    auto* close = dynamic_cast<juce::Button*> (game.findChildWithID ("pongCloseButton"));
    ASSERT_NE (close, nullptr);
    close->triggerClick();
    // Button::triggerClick delivers the click through the message loop, so messages are pumped
    // until onClose has run.
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&closed] { return closed; }, 10000));
    EXPECT_FALSE (game.isVisible());
    EXPECT_FALSE (game.isTimerRunning());
    EXPECT_EQ (game.getAiScore(), 2);

    // Opened again: the intro shows with the old scores kept and the timer stopped.
    s.open();
    EXPECT_TRUE (game.showIntro);
    EXPECT_FALSE (game.gameOver);
    EXPECT_FALSE (game.isTimerRunning());
    EXPECT_EQ (game.getAiScore(), 2);

    // A new game starts from nothing, and plays.
    s.pointer = [&game] { return game.getBallPosition().y; };
    EXPECT_TRUE (game.keyPressed (space));
    EXPECT_EQ (game.getAiScore(), 0);
    EXPECT_EQ (game.getPlayerScore(), 0);
    EXPECT_TRUE (game.isTimerRunning());
    EXPECT_TRUE (game.isServing());
    EXPECT_EQ (game.getServeCountdown(), 60);
    EXPECT_EQ (game.getBallPosition(), juce::Point<float> (180.0f, 324.5f));
    EXPECT_EQ (game.getBallVelocity().x, 2.0f);
    // With the paddle tracking the ball, the computer wins no point in 500 ticks.
    s.tick (500);
    EXPECT_EQ (game.getAiScore(), 0);

    // Closing a finished game and reopening it works the same way.
    s.pointer = [&game] { return game.getBallPosition().y > 324.5f ? 0.0f : 649.0f; };
    for (int t = 0; t < 100000 && ! game.gameOver; ++t)
        s.tick();
    ASSERT_TRUE (game.gameOver);
    closed = false;
    close->triggerClick();
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&closed] { return closed; }, 10000));
    s.open();
    EXPECT_TRUE (game.showIntro);
    EXPECT_FALSE (game.gameOver);
    // After a finished game has been closed and reopened, a click on the intro starts a new game
    // from 0 : 0.
    game.mouseDown (makeClick (game));
    EXPECT_EQ (game.getAiScore(), 0);
    EXPECT_TRUE (game.isTimerRunning());
}

TEST (PongGameTest, PaintShowsTheIntroTheCourtAndTheResult)
{
    ScriptedGame s;
    auto& game = s.game;
    s.pointer = [] { return 324.5f; };
    const auto background = juce::Colour (0xff121216);
    const auto foreground = juce::Colour (0xfff2eee6);
    // A snapshot of the whole component, at scale 1, including its children.
    auto snapshot = [&game] { return game.createComponentSnapshot (game.getLocalBounds(), true, 1.0f); };
    auto brightPixelsIn = [] (const juce::Image& image, juce::Rectangle<int> area)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += image.getPixelAt (x, y).getBrightness() > 0.6f ? 1 : 0;
        return count;
    };

    s.open();
    auto intro = snapshot();
    EXPECT_EQ (intro.getPixelAt (180, 5), background);   // no centre line
    EXPECT_EQ (intro.getPixelAt (37, 324), background);  // no paddle
    EXPECT_GT (brightPixelsIn (intro, { 0, 155, 360, 40 }), 50); // "Congratulations!"

    game.keyPressed (space);
    auto court = snapshot();
    // The dashes are translucent white over the background; the blend is compared with a small
    // tolerance.
    EXPECT_TRUE (coloursClose (court.getPixelAt (180, 5), background.overlaidWith (juce::Colour (0x59ffffff))));
    EXPECT_EQ (court.getPixelAt (180, 20), background); // the gap between dashes
    EXPECT_EQ (court.getPixelAt (37, 324), foreground);  // the player's paddle
    EXPECT_EQ (court.getPixelAt (322, 324), foreground); // the computer's paddle
    // The ball, centred at x 180, still covers x 186.
    EXPECT_EQ (court.getPixelAt (186, 324), foreground); // the ball, right of the centre line
    EXPECT_EQ (brightPixelsIn (court, { 0, 155, 360, 40 }), 0);
    EXPECT_GT (brightPixelsIn (court, { 0, 20, 120, 40 }), 20); // the player's score

    s.pointer = [&game] { return game.getBallPosition().y > 324.5f ? 0.0f : 649.0f; };
    for (int t = 0; t < 100000 && ! game.gameOver; ++t)
        s.tick();
    auto result = snapshot();
    // The paddle's spot shows only background once the result screen is up.
    EXPECT_EQ (result.getPixelAt (37, 324), background); // no paddles on the result screen
    EXPECT_GT (brightPixelsIn (result, { 0, 292, 360, 44 }), 50); // "AI WINS"
}

TEST (PongGameTest, HidingMidRallyStopsTheTimerAndKeepsTheFields)
{
    ScriptedGame s;
    s.pointer = [&s] { return s.game.getBallPosition().y; };
    s.startWithSpace();
    // 80 ticks: through the serve pause and into the rally.
    s.tick (80);
    const auto ball = s.game.getBallPosition();

    s.game.setVisible (false);
    EXPECT_FALSE (s.game.isTimerRunning());
    EXPECT_EQ (s.game.getBallPosition(), ball);

    // Showing the game again does not restart the timer; only a new game or serve does.
    s.game.setVisible (true); // becoming visible does not restart it
    EXPECT_FALSE (s.game.isTimerRunning());
}

TEST (PongGameTest, ClosingAndReopeningThroughTheHoldInTheEditor)
{
    chorusquorvel::ChorusQuorvelProcessor processor;
    chorusquorvel::ChorusQuorvelEditor editor (processor);
    auto& game = dynamic_cast<PongGame&> (*editor.findChildWithID ("pongGame"));
    auto& manualButton = dynamic_cast<juce::Button&> (*editor.findChildWithID ("settingsPanel")->findChildWithID ("settingsManualButton"));
    auto& close = dynamic_cast<juce::Button&> (*game.findChildWithID ("pongCloseButton"));

    // Serves go downward, and the pointer keeps the player's paddle away from the ball, so the
    // computer wins every point.
    game.nextRandomBool = [] { return false; };
    game.readPointerY = [&game] { return game.getBallPosition().y > 324.5f ? 0.0f : 649.0f; };

    // Holds the manual button through 300 editor ticks, then releases it and runs one more tick.
    // The tests expect the game to be showing after this.
    auto holdManualButton = [&]
    {
        manualButton.setState (juce::Button::buttonDown);
        for (int i = 0; i < 300; ++i)
            editor.timerCallback();
        manualButton.setState (juce::Button::buttonNormal);
        editor.timerCallback();
    };

    holdManualButton();
    ASSERT_TRUE (game.isVisible());
    // The game covers the whole editor.
    EXPECT_EQ (game.getBounds(), editor.getLocalBounds());
    EXPECT_TRUE (game.showIntro);
    EXPECT_FALSE (game.isTimerRunning());

    // Play until the computer has two points, then close mid-rally.
    ASSERT_TRUE (game.keyPressed (space));
    for (int t = 0; t < 100000 && game.getAiScore() < 2; ++t)
        game.timerCallback();
    ASSERT_EQ (game.getAiScore(), 2);
    for (int t = 0; t < 70; ++t)
        game.timerCallback();
    ASSERT_TRUE (game.isTimerRunning());

    close.triggerClick();
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&game] { return ! game.isVisible(); }, 10000));
    EXPECT_FALSE (game.isTimerRunning());
    EXPECT_EQ (game.getAiScore(), 2);

    // Held again: back on the intro with the old scores, until a new game starts from 0 : 0.
    holdManualButton();
    ASSERT_TRUE (game.isVisible());
    EXPECT_TRUE (game.showIntro);
    EXPECT_FALSE (game.gameOver);
    EXPECT_FALSE (game.isTimerRunning());
    EXPECT_EQ (game.getAiScore(), 2);

    ASSERT_TRUE (game.keyPressed (space));
    EXPECT_EQ (game.getAiScore(), 0);
    EXPECT_EQ (game.getPlayerScore(), 0);
    EXPECT_TRUE (game.isTimerRunning());
    EXPECT_EQ (game.getBallPosition(), juce::Point<float> (180.0f, 324.5f));
    // The 360 x 649 downward serve: (2, 0.0025 x 649).
    EXPECT_EQ (game.getBallVelocity(), juce::Point<float> (2.0f, 1.6225f));

    // A finished game closes and reopens the same way.
    for (int t = 0; t < 100000 && ! game.gameOver; ++t)
        game.timerCallback();
    ASSERT_TRUE (game.gameOver);
    close.triggerClick();
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&game] { return ! game.isVisible(); }, 10000));
    holdManualButton();
    EXPECT_TRUE (game.isVisible());
    EXPECT_TRUE (game.showIntro);
    EXPECT_FALSE (game.gameOver);
    ASSERT_TRUE (game.keyPressed (space));
    EXPECT_EQ (game.getAiScore(), 0);
    EXPECT_TRUE (game.isTimerRunning());
}
