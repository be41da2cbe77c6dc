// An editor embedded in a host's window knows where it is on the screen without asking the X
// server each time: it is told when any window it sits in moves, and reads its place again then.
// What it asks the server about the host's windows, which the host may destroy at any moment,
// sends no error to the host's X error handler, and that handler still gets the host's own.
#include <gtest/gtest.h>

// JUCE's own X connection, to count the requests made on it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/ForeignXWindow.h"
#include "support/TestSupport.h"

#include <X11/Xproto.h>

#include <set>
#include <string>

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

/** A component that counts the times it has been drawn. */
struct Drawn : juce::Component
{
    void paint (juce::Graphics&) override { ++drawn; }
    int drawn = 0;
};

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
    Drawn editor;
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

/** A host's X error handler: it takes the errors of JUCE's connection, as every error of the
    process reaches the one handler Xlib has, and records the requests the server refused, by
    their major opcode, while it exists. */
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

    static std::string listed()
    {
        std::string list;
        for (auto opcode : opcodes)
            list += " " + std::to_string (opcode);
        return list;
    }

    static inline std::multiset<int> opcodes;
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

/** Tells when JUCE has handled every event the server had sent it: a component embedded in a
    window of another host is told to draw itself again, and it does so only once JUCE has
    handled all that came before (the server sends a connection its events in order). */
class EverythingSentIsHandled
{
public:
    EverythingSentIsHandled()
    {
        otherHost.moveTo (900, 700); // apart from every window of the test, which never covers it
        component.setSize (50, 40);
        component.addToDesktop (0, reinterpret_cast<void*> (otherHost.handle()));
        component.setVisible (true);
    }

    ~EverythingSentIsHandled() { component.removeFromDesktop(); }

    bool waitFor()
    {
        const auto drawnBefore = component.drawn;
        otherHost.expose (quorveltest::xWindowOf (component));
        return quorveltest::pumpMessagesUntil ([&] { return component.drawn > drawnBefore; }, 10000);
    }

private:
    quorveltest::ForeignXWindow otherHost { 100, 100 };
    Drawn component;
};

TEST_F (EmbeddedWindowPositionTest, NoErrorReachesTheHostWhenItsWindowChangesAndGoesBeforeTheEditorHears)
{
    // A host may move or resize its window and then destroy it, with the editor's window inside,
    // before JUCE has handled the events of either. The window the editor sits in is gone by the
    // time JUCE reads of the change, and a host's X error handler may end the process on the
    // first error of any connection: none may reach it while JUCE handles what it was sent.
    const struct Row
    {
        const char* what;
        std::function<void (quorveltest::ForeignXWindow&, unsigned long frame)> change;
        bool destroysTheHostsWindow;
    } rows[] = {
        { "the host's window moved, then destroyed", [] (auto& h, auto) { h.moveTo (120, 70); }, true },
        { "the host's window moved, then the frame destroyed", [] (auto& h, auto) { h.moveTo (60, 90); }, false },
        { "the frame moved, then the host's window destroyed", [] (auto& h, auto f) { h.move (f, 10, 90); }, true },
        { "the frame resized, then destroyed", [] (auto& h, auto f) { h.resize (f, 350, 250); }, false },
    };

    EverythingSentIsHandled everythingSentIsHandled;
    for (const auto& row : rows)
    {
        if (host == nullptr)
        {
            host = std::make_unique<quorveltest::ForeignXWindow> (600, 500);
            frame = host->addChild (0, 40, 30, 400, 300);
        }
        embed();
        // Nothing of the editor's own is left to draw or to handle, so that what JUCE does after
        // is what it does for the host's changes. A drawing waits for the server's word that the
        // last one is done: the rounds go on until one in which the editor drew nothing.
        for (int drawn = -1; drawn != editor.drawn;)
        {
            drawn = editor.drawn;
            XSync (juce::XWindowSystem::getInstance()->getDisplay(), False);
            ASSERT_TRUE (everythingSentIsHandled.waitFor());
            editor.getPeer()->performAnyPendingRepaintsNow();
        }

        RefusedRequests::opcodes.clear();
        {
            RefusedRequests hostsHandler;
            row.change (*host, frame);
            host->destroy (row.destroysTheHostsWindow ? host->handle() : frame); // the editor's window goes with it
            ASSERT_TRUE (everythingSentIsHandled.waitFor()) << row.what;
        }
        EXPECT_EQ (RefusedRequests::opcodes.size(), 0u) << row.what << ": requests refused, by opcode:" << RefusedRequests::listed();

        editor.removeFromDesktop();
        host.reset();
    }
}

