#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace chorusquorvel
{

/** The in-plug-in manual: a panel as large as the editor window with a title, a Close button
    and the manual's text in a scrolling view below them. The editor adds it hidden, shows it in
    front when the settings panel asks for the manual and hides it again through onClose.

    The text never changes after construction; every resize lays it out again for the new
    width, so it always wraps at the viewport and the scrolled content grows or shrinks with it. */
class ManualPanel : public juce::Component
{
public:
    /** One section of the manual: a bold heading and a paragraph. A null text counts as empty. */
    struct Section
    {
        const char* heading;
        const char* body;
    };

    /** The manual, section by section, in the order it is shown. */
    static const std::array<Section, 12> manualSections;

    /** The name of the notices file that the last section points to; it is installed next to
        the plug-in and holds the full credits of the software used. */
    static constexpr const char* noticesFileName = "THIRD-PARTY-NOTICES.txt";

    /** Holds the whole manual as one attributed string and draws it as laid out by the panel. */
    class Content : public juce::Component
    {
    public:
        Content() = default;
        ~Content() override;

        void paint (juce::Graphics&) override;

        juce::AttributedString text;
        juce::TextLayout layout; // empty until the panel's first resize

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Content)
    };

    ManualPanel();
    ~ManualPanel() override;

    /** Called when the Close button is clicked; set by the owner. */
    std::function<void()> onClose;

    void paint (juce::Graphics&) override;
    void resized() override;

    const Content& getContent() const noexcept { return *content; }
    juce::Viewport& getViewport() noexcept { return viewport; }

private:
    static juce::AttributedString buildManualText();

    // Declared before the viewport so that the viewport, which shows it without owning it,
    // is gone before it is.
    std::unique_ptr<Content> content;
    juce::Viewport viewport;
    juce::Label titleLabel;
    juce::TextButton closeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ManualPanel)
};

} // namespace chorusquorvel
