#pragma once

#include "clap/ClapAbi.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace chorusquorvel
{
/** The processor's editor inside a CLAP host's window ("clap.gui").

    The editor is embedded in the window the host gives (X11 on Linux; floating windows are not
    offered), keeps its own size limits and aspect ratio when the host resizes it, and asks the
    host to follow when it resizes itself through its corner resizer. Everything here runs on
    the host's main thread, which is JUCE's message thread. */
class ClapEditorHost : private juce::ComponentListener
{
public:
    ClapEditorHost (juce::AudioProcessor& processor, const clap::clap_host_t& host);
    ~ClapEditorHost() override;

    static bool isApiSupported (const char* api, bool isFloating) noexcept;

    bool create();
    void destroy();
    bool exists() const noexcept { return editor != nullptr; }

    bool getSize (uint32_t& width, uint32_t& height) const;
    bool canResize() const;
    bool getResizeHints (clap::clap_gui_resize_hints_t& hints) const;
    bool adjustSize (uint32_t& width, uint32_t& height) const;
    bool setSize (uint32_t width, uint32_t height);
    bool setParent (const clap::clap_window_t& window);
    bool show();
    bool hide();

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    juce::Rectangle<int> constrained (juce::Rectangle<int> wanted) const;

    juce::AudioProcessor& processor;
    const clap::clap_host_t& host;
    const clap::clap_host_gui_t* hostGui = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool resizingFromHost = false;

    JUCE_DECLARE_NON_COPYABLE (ClapEditorHost)
};
} // namespace chorusquorvel