TEST_F (EmbeddedWindowPositionTest, AMenuOverTheEditorGoesWhenAWindowItSitsInChanges)
{
    // As a menu goes when the window it was opened from is moved: a move or a resize of any
    // window of the host's that the editor sits in takes it away, and nothing else does.
    const struct Row
    {
        const char* what;
        std::function<void (quorveltest::ForeignXWindow&, unsigned long frame)> change;
        bool menuStays;
    } rows[] = {
        { "nothing changed", [] (auto&, auto) {}, true },
        { "the host's window moved", [] (auto& h, auto) { h.moveTo (120, 70); }, false },
        { "the frame moved", [] (auto& h, auto f) { h.move (f, 10, 90); }, false },
        { "the frame resized", [] (auto& h, auto f) { h.resize (f, 350, 250); }, false },
    };
    const auto menuIsOpen = [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; };

    EverythingSentIsHandled everythingSentIsHandled;
    embed();
    for (const auto& row : rows)
    {
        juce::PopupMenu menu;
        menu.addItem (1, "One");
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&editor));
        ASSERT_TRUE (everythingSentIsHandled.waitFor());
        ASSERT_TRUE (menuIsOpen()) << row.what << ": the menu did not open";

        row.change (*host, frame);
        ASSERT_TRUE (everythingSentIsHandled.waitFor());
        EXPECT_EQ (menuIsOpen(), row.menuStays) << row.what;

        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return ! menuIsOpen(); }, 10000));
    }
}

/** The host's own X connection, beside JUCE's, and the X error handler the host set: it counts
    the errors of the host's own requests, as every error of the process reaches the one handler
    Xlib has. */
class HostConnection
{
public:
    HostConnection()
    {
        connection = XOpenDisplay (nullptr);
        previous = XSetErrorHandler (record);
    }

    ~HostConnection()
    {
        XSetErrorHandler (previous);
        if (connection != nullptr)
            XCloseDisplay (connection);
    }

    bool isOpen() const { return connection != nullptr; }

    /** Makes a request the server refuses (it names a window that has gone), waits for the
        answer, and says whether the error reached the host's handler. */
    bool refusedRequestReachesTheHandler()
    {
        const auto before = errors;
        const auto window = XCreateSimpleWindow (connection, DefaultRootWindow (connection), 0, 0, 10, 10, 0, 0, 0);
        XDestroyWindow (connection, window);
        XMapWindow (connection, window);
        XSync (connection, False);
        return errors == before + 1;
    }

    static int record (::Display* display, XErrorEvent*)
    {
        if (display == connection)
            ++errors;
        return 0;
    }

private:
    static inline ::Display* connection = nullptr;
    static inline int errors = 0;
    XErrorHandler previous = nullptr;
};

/** Another module of the host's process (another plug-in, a toolkit) that sets an X error handler
    of its own for a while, as JUCE does: it keeps the one it found, passes errors on to it, and
    puts it back when it is done. */
struct AnotherModule
{
    static int handle (::Display* display, XErrorEvent* error) { return found (display, error); }
    static inline XErrorHandler found = nullptr;

    /** Run by Xlib after every request of JUCE's connection: the first time that JUCE's own
        handler is set (JUCE is asking the server about a host's windows), this module sets its. */
    static int setsItsHandlerWhileJucesIs (::Display*)
    {
        if (found != nullptr)
            return 0;
        const auto current = XSetErrorHandler (handle);
        if (current == HostConnection::record)
            XSetErrorHandler (current); // JUCE's is not set now
        else
            found = current;
        return 0;
    }
};

TEST_F (EmbeddedWindowPositionTest, TheHostsOwnErrorsReachItsHandlerWhenAnotherModuleSetsOneOverJuces)
{
    // X error handlers are the process's, and other modules of a host set theirs too, each putting
    // back what it found. One that sets its own while JUCE's is set, and puts JUCE's back after
    // JUCE has put back the host's, leaves JUCE's handler in place. The host's own errors then go
    // through JUCE's handler, and must still reach the host's: at once, and after JUCE has set its
    // handler and put back what it found once more.
    HostConnection hostConnection;
    if (! hostConnection.isOpen())
        GTEST_SKIP() << "needs an X display of its own connection";
    ASSERT_TRUE (hostConnection.refusedRequestReachesTheHandler()) << "not the case this test is for";

    AnotherModule::found = nullptr;
    const auto jucesConnection = juce::XWindowSystem::getInstance()->getDisplay();
    const auto previousAfterFunction = XSetAfterFunction (jucesConnection, AnotherModule::setsItsHandlerWhileJucesIs);
    embed();
    XSetAfterFunction (jucesConnection, previousAfterFunction);
    ASSERT_NE (AnotherModule::found, nullptr) << "JUCE set no handler of its own while it embedded the editor";

    XSetErrorHandler (AnotherModule::found); // the other module is done
    EXPECT_TRUE (hostConnection.refusedRequestReachesTheHandler()) << "JUCE's handler, put back by another module, swallowed it";

    editor.removeFromDesktop(); // JUCE sets its handler, and puts back what it found, again
    EXPECT_TRUE (hostConnection.refusedRequestReachesTheHandler()) << "after JUCE had set its handler again";
}
} // namespace
#endif
