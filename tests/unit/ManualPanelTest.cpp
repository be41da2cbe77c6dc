/*
 * Tests the manual panel: its fixed table of twelve heading and body sections, the attributed text
 * built from that table, the bounds of its three children (title label, close button and a
 * viewport holding the content) at several sizes, wrapping and rewrapping when resized, the close
 * callback, the scroll position across hiding and showing, and the painted pixels. The content is
 * only laid out when the panel is resized, so most tests call setSize before they inspect the
 * layout. The helpers read table entries as UTF-8 and find a section by its heading.
 */
#include "editor/ManualPanel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using chorusquorvel::ManualPanel;

namespace
{
/** Blending rounds differently from Colour::overlaidWith by a step or so per channel. */
bool coloursClose (juce::Colour a, juce::Colour b)
{
    // Each of the four channels, alpha included, may differ by at most 2; for example a red of 120
    // against 122 passes, and 120 against 123 fails.
    auto near = [] (juce::uint8 x, juce::uint8 y) { return std::abs ((int) x - (int) y) <= 2; };
    return near (a.getRed(), b.getRed()) && near (a.getGreen(), b.getGreen()) && near (a.getBlue(), b.getBlue())
        && near (a.getAlpha(), b.getAlpha());
}

juce::String sectionText (const char* text)
{
    // A null heading or body reads as an empty string, so the table can be compared and joined
    // without checks; an empty body then fails the isNotEmpty check in the first test.
    return text != nullptr ? juce::String::fromUTF8 (text) : juce::String();
}

const ManualPanel::Section& sectionNamed (const char* heading)
{
    for (const auto& section : ManualPanel::manualSections)
        if (juce::String (section.heading) == heading)
            return section;

    // An unknown heading marks the test as failed, but a reference is still returned so the
    // caller's expectations can run.
    ADD_FAILURE() << "no section " << heading;
    // Only reached after the failure is recorded; the first section stands in so the return type
    // can stay a reference.
    return ManualPanel::manualSections.front();
}

// The tests rely on the order the panel adds its children: 0 is the title, 1 the close button and
// 2 the viewport.
juce::Component* child (ManualPanel& panel, int index)
{
    return panel.getChildComponent (index);
}
} // namespace

TEST (ManualPanelTest, SectionsAreTheTwelveInTheirOrder)
{
    const char* headings[] = { "The Pedal",   "SPEED",   "DEPTH",       "Footswitch",     "Buffered Bypass", "Mono and Stereo",
                               "Sound Ideas", "Presets", "Calibration", "Auto-Calibrate", "Help",            "About" };

    // Checked with ASSERT so the indexed loop below never reads past the end of the table.
    ASSERT_EQ (ManualPanel::manualSections.size(), std::size (headings));
    for (size_t i = 0; i < std::size (headings); ++i)
    {
        EXPECT_EQ (sectionText (ManualPanel::manualSections[i].heading), juce::String (headings[i])) << i;
        EXPECT_TRUE (sectionText (ManualPanel::manualSections[i].body).isNotEmpty()) << i;
    }
}

