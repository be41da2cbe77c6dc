// What knowing its place on the screen costs an editor embedded in a host's X window, against a
// top-level window: a point converted to screen coordinates, and one mouse move handled by the
// window, in µs per call. Needs an X display (xvfb-run -a); over a remote display every round
// trip to the server is a network round trip, so the embedded figures grow with its latency.

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdio>
#include <functional>

namespace
{
double microsecondsPerCall (int calls, const std::function<void (int)>& call)
{
    for (int i = 0; i < calls / 10; ++i)
        call (i); // warm up
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        call (i);
    return std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count() / calls;
}

void measure (const char* name, juce::Component& component)
{
    auto& peer = *component.getPeer();
    juce::Point<int> sink;

    const auto conversion = microsecondsPerCall (20000, [&] (int i) { sink += component.localPointToGlobal (juce::Point<int> (i & 63, 5)); });

    const auto mouseMove = microsecondsPerCall (5000, [&] (int i)
    {
        peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                               juce::Point<float> (10.0f + (float) (i & 63), 20.0f), juce::ModifierKeys(),
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               juce::Time::currentTimeMillis());
    });

    std::printf ("%-34s localPointToGlobal %9.3f us/call   mouse move %9.3f us/event\n", name, conversion, mouseMove);
    (void) sink;
}

void waitUntilMapped (::Display* display, ::Window window)
{
    for (int i = 0; i < 500; ++i)
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (display, window, &attributes) && attributes.map_state == IsViewable)
            break;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
}
} // namespace

int main()
{
    // Acting as the host: Xvfb has no window manager, so some of the properties JUCE sets name
    // atoms it does not know, and Xlib's default handler would end the process there.
    XSetErrorHandler ([] (::Display*, XErrorEvent*) { return 0; });
    juce::ScopedJuceInitialiser_GUI juce;

    // The host's window, made by a connection of its own as a host process makes it.
    auto* hostDisplay = XOpenDisplay (nullptr);
    if (hostDisplay == nullptr || juce::XWindowSystem::getInstance()->getDisplay() == nullptr)
    {
        std::fprintf (stderr, "EmbeddedWindowBench needs an X display (run it under xvfb-run -a)\n");
        return 1;
    }
    const auto hostWindow = XCreateSimpleWindow (hostDisplay, DefaultRootWindow (hostDisplay), 100, 80, 600, 400, 0, 0, 0);
    const auto frame = XCreateSimpleWindow (hostDisplay, hostWindow, 20, 30, 400, 300, 0, 0, 0);
    XMapWindow (hostDisplay, frame);
    XMapWindow (hostDisplay, hostWindow);
    XSync (hostDisplay, False);

    juce::Component topLevel, embedded;
    topLevel.setBounds (800, 600, 300, 200); // apart from the host's window: neither hides the other
    topLevel.addToDesktop (0);
    topLevel.setVisible (true);
    embedded.setSize (300, 200);
    embedded.addToDesktop (0, reinterpret_cast<void*> (frame));
    embedded.setVisible (true);
    waitUntilMapped (hostDisplay, (::Window) topLevel.getPeer()->getNativeHandle());
    waitUntilMapped (hostDisplay, (::Window) embedded.getPeer()->getNativeHandle());

    measure ("top-level window", topLevel);
    measure ("embedded in a host's window", embedded);

    embedded.removeFromDesktop();
    topLevel.removeFromDesktop();
    XDestroyWindow (hostDisplay, hostWindow);
    XCloseDisplay (hostDisplay);
    return 0;
}
