// An editor embedded in a host's window knows where it is on the screen without asking the X
// server each time: it is told when any window it sits in moves, and reads its place again then.
#include <gtest/gtest.h>

// JUCE's own X connection, to count the requests made on it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/ForeignXWindow.h"
#include "support/TestSupport.h"

#include <X11/Xproto.h>

#include <set>

#if JUCE_LINUX
namespace
{
unsigned long requestsMadeSoFar()
{
    return XNextRequest (juce::XWindowSystem::getInstance()->getDisplay());
}

/** Everything JUCE works out from a component's place on the screen, many times over. */
void convertManyTimes (juce::Component& component)
{
    auto& peer = *component.getPeer();
    for (int i = 0; i < 100; ++i)
    {
        (void) component.localPointToGlobal (juce::Point<int> (i, i));
        (void) component.getLocalPoint (nullptr, juce::Point<int> (i, i));
        (void) component.getScreenBounds();
        (void) peer.localToGlobal (juce::Point<float> ((float) i, 1.0f));
        (void) peer.globalToLocal (juce::Point<float> ((float) i, 1.0f));
    }
}

void moveTheMouseOver (juce::Component& component, int times)
{
    auto& peer = *component.getPeer();
    for (int i = 0; i < times; ++i)
        peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                               juce::Point<float> (10.0f + (float) (i % 50), 20.0f), juce::ModifierKeys(),
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               juce::Time::currentTimeMillis());
}

class EmbeddedWindowPositionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! quorveltest::hasDisplay())
            GTEST_SKIP() << "needs an X display";
        host = std::make_unique<quorveltest::ForeignXWindow> (600, 500);
        if (! host->isOpen())
            GTEST_SKIP() << "needs an X display of its own connection";
        // The pointer stays where no window of the test goes: entering one would tell it too.
        const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
        host->putPointerAt (screen.getRight() - 1, screen.getBottom() - 1);
        // The frame a host gives a plug-in sits inside the host's own window.
        frame = host->addChild (0, 40, 30, 400, 300);
        editor.setSize (200, 100);
    }

    void TearDown() override
    {
        editor.removeFromDesktop();
        host.reset();
    }

    void embed()
    {
        editor.addToDesktop (0, reinterpret_cast<void*> (frame));
        editor.setVisible (true);
        ASSERT_TRUE (quorveltest::pumpMessagesUntil ([this] { return host->isViewable (editorWindow()); }, 10000));
        quorveltest::pumpMessages (100); // what the server sent about putting it up, handled
    }

    unsigned long editorWindow() { return quorveltest::xWindowOf (editor); }
    juce::Rectangle<int> whereTheServerHasIt() { return host->screenBoundsOf (editorWindow()); }

    bool knowsWhereItIs()
    {
        return quorveltest::pumpMessagesUntil ([this] { return editor.getScreenBounds() == whereTheServerHasIt(); }, 5000);
    }

    std::unique_ptr<quorveltest::ForeignXWindow> host;
    unsigned long frame = 0;
    juce::Component editor;
};

TEST_F (EmbeddedWindowPositionTest, ConvertsPointsWithoutAskingTheServer)
{
    embed();
    ASSERT_EQ (editor.getScreenBounds(), whereTheServerHasIt());

    const auto before = requestsMadeSoFar();
    convertManyTimes (editor);
    EXPECT_EQ (requestsMadeSoFar() - before, 0u);
}

TEST_F (EmbeddedWindowPositionTest, AMouseMoveAsksNoMoreThanOverATopLevelWindow)
{
    // A top-level window's place is the server's to tell it; the mouse moves over one in the
    // same way, so whatever a move asks of the server beyond that is the embedded window's own.
    // The two lie apart, so that neither hides the other from the mouse.
    juce::Component topLevel;
    topLevel.setBounds (700, 600, 200, 100);
    topLevel.addToDesktop (0);
    topLevel.setVisible (true);
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return host->isViewable (quorveltest::xWindowOf (topLevel)); }, 10000));
    embed();

    const auto requestsForMoves = [] (juce::Component& c)
    {
        moveTheMouseOver (c, 5); // the first moves enter the window
        const auto before = requestsMadeSoFar();
        moveTheMouseOver (c, 100);
        return requestsMadeSoFar() - before;
    };
    const auto overTopLevel = requestsForMoves (topLevel);
    EXPECT_EQ (requestsForMoves (editor), overTopLevel);
    topLevel.removeFromDesktop();
}