TEST (ManualPanelTest, TextIsEveryHeadingAndBodyWithTheirFontsAndColours)
{
    ManualPanel panel;
    const auto& text = panel.getContent().text;

    // Each heading is followed by one newline and each body by two, so the whole text ends with
    // ".\n\n" only if the last body ends with a full stop.
    juce::String expected;
    for (const auto& section : ManualPanel::manualSections)
        expected << sectionText (section.heading) << "\n" << sectionText (section.body) << "\n\n";

    EXPECT_EQ (text.getText(), expected);
    EXPECT_TRUE (text.getText().endsWith (".\n\n"));
    EXPECT_EQ (text.getJustification(), juce::Justification (juce::Justification::left));
    EXPECT_EQ (text.getWordWrap(), juce::AttributedString::byWord);
    EXPECT_EQ (text.getLineSpacing(), 0.0f);

    // Two runs per section for twelve sections: an even run i is the heading of section i / 2 and
    // an odd run is its body, so run 5 is the body of section 2, "DEPTH".
    ASSERT_EQ (text.getNumAttributes(), 24);
    // Each run must start where the previous one ended, so the runs cover the text with no gap or
    // overlap.
    int position = 0;
    for (int i = 0; i < text.getNumAttributes(); ++i)
    {
        const auto& run = text.getAttribute (i);
        const auto& section = ManualPanel::manualSections[(size_t) (i / 2)];
        const bool heading = (i % 2) == 0;
        const auto runText = heading ? sectionText (section.heading) + "\n" : sectionText (section.body) + "\n\n";

        EXPECT_EQ (run.range, juce::Range<int> (position, position + runText.length())) << i;
        EXPECT_EQ (run.font.getHeight(), heading ? 15.0f : 13.0f) << i;
        EXPECT_EQ (run.font.isBold(), heading) << i;
        EXPECT_EQ (run.colour, juce::Colour (heading ? 0xfff2eee6 : 0xc7ffffff)) << i;
        position += runText.length();
    }
}

TEST (ManualPanelTest, FactsOfTheHelpAboutAndCalibrationSections)
{
    EXPECT_EQ (sectionText (sectionNamed ("Help").body), "Questions or problems? Email support@halvanestudio.com.");

    const auto about = sectionText (sectionNamed ("About").body);
    EXPECT_TRUE (about.contains ("2026 Halvane Studio LLC"));
    EXPECT_TRUE (about.contains ("Neural Amp Modeler (NAM)"));
    EXPECT_TRUE (about.contains ("Steven Atkinson"));
    EXPECT_TRUE (about.contains ("MIT License"));
    EXPECT_TRUE (about.contains (ManualPanel::noticesFileName));

    // The menu item is quoted with plain quotes and a plain hyphen, unlike the menu's own long dash.
    EXPECT_TRUE (sectionText (sectionNamed ("Auto-Calibrate").body).contains ("choose \"Not listed - use average\"."));
}

TEST (ManualPanelTest, LayoutOfTheTopRowAndViewport)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> title, close, viewport;
        float textWidth;
        int contentWidth;
    };

    // At 360 x 649 the 16-pixel margin leaves a 328-wide row: the close button takes 100 pixels at
    // x 244 and the title the remaining 228; the viewport starts below the 30-pixel row at y 46
    // and is 649 - 46 - 16 = 587 high; the text wraps at 328 - 24 = 304. At 100 x 40 the row
    // shrinks to 8 pixels and the viewport to zero height. Below 57 pixels wide the title has no
    // width, the wrap width stops at 1, and the content width never drops below 1.
    const Case cases[] = {
        { 360, 649, { 16, 16, 228, 30 }, { 244, 16, 100, 30 }, { 16, 46, 328, 587 }, 304.0f, 328 },
        { 900, 1622, { 16, 16, 768, 30 }, { 784, 16, 100, 30 }, { 16, 46, 868, 1560 }, 844.0f, 868 },
        { 100, 40, { 16, 16, 0, 8 }, { 16, 16, 68, 8 }, { 16, 24, 68, 0 }, 44.0f, 68 },
        { 57, 200, { 16, 16, 0, 30 }, { 16, 16, 25, 30 }, { 16, 46, 25, 138 }, 1.0f, 25 },
        { 33, 200, { 16, 16, 0, 30 }, { 16, 16, 1, 30 }, { 16, 46, 1, 138 }, 1.0f, 1 },
        { 20, 20, { 16, 16, 0, 0 }, { 16, 16, 0, 0 }, { 16, 16, 0, 0 }, 1.0f, 1 },
    };

    for (const auto& c : cases)
    {
        ManualPanel panel;
        panel.setSize (c.width, c.height);

        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        ASSERT_EQ (panel.getNumChildComponents(), 3);
        EXPECT_EQ (child (panel, 0)->getBounds(), c.title);
        EXPECT_EQ (child (panel, 1)->getBounds(), c.close);
        EXPECT_EQ (child (panel, 2)->getBounds(), c.viewport);

        // The layout reports the width its lines take, so compare it with one made for the
        // expected wrapping width; one made for the viewport's full width wraps differently.
        const auto& content = panel.getContent();
        juce::TextLayout expected;
        expected.createLayout (content.text, c.textWidth);
        EXPECT_EQ (content.layout.getNumLines(), expected.getNumLines());
        EXPECT_EQ (content.layout.getWidth(), expected.getWidth());
        EXPECT_EQ (content.layout.getHeight(), expected.getHeight());
        if (c.width == 360) // at the default size the 24 reserved pixels change the wrapping
        {
            juce::TextLayout unreserved;
            unreserved.createLayout (content.text, (float) c.contentWidth);
            EXPECT_NE (content.layout.getHeight(), unreserved.getHeight());
        }
        EXPECT_EQ (content.getWidth(), c.contentWidth);
        // The content is the laid-out text's height plus 16 pixels, rounded up to a whole pixel.
        EXPECT_EQ (content.getHeight(), (int) std::ceil (content.layout.getHeight() + 16.0f));
    }
}

