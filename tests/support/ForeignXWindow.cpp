/*
 * Drives X11 windows of its own through Xlib, so tests can move, resize, reparent, expose and
 * destroy windows the way a foreign host does, and read back where any window sits on the screen.
 * Every request is followed by XSync, so the server has handled it before the test looks. Off
 * Linux every member does nothing, and the queries answer empty or false.
 */
#include "support/ForeignXWindow.h"


#include <cstdint>

#if JUCE_LINUX
 #include <X11/Xlib.h>
#endif

namespace quorveltest
{
#if JUCE_LINUX
namespace
{
// The display is held untyped; this casts it back to Xlib's type.
Display* xDisplay (void* d) { return static_cast<Display*> (d); }
}

ForeignXWindow::ForeignXWindow (int width, int height)
{
    // nullptr opens the display that DISPLAY names; when none opens, the constructor returns
    // before storing it or making a window.
    auto* d = XOpenDisplay (nullptr);
    if (d == nullptr)
        return;
    display = d;
    // The window sits at 0,0 on the root window, with a border width of 0 and border and
    // background pixels of 0.
    window = XCreateSimpleWindow (d, DefaultRootWindow (d), 0, 0, (unsigned) width, (unsigned) height, 0, 0, 0);
    XMapWindow (d, window);
    XSync (d, False);
}

ForeignXWindow::~ForeignXWindow()
{
    if (display == nullptr)
        return;
    if (window != 0)
        XDestroyWindow (xDisplay (display), window);
    XCloseDisplay (xDisplay (display));
}

void ForeignXWindow::moveTo (int x, int y)
{
    XMoveWindow (xDisplay (display), window, x, y);
    XSync (xDisplay (display), False);
}

unsigned long ForeignXWindow::addChild (unsigned long parent, int x, int y, int width, int height)
{
    auto* d = xDisplay (display);
    // A parent of 0 means this object's own top-level window.
    const auto child = XCreateSimpleWindow (d, parent != 0 ? parent : window, x, y, (unsigned) width, (unsigned) height, 0, 0, 0);
    XMapWindow (d, child);
    XSync (d, False);
    return child;
}

void ForeignXWindow::move (unsigned long otherWindow, int x, int y)
{
    XMoveWindow (xDisplay (display), otherWindow, x, y);
    XSync (xDisplay (display), False);
}

void ForeignXWindow::resize (unsigned long otherWindow, int width, int height)
{
    XResizeWindow (xDisplay (display), otherWindow, (unsigned) width, (unsigned) height);
    XSync (xDisplay (display), False);
}

void ForeignXWindow::reparent (unsigned long otherWindow, unsigned long newParent, int x, int y)
{
    XReparentWindow (xDisplay (display), otherWindow, newParent, x, y);
    XSync (xDisplay (display), False);
}

void ForeignXWindow::expose (unsigned long otherWindow)
{
    // A width and height of 0 clear the whole window, and True makes the server send Expose events
    // for it.
    XClearArea (xDisplay (display), otherWindow, 0, 0, 0, 0, True);
    XSync (xDisplay (display), False);
}

void ForeignXWindow::destroy (unsigned long ownWindow)
{
    XDestroyWindow (xDisplay (display), ownWindow);
    XSync (xDisplay (display), False);
    // The window is forgotten here so that the destructor does not destroy it a second time.
    if (ownWindow == window)
        window = 0;
}

void ForeignXWindow::putPointerAt (int x, int y)
{
    auto* d = xDisplay (display);
    // With None as the source window, the pointer moves to x and y in root-window coordinates,
    // wherever it was.
    XWarpPointer (d, None, DefaultRootWindow (d), 0, 0, 0, 0, x, y);
    XSync (d, False);
}

juce::Rectangle<int> ForeignXWindow::screenBoundsOf (unsigned long otherWindow) const
{
    ::Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    // XGetGeometry gives a position relative to the parent, so XTranslateCoordinates overwrites x
    // and y with the window's origin on the root window; any failure gives an empty rectangle.
    if (display == nullptr || otherWindow == 0
        || ! XGetGeometry (xDisplay (display), otherWindow, &root, &x, &y, &width, &height, &border, &depth)
        || ! XTranslateCoordinates (xDisplay (display), otherWindow, root, 0, 0, &x, &y, &child))
        return {};
    return { x, y, (int) width, (int) height };
}

bool ForeignXWindow::isViewable (unsigned long otherWindow) const
{
    XWindowAttributes attributes {};
    // IsViewable needs the window and all of its ancestors mapped.
    return display != nullptr && otherWindow != 0
           && XGetWindowAttributes (xDisplay (display), otherWindow, &attributes) && attributes.map_state == IsViewable;
}
#else
ForeignXWindow::ForeignXWindow (int, int) {}
ForeignXWindow::~ForeignXWindow() = default;
void ForeignXWindow::moveTo (int, int) {}
unsigned long ForeignXWindow::addChild (unsigned long, int, int, int, int) { return 0; }
void ForeignXWindow::move (unsigned long, int, int) {}
void ForeignXWindow::resize (unsigned long, int, int) {}
void ForeignXWindow::reparent (unsigned long, unsigned long, int, int) {}
void ForeignXWindow::expose (unsigned long) {}
void ForeignXWindow::destroy (unsigned long) {}
void ForeignXWindow::putPointerAt (int, int) {}
juce::Rectangle<int> ForeignXWindow::screenBoundsOf (unsigned long) const { return {}; }
bool ForeignXWindow::isViewable (unsigned long) const { return false; }
#endif

unsigned long xWindowOf (juce::Component& component)
{
    auto* peer = component.getPeer();
    // A component without a peer gives 0.
    return peer != nullptr ? (unsigned long) reinterpret_cast<std::uintptr_t> (peer->getNativeHandle()) : 0;
}
} // namespace quorveltest
