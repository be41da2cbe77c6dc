#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorveltest
{
/** A host's own top-level window, made through an X connection of its own, as a host process
    makes it beside a plug-in's JUCE: an editor embeds in it by its handle. The same connection
    reads where any window lies on the screen as the X server has it, whichever client made it.
    Linux only; elsewhere it never opens. */
class ForeignXWindow
{
public:
    /** Opens the connection and maps a window of that size at the screen's origin. */
    ForeignXWindow (int width, int height);
    ~ForeignXWindow();

    ForeignXWindow (const ForeignXWindow&) = delete;
    ForeignXWindow& operator= (const ForeignXWindow&) = delete;

    bool isOpen() const { return display != nullptr; }
    unsigned long handle() const { return window; }

    /** Moves the window and waits until the server has done it. */
    void moveTo (int x, int y);

    /** A mapped window of this connection inside another one (0 for the host's window), as a
        host nests the frame it gives a plug-in inside its own windows. */
    unsigned long addChild (unsigned long parent, int x, int y, int width, int height);

    /** Moves any window, this connection's or another's, within its parent, and waits. */
    void move (unsigned long otherWindow, int x, int y);

    /** Gives any window another size, keeping its place, and waits. */
    void resize (unsigned long otherWindow, int width, int height);

    /** Puts any window into another parent at that place, as hosts do with an editor, and waits. */
    void reparent (unsigned long otherWindow, unsigned long newParent, int x, int y);

    /** Has the server tell whoever draws in any window that all of it must be drawn again, as
        it does when a window that covered it goes, and waits. */
    void expose (unsigned long otherWindow);

    /** Destroys a window of this connection, with everything in it, and waits; handle() too, as
        a host closes its own window. */
    void destroy (unsigned long ownWindow);

    /** Puts the mouse pointer at that place on the screen, and waits. JUCE reads an embedded
        window's place again when the pointer enters it: a test of what else tells it keeps the
        pointer away. */
    void putPointerAt (int x, int y);

    /** A window's area in root (screen) coordinates; empty when there is no such window. */
    juce::Rectangle<int> screenBoundsOf (unsigned long otherWindow) const;

    /** True when the window and all its ancestors are mapped. */
    bool isViewable (unsigned long otherWindow) const;

private:
    void* display = nullptr;
    unsigned long window = 0;
};

/** The X window of a component on the desktop; 0 when it has none. */
unsigned long xWindowOf (juce::Component& component);
} // namespace quorveltest