TEST (ManualPanelTest, TextWrapsAtTheViewportWidthAndRewrapsOnResize)
{
    ManualPanel panel;
    EXPECT_EQ (panel.getContent().layout.getNumLines(), 0); // nothing laid out before the first resize

    // The narrow line count and height are kept so they can be compared after widening and after
    // returning to this size.
    panel.setSize (360, 649);
    const auto& layout = panel.getContent().layout;
    const int narrowLines = layout.getNumLines();
    const int narrowHeight = panel.getContent().getHeight();

    // Every line stays inside the 304 pixels, and the text runs well past one screen.
    for (int i = 0; i < layout.getNumLines(); ++i)
        EXPECT_LE (layout.getLine (i).getLineBoundsX().getEnd(), 304.0f + 0.5f) << i;
    // The content is taller than the viewport, so the text must be scrolled, and with more than 36
    // lines the twelve sections average over three lines each.
    EXPECT_GT (narrowHeight, panel.getViewport().getHeight());
    EXPECT_GT (narrowLines, 12 * 3);

    panel.setSize (900, 1622);
    const int wideLines = panel.getContent().layout.getNumLines();
    EXPECT_LT (wideLines, narrowLines);
    EXPECT_LT (panel.getContent().getHeight(), narrowHeight);
    for (int i = 0; i < panel.getContent().layout.getNumLines(); ++i)
        EXPECT_LE (panel.getContent().layout.getLine (i).getLineBoundsX().getEnd(), 844.0f + 0.5f) << i;

    // Returning to the first size gives the same line count and height, so each resize lays the
    // text out again from the width alone.
    panel.setSize (360, 649);
    EXPECT_EQ (panel.getContent().layout.getNumLines(), narrowLines);
    EXPECT_EQ (panel.getContent().getHeight(), narrowHeight);
}