TEST_F (EmbeddedWindowPositionTest, FollowsEveryWindowItSitsIn)
{
    embed();
    const auto otherFrame = host->addChild (0, 300, 200, 250, 250);
    const struct Step
    {
        const char* what;
        std::function<void()> doIt;
    } steps[] = {
        { "the host's window moved on the screen", [&] { host->moveTo (120, 70); } },
        { "the frame moved inside the host's window", [&] { host->move (frame, 10, 90); } },
        { "the editor moved into another frame", [&] { host->reparent (editorWindow(), otherFrame, 5, 7); } },
        { "the new frame moved", [&] { host->move (otherFrame, 200, 150); } },
        { "the new frame moved into the first one", [&] { host->reparent (otherFrame, frame, 30, 20); } },
        { "the first frame, with both in it, moved", [&] { host->move (frame, 60, 40); } },
        { "the host's window moved again", [&] { host->moveTo (20, 110); } },
    };

    for (const auto& step : steps)
    {
        const auto before = editor.getScreenBounds();
        step.doIt();
        ASSERT_NE (whereTheServerHasIt().getPosition(), before.getPosition()) << step.what;
        EXPECT_TRUE (knowsWhereItIs()) << step.what << ": " << editor.getScreenBounds().toString()
                                       << " against " << whereTheServerHasIt().toString();

        const auto requests = requestsMadeSoFar();
        convertManyTimes (editor);
        EXPECT_EQ (requestsMadeSoFar() - requests, 0u) << step.what;
    }
}

TEST_F (EmbeddedWindowPositionTest, LeavesTheHostsWindowsAsItFoundThem)
{
    // This connection's own selection on a window: the host's is the host's.
    const auto selectedHere = [] (unsigned long window)
    {
        XWindowAttributes attributes {};
        const auto display = juce::XWindowSystem::getInstance()->getDisplay();
        return XGetWindowAttributes (display, window, &attributes) ? attributes.your_event_mask : -1L;
    };
    const auto frameBefore = selectedHere (frame), hostBefore = selectedHere (host->handle());

    embed();
    editor.removeFromDesktop();

    EXPECT_EQ (selectedHere (frame), frameBefore);
    EXPECT_EQ (selectedHere (host->handle()), hostBefore);
}

TEST_F (EmbeddedWindowPositionTest, LeavesItsOwnWindowItSitsInAsItWas)
{
    // An editor embedded in a window of this same process: that window's selection is JUCE's own
    // and must outlive the editor.
    juce::Component outer;
    outer.setBounds (50, 50, 300, 200);
    outer.addToDesktop (0);
    const auto outerWindow = quorveltest::xWindowOf (outer);
    const auto display = juce::XWindowSystem::getInstance()->getDisplay();
    XWindowAttributes before {}, after {};
    ASSERT_TRUE (XGetWindowAttributes (display, outerWindow, &before));

    juce::Component inner;
    inner.setSize (100, 50);
    inner.addToDesktop (0, reinterpret_cast<void*> (outerWindow));
    inner.removeFromDesktop();

    ASSERT_TRUE (XGetWindowAttributes (display, outerWindow, &after));
    EXPECT_EQ (after.your_event_mask, before.your_event_mask);
    outer.removeFromDesktop();
}

/** The requests of JUCE's connection that the server refused, by their major opcode, while it exists. */
struct RefusedRequests
{
    RefusedRequests() { previous = XSetErrorHandler (record); }
    ~RefusedRequests() { XSetErrorHandler (previous); }

    static int record (::Display* display, XErrorEvent* error)
    {
        if (display == juce::XWindowSystem::getInstance()->getDisplay())
            opcodes.insert (error->request_code);
        return 0;
    }

    static inline std::set<int> opcodes;
    XErrorHandler previous = nullptr;
};

TEST_F (EmbeddedWindowPositionTest, OutlivesTheHostsWindowsGoingFirst)
{
    // A host may destroy its windows before it takes the editor out of them, and its X error
    // handler may end the process on the first error. JUCE then takes the icon off its own window,
    // already gone with the host's, and destroys it, as it always has; nothing else is refused.
    embed();
    RefusedRequests::opcodes.clear();
    {
        RefusedRequests refused;
        host->destroy (frame); // the editor's window goes with it
        convertManyTimes (editor);
        editor.removeFromDesktop();
        XSync (juce::XWindowSystem::getInstance()->getDisplay(), False);
    }
    const std::set<int> asEver { X_GetProperty, X_DestroyWindow };
    for (auto opcode : RefusedRequests::opcodes)
        EXPECT_EQ (asEver.count (opcode), 1u) << "request " << opcode << " refused";
}
} // namespace
#endif
