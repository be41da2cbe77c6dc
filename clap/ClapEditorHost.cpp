/*
 * Wraps the processor's JUCE editor for a CLAP host's gui calls. create() gets the editor from the
 * processor and listens to it, and setParent() embeds it in the host's X11 window. Size queries
 * and requests go through the editor's own constrainer. A host resize sets resizingFromHost, so
 * componentMovedOrResized forwards only the editor's own resizes to request_resize. destroy()
 * removes the listener and the desktop peer before releasing the editor, and the destructor calls
 * it.
 */
#include "clap/ClapEditorHost.h"

#include <cmath>
#include <cstring>

namespace chorusquorvel
{
using namespace clap;

ClapEditorHost::ClapEditorHost (juce::AudioProcessor& processorToShow, const clap_host_t& hostToUse)
    : processor (processorToShow), host (hostToUse)
{
    // The host's gui extension is optional; without it hostGui stays null and the editor's own
    // resizes are not reported.
    if (host.get_extension != nullptr)
        hostGui = static_cast<const clap_host_gui_t*> (host.get_extension (&host, CLAP_EXT_GUI));
}

ClapEditorHost::~ClapEditorHost()
{
    // Releases the editor while this listener still exists, so the editor cannot call back into a
    // destroyed object.
    destroy();
}

bool ClapEditorHost::isApiSupported (const char* api, bool isFloating) noexcept
{
#if JUCE_LINUX || JUCE_BSD
    // Only embedded X11 windows qualify: a null api, any other api, or a floating window is
    // refused.
    return api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0 && ! isFloating;
#else
    juce::ignoreUnused (api, isFloating);
    // No window api is accepted on other platforms, so no editor can be embedded there through
    // this class.
    return false;
#endif
}

bool ClapEditorHost::create()
{
    // A second create without destroy is refused rather than replacing a live editor.
    if (editor != nullptr)
        return false;

    // The processor remembers its active editor; the editor tells it when it goes.
    editor.reset (processor.createEditorIfNeeded());
    // The processor may have no editor to give, in which case nothing is created.
    if (editor == nullptr)
        return false;

    // Listening lets componentMovedOrResized pass the editor's own resizes on to the host.
    editor->addComponentListener (this);
    return true;
}

void ClapEditorHost::destroy()
{
    if (editor == nullptr)
        return;

    editor->removeComponentListener (this);
    // Detaches from the host's window before deletion; an editor that was never parented skips
    // this.
    if (editor->isOnDesktop())
        editor->removeFromDesktop();
    editor.reset();
}

bool ClapEditorHost::getSize (uint32_t& width, uint32_t& height) const
{
    if (editor == nullptr)
        return false;

    // jmax keeps the cast sane: a negative component size becomes 0 instead of a huge unsigned
    // value.
    width = (uint32_t) juce::jmax (0, editor->getWidth());
    height = (uint32_t) juce::jmax (0, editor->getHeight());
    return true;
}

bool ClapEditorHost::canResize() const
{
    return editor != nullptr && editor->isResizable();
}

bool ClapEditorHost::getResizeHints (clap_gui_resize_hints_t& hints) const
{
    if (! canResize())
        return false;

    // Defaults when there is no constrainer or no fixed ratio: free in both directions, with the
    // 1:1 ratio unused.
    hints.can_resize_horizontally = true;
    hints.can_resize_vertically = true;
    hints.preserve_aspect_ratio = false;
    hints.aspect_ratio_width = 1;
    hints.aspect_ratio_height = 1;

    if (auto* constrainer = editor->getConstrainer())
    {
        const auto ratio = constrainer->getFixedAspectRatio();
        if (ratio > 0.0)
        {
            // CLAP wants the ratio as two integers; ten thousandths keep it to within what
            // a pixel can show at any editor size.
            hints.preserve_aspect_ratio = true;
            // For example, a fixed ratio of 1.5 becomes 15000 : 10000, and 4/3 becomes 13333 :
            // 10000.
            hints.aspect_ratio_width = (uint32_t) std::lround (ratio * 10000.0);
            hints.aspect_ratio_height = 10000;
        }
    }
    return true;
}

juce::Rectangle<int> ClapEditorHost::constrained (juce::Rectangle<int> wanted) const
{
    // Only adjustSize calls this, after canResize, so editor is non-null here; without a
    // constrainer the wanted size comes back unchanged.
    if (auto* constrainer = editor->getConstrainer())
    {
        // Stretching from the bottom-right corner, as a host's window frame does.
        constrainer->checkBounds (wanted, editor->getBounds(), {}, false, false, true, true);
    }
    return wanted;
}

bool ClapEditorHost::adjustSize (uint32_t& width, uint32_t& height) const
{
    if (! canResize())
        return false;

    // Host sizes are capped at 32768 (1 << 15) before the cast to int, so a huge uint32 cannot
    // turn negative; the constrainer then applies the editor's limits and ratio.
    const auto wanted = juce::Rectangle<int> ((int) juce::jmin<uint32_t> (width, 1u << 15),
                                              (int) juce::jmin<uint32_t> (height, 1u << 15));
    const auto result = constrained (wanted);
    width = (uint32_t) juce::jmax (0, result.getWidth());
    height = (uint32_t) juce::jmax (0, result.getHeight());
    return true;
}

bool ClapEditorHost::setSize (uint32_t width, uint32_t height)
{
    if (editor == nullptr)
        return false;

    // A request for the current size succeeds even for an editor that cannot resize.
    if ((int) width == editor->getWidth() && (int) height == editor->getHeight())
        return true;

    if (! canResize())
        return false;

    auto adjustedWidth = width, adjustedHeight = height;
    // Only sizes the constrainer would leave untouched are applied; with a fixed 2:1 ratio,
    // 800x400 passes, while a size it would change, such as 800x500, is refused.
    adjustSize (adjustedWidth, adjustedHeight);
    if (adjustedWidth != width || adjustedHeight != height)
        return false;

    // Marks this resize as the host's, so componentMovedOrResized does not echo it back as
    // request_resize; the setter restores the flag on return.
    const juce::ScopedValueSetter<bool> fromHost (resizingFromHost, true);
    editor->setSize ((int) width, (int) height);
    return true;
}

bool ClapEditorHost::setParent (const clap_window_t& window)
{
    // A zero X11 window id is refused, as is any api other than X11.
    if (editor == nullptr || ! isApiSupported (window.api, false) || window.x11 == 0)
        return false;

    editor->setOpaque (true);
    // The X11 window id is passed as the native parent handle, so the editor becomes a child of
    // the host's window.
    editor->addToDesktop (0, reinterpret_cast<void*> (window.x11));
    editor->setVisible (true);
    // Success depends on JUCE having actually created the peer.
    return editor->isOnDesktop();
}

bool ClapEditorHost::show()
{
    if (editor == nullptr)
        return false;

    editor->setVisible (true);
    return true;
}

bool ClapEditorHost::hide()
{
    if (editor == nullptr)
        return false;

    editor->setVisible (false);
    return true;
}

// Moves are ignored; only size changes concern the host.
void ClapEditorHost::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    // The editor resized itself (corner resizer, a panel): the host's window follows.
    if (! wasResized || resizingFromHost || &component != editor.get())
        return;

    // request_resize is optional, and its answer is not used: the editor keeps its new size either
    // way.
    if (hostGui != nullptr && hostGui->request_resize != nullptr)
        hostGui->request_resize (&host, (uint32_t) editor->getWidth(), (uint32_t) editor->getHeight());
}
} // namespace chorusquorvel