TEST (ManualPanelTest, ChildrenTitleCloseButtonAndScrollBars)
{
    ManualPanel panel;

    auto* title = dynamic_cast<juce::Label*> (child (panel, 0));
    ASSERT_NE (title, nullptr);
    EXPECT_EQ (title->getText(), "Quorvel Manual");
    EXPECT_EQ (title->getFont().getHeight(), 17.0f);
    EXPECT_TRUE (title->getFont().isBold());
    EXPECT_EQ (title->findColour (juce::Label::textColourId), juce::Colour (0xfff2eee6));

    // Found by its component ID, and it must also be the second child, as the layout test assumes.
    auto* close = dynamic_cast<juce::TextButton*> (panel.findChildWithID ("manualCloseButton"));
    ASSERT_NE (close, nullptr);
    EXPECT_EQ (child (panel, 1), close);
    EXPECT_EQ (close->getButtonText(), "Close");
    EXPECT_EQ (close->findColour (juce::TextButton::buttonColourId), juce::Colour (0xff202026));
    EXPECT_EQ (close->findColour (juce::TextButton::textColourOffId), juce::Colour (0xd9ffffff));

    auto& viewport = panel.getViewport();
    EXPECT_EQ (child (panel, 2), &viewport);
    EXPECT_EQ (viewport.getViewedComponent(), &panel.getContent());
    // A vertical scroll bar only; with the content as wide as the viewport, nothing scrolls
    // sideways.
    EXPECT_TRUE (viewport.isVerticalScrollBarShown());
    EXPECT_FALSE (viewport.isHorizontalScrollBarShown());
    for (auto* bar : { &viewport.getVerticalScrollBar(), &viewport.getHorizontalScrollBar() })
    {
        // Both bars are transparent in every part, so only the thumb's shape, if any, and not its
        // colour shows over the panel fill.
        EXPECT_FALSE (bar->isOpaque());
        for (auto id : { juce::ScrollBar::thumbColourId, juce::ScrollBar::trackColourId, juce::ScrollBar::backgroundColourId })
            EXPECT_EQ (bar->findColour (id), juce::Colours::transparentBlack);
    }
}

TEST (ManualPanelTest, CloseCallsOnCloseOnlyWhenSet)
{
    ManualPanel panel;
    auto* close = dynamic_cast<juce::Button*> (panel.findChildWithID ("manualCloseButton"));
    ASSERT_NE (close, nullptr);

    // A click before onClose is set must do nothing; the pumped messages give any posted click
    // handling a chance to run.
    close->triggerClick(); // no callback yet: nothing happens
    quorveltest::pumpMessages (20);

    int calls = 0;
    panel.onClose = [&calls] { ++calls; };
    close->triggerClick();
    // The click's handling is delivered through the message loop, so messages are pumped until the
    // callback has run once or the wait runs out.
    EXPECT_TRUE (quorveltest::pumpMessagesUntil ([&calls] { return calls == 1; }, 10000));
}

TEST (ManualPanelTest, HidingAndShowingKeepsTheScrollPosition)
{
    ManualPanel panel;
    panel.setSize (360, 649);
    // A position of 200 is only kept because the content at this size is taller than the viewport,
    // as the wrapping test shows.
    panel.getViewport().setViewPosition (0, 200);
    ASSERT_EQ (panel.getViewport().getViewPositionY(), 200);

    panel.setVisible (false);
    panel.setVisible (true);
    // Resizing to the same size after showing again must not lay the content out in a way that
    // resets the scroll.
    panel.setSize (360, 649);
    EXPECT_EQ (panel.getViewport().getViewPositionY(), 200);
}

TEST (ManualPanelTest, PaintsThePanelFillAndOutline)
{
    ManualPanel panel;
    panel.setSize (360, 649);
    // A snapshot at scale 1 so image pixels match component coordinates.
    const auto image = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);

    const auto fill = juce::Colour (0xff1e1e20);
    // The edge is white at alpha 0x26 blended over the fill; pixel 8 across is plain fill, so the
    // outline is thinner than 8 pixels.
    const auto outline = fill.overlaidWith (juce::Colour (0x26ffffff));
    EXPECT_EQ (image.getPixelAt (8, 300), fill);
    EXPECT_TRUE (coloursClose (image.getPixelAt (0, 300), outline));
    EXPECT_TRUE (coloursClose (image.getPixelAt (359, 300), outline));
    EXPECT_TRUE (coloursClose (image.getPixelAt (100, 0), outline));
    EXPECT_TRUE (coloursClose (image.getPixelAt (100, 648), outline));

    // Some of the text is drawn in the viewport.
    int brightPixels = 0;
    // This area lies inside the viewport, which at 360 x 649 spans x 16 to 344 and starts at y 46;
    // more than 100 pixels brighter than half show that text is drawn there.
    for (int y = 46; y < 200; ++y)
        for (int x = 16; x < 320; ++x)
            brightPixels += image.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;
    EXPECT_GT (brightPixels, 100);
}
