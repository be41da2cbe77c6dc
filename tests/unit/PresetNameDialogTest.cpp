/*
 * Drives the preset-naming dialog from outside. Each test opens one over a bare parent through
 * Recorder, which turns the save and cancel callbacks into a list of saved texts and a cancel
 * count. The tests then read the four children back through Children, in the order the dialog adds
 * them. Button presses go through click, which posts the click and pumps the message loop until a
 * listener has seen it, so the dialog's handlers run as they would after a real press. The
 * geometry table is checked on a fresh dialog for each row and on one dialog while its parent is
 * resized, and keyboard focus is checked only when a display exists.
 */
#include "editor/PresetNameDialog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>


#include <cstdlib>
#include <vector>

using NameDialog = chorusquorvel::PresetBrowser::NameDialog;

namespace
{
using quorveltest::hasDisplay;

// The dialog's children in the order it adds them: title, text field, "Save", "Cancel".
struct Children
{
    // getChildComponent yields null for a missing index, and dynamic_cast yields null for a child
    // of another type, so a reordered or shorter dialog shows up as an incomplete set rather than
    // a bad cast.
    explicit Children (NameDialog& dialog)
        : title (dynamic_cast<juce::Label*> (dialog.getChildComponent (0))),
          editor (dynamic_cast<juce::TextEditor*> (dialog.getChildComponent (1))),
          save (dynamic_cast<juce::TextButton*> (dialog.getChildComponent (2))),
          cancel (dynamic_cast<juce::TextButton*> (dialog.getChildComponent (3)))
    {
    }

    // Every test asserts this before touching a member, since any of the four pointers may be
    // null.
    bool complete() const { return title != nullptr && editor != nullptr && save != nullptr && cancel != nullptr; }

    juce::Label* title;
    juce::TextEditor* editor;
    juce::TextButton* save;
    juce::TextButton* cancel;
};

struct Recorder
{
    // Every text the save callback received, in order, including empty ones and repeats.
    std::vector<juce::String> saved;
    int cancelled = 0;

    // Both callbacks capture this, so the Recorder must outlive the dialog; each test declares it
    // before the dialog so that it is destroyed after it.
    std::unique_ptr<NameDialog> open (juce::Component& parent, const juce::String& initialName)
    {
        return std::make_unique<NameDialog> (
            parent, initialName, [this] (const juce::String& text) { saved.push_back (text); }, [this] { ++cancelled; });
    }
};

// A click as a button delivers one: posted, and handled by the message loop.
void click (juce::Button& button)
{
    // A local listener that only counts clicks, used to know when the posted click has been
    // handled.
    struct Delivered : juce::Button::Listener
    {
        void buttonClicked (juce::Button*) override { ++clicks; }
        int clicks = 0;
    } delivered;

    button.addListener (&delivered);
    // triggerClick posts the click instead of handling it at once, so nothing has happened yet
    // when it returns.
    button.triggerClick();
    // Pumps until exactly one click has been counted; the bound of 10000 keeps a lost click from
    // hanging the test.
    EXPECT_TRUE (quorveltest::pumpMessagesUntil ([&delivered] { return delivered.clicks == 1; }, 10000));
    // Removed before delivered goes out of scope, so the button keeps no pointer to a destroyed
    // listener.
    button.removeListener (&delivered);
}
} // namespace

TEST (PresetNameDialog, CoversItsParentAndShowsItsParts)
{
    juce::Component parent;
    // 360 × 649 is also a row of the geometry table below.
    parent.setSize (360, 649);
    Recorder recorder;
    auto dialog = recorder.open (parent, {});

    EXPECT_EQ (dialog->getParentComponent(), &parent);
    // The dialog covers the parent's whole local area, starting at the origin.
    EXPECT_EQ (dialog->getBounds(), juce::Rectangle<int> (0, 0, 360, 649));
    EXPECT_EQ (dialog->getComponentID(), "presetNameDialog");
    EXPECT_TRUE (dialog->isAlwaysOnTop());
    EXPECT_TRUE (dialog->isVisible());
    // An assert rather than an expect, so the fixed indices used by Children stay in range.
    ASSERT_EQ (dialog->getNumChildComponents(), 4);

    Children children (*dialog);
    ASSERT_TRUE (children.complete());
    EXPECT_EQ (children.title->getText(), "Save Preset");
    EXPECT_EQ (children.title->getJustificationType(), juce::Justification::centred);
    EXPECT_FLOAT_EQ (children.title->getFont().getHeight(), 15.0f);
    EXPECT_TRUE (children.title->getFont().isBold());
    EXPECT_TRUE (children.editor->getText().isEmpty());
    EXPECT_FALSE (children.editor->isMultiLine());
    EXPECT_EQ (children.save->getButtonText(), "Save");
    EXPECT_EQ (children.cancel->getButtonText(), "Cancel");
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (dialog->getChildComponent (i)->isVisible()) << i;

    // Leaving with the dialog's destruction.
    dialog.reset();
    // Destroying the dialog detaches it, leaving the parent with no children at all.
    EXPECT_EQ (parent.getNumChildComponents(), 0);
}

namespace
{
// The dialog's geometry by window size.
struct Geometry
{
    int width, height;
    juce::Rectangle<int> box, title, editor, save, cancel;
};

// In every row the box is 112 high and centred vertically with truncation, e.g. (540 − 112) / 2 =
// 214 and (649 − 112) / 2 = 268. Its width is the window width less 40, capped at 320, so 400 wide
// gives 320 centred at x 40. The title and field sit 8 in from the box sides, at 2 and 28 below
// its top, and the buttons at 59. Save is right-aligned in the inner area and Cancel ends 8 to its
// left, so at 200 wide Save starts at 172 − 90 = 82 and Cancel spans 28 to 74.
const Geometry geometries[] = {
    // 300 wide: a box of 260 at x 20; the inner area 244 wide from x0 = 28.
    { 300, 540, { 20, 214, 260, 112 }, { 28, 216, 244, 24 }, { 28, 242, 244, 28 }, { 182, 273, 90, 26 }, { 84, 273, 90, 26 } },
    // Wide windows keep the box at 320.
    { 400, 600, { 40, 244, 320, 112 }, { 48, 246, 304, 24 }, { 48, 272, 304, 28 }, { 262, 303, 90, 26 }, { 164, 303, 90, 26 } },
    { 360, 649, { 20, 268, 320, 112 }, { 28, 270, 304, 24 }, { 28, 296, 304, 28 }, { 242, 327, 90, 26 }, { 144, 327, 90, 26 } },
    // Odd sizes: halves truncate.
    { 301, 541, { 20, 214, 261, 112 }, { 28, 216, 245, 24 }, { 28, 242, 245, 28 }, { 183, 273, 90, 26 }, { 85, 273, 90, 26 } },
    // Narrow windows: the buttons share what is left, then everything collapses to zero width.
    { 200, 300, { 20, 94, 160, 112 }, { 28, 96, 144, 24 }, { 28, 122, 144, 28 }, { 82, 153, 90, 26 }, { 28, 153, 46, 26 } },
    { 150, 300, { 20, 94, 110, 112 }, { 28, 96, 94, 24 }, { 28, 122, 94, 28 }, { 32, 153, 90, 26 }, { 28, 153, 0, 26 } },
    { 56, 100, { 20, -6, 16, 112 }, { 28, -4, 0, 24 }, { 28, 22, 0, 28 }, { 28, 53, 0, 26 }, { 28, 53, 0, 26 } },
    { 50, 100, { 20, -6, 10, 112 }, { 28, -4, 0, 24 }, { 28, 22, 0, 28 }, { 28, 53, 0, 26 }, { 28, 53, 0, 26 } },
};

// Compares the static box helper and all four children's bounds with one row; every failure names
// the row by its width.
void expectGeometry (NameDialog& dialog, const Geometry& g)
{
    Children children (dialog);
    ASSERT_TRUE (children.complete());
    // getBoxBounds is static and computed from the window size alone, so it is checked without the
    // dialog's own bounds.
    EXPECT_EQ (NameDialog::getBoxBounds (g.width, g.height), g.box) << g.width;
    EXPECT_EQ (children.title->getBounds(), g.title) << g.width;
    EXPECT_EQ (children.editor->getBounds(), g.editor) << g.width;
    EXPECT_EQ (children.save->getBounds(), g.save) << g.width;
    EXPECT_EQ (children.cancel->getBounds(), g.cancel) << g.width;
}
} // namespace

TEST (PresetNameDialog, GeometryFollowsTheWindowWidth)
{
    for (const auto& g : geometries)
    {
        juce::Component parent;
        parent.setSize (g.width, g.height);
        Recorder recorder;
        auto dialog = recorder.open (parent, {});
        // A new parent and dialog for each row, so this covers the layout done when the dialog
        // opens.
        expectGeometry (*dialog, g);
    }
}

TEST (PresetNameDialog, FollowsItsParentWhenTheWindowIsResized)
{
    juce::Component parent;
    // A size outside the table, so the first row is a real resize rather than a no-op.
    parent.setSize (270, 487);
    Recorder recorder;
    // Opened with text so the resizes can be shown to leave the field's contents alone.
    auto dialog = recorder.open (parent, "kept");

    // One dialog through every size, as a window resized while it is open.
    for (const auto& g : geometries)
    {
        parent.setSize (g.width, g.height);
        // After each resize the dialog covers the parent again.
        EXPECT_EQ (dialog->getBounds(), juce::Rectangle<int> (0, 0, g.width, g.height)) << g.width;
        expectGeometry (*dialog, g);
    }

    // Moving the window changes nothing inside it; the typed text stays.
    parent.setTopLeftPosition (40, 30);
    // Bounds are relative to the parent, so they stay those of the table's last row, 50 × 100,
    // after the move.
    EXPECT_EQ (dialog->getBounds(), juce::Rectangle<int> (0, 0, 50, 100));
    EXPECT_EQ (Children (*dialog).editor->getText(), "kept");
}

TEST (PresetNameDialog, PaintsTheVeilAndTheBox)
{
    // 30 is narrower than any row of the geometry table; only the veil is checked there.
    for (const int width : { 300, 30 })
    {
        juce::Component parent;
        parent.setSize (width, 540);
        Recorder recorder;
        auto dialog = recorder.open (parent, {});

        const auto image = dialog->createComponentSnapshot (dialog->getLocalBounds(), false);
        // (2, 2) lies left of the box at both widths, since the box starts at x 20, so this pixel
        // shows the veil alone.
        EXPECT_EQ (image.getPixelAt (2, 2).getARGB(), 0xcc000000u) << width;
        // At 300 wide the box spans y 214 to 326, so y 540 / 2 + 45 = 315 lies inside it and below
        // the buttons, which end at 299.
        if (width == 300)
        {
            // Inside the box, below its contents.
            EXPECT_EQ (image.getPixelAt (150, 540 / 2 + 45).getARGB(), 0xff1e1e20u);
            // The outline runs along the box's left edge.
            const auto edge = image.getPixelAt (20, 270);
            // x 20 is the box's left edge in the table's 300-wide row; the outline pixel there
            // must be strongly red and redder than it is blue.
            EXPECT_GT (edge.getRed(), 0x60);
            EXPECT_GT (edge.getRed(), edge.getBlue());
        }
    }
}

TEST (PresetNameDialog, SaveHandsOnTheTrimmedTextAndCancelCallsBack)
{
    juce::Component parent;
    parent.setSize (300, 540);
    Recorder recorder;
    auto dialog = recorder.open (parent, {});
    Children children (*dialog);
    ASSERT_TRUE (children.complete());

    // Leading and trailing spaces, a tab and a newline are trimmed; empty and all-blank input
    // still reach the callback as an empty name; separators and inner runs of spaces pass
    // unchanged.
    const std::pair<juce::String, juce::String> cases[] = {
        { "  My Sound  ", "My Sound" },
        { "\tTabbed\n", "Tabbed" },
        { "", "" },
        { "   ", "" },
        { "a/b:c", "a/b:c" },
        { " inner  blanks ", "inner  blanks" },
    };
    for (const auto& [typed, passed] : cases)
    {
        children.editor->setText (typed);
        click (*children.save);
        // Asserted so that back() below is never called on an empty vector.
        ASSERT_FALSE (recorder.saved.empty());
        EXPECT_EQ (recorder.saved.back(), passed) << typed;
    }
    // One click gave exactly one save for each case.
    EXPECT_EQ (recorder.saved.size(), std::size (cases));

    // Two clicks before the owner closes it are two saves; the dialog never closes itself.
    recorder.saved.clear();
    children.editor->setText ("Twice");
    click (*children.save);
    click (*children.save);
    EXPECT_EQ (recorder.saved, (std::vector<juce::String> { "Twice", "Twice" }));
    EXPECT_TRUE (dialog->isVisible());
    EXPECT_EQ (dialog->getParentComponent(), &parent);

    // Cancel only calls its own callback: no save is added, and the dialog stays shown until its
    // owner removes it.
    click (*children.cancel);
    EXPECT_EQ (recorder.cancelled, 1);
    EXPECT_EQ (recorder.saved.size(), 2u);
    EXPECT_TRUE (dialog->isVisible());
}

TEST (PresetNameDialog, TheProposedNameArrivesWhollySelected)
{
    juce::Component parent;
    parent.setSize (300, 540);
    Recorder recorder;
    auto dialog = recorder.open (parent, "Deep Warble");
    Children children (*dialog);
    ASSERT_TRUE (children.complete());

    EXPECT_EQ (children.editor->getText(), "Deep Warble");
    // 11 is the length of "Deep Warble", so the whole proposed name is highlighted.
    EXPECT_EQ (children.editor->getHighlightedRegion(), juce::Range<int> (0, 11));

    // Typing replaces the selection.
    children.editor->insertTextAtCaret ("Mine");
    // Since the whole text was selected, the inserted text replaces it completely.
    EXPECT_EQ (children.editor->getText(), "Mine");
}

TEST (PresetNameDialog, ReturnAndEscapeDoNothingButEdit)
{
    juce::Component parent;
    parent.setSize (300, 540);
    Recorder recorder;
    auto dialog = recorder.open (parent, "Name");
    Children children (*dialog);
    ASSERT_TRUE (children.complete());

    // The keys go straight to the editor's handler, with no message in between.
    children.editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    children.editor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    // Gives any work the keys might have posted a chance to run before the checks.
    quorveltest::pumpMessages (20);

    // Neither key reaches the save or cancel callbacks, and the dialog is still attached.
    EXPECT_TRUE (recorder.saved.empty());
    EXPECT_EQ (recorder.cancelled, 0);
    EXPECT_EQ (dialog->getParentComponent(), &parent);
}

TEST (PresetNameDialog, TheTextFieldHasTheFocusOnAShownWindow)
{
    // Without a display no peer can be created, and so no component can take keyboard focus.
    if (! hasDisplay())
        GTEST_SKIP() << "keyboard focus needs a window on a display";

    juce::Component parent;
    parent.setBounds (100, 100, 300, 540);
    // A second focusable child, so the focus has somewhere else it could stay.
    juce::TextButton other ("other");
    parent.addAndMakeVisible (other);
    parent.addToDesktop (0);
    parent.setVisible (true);
    // Lets the new window appear before the dialog is opened.
    quorveltest::pumpMessages (50);

    Recorder recorder;
    auto dialog = recorder.open (parent, {});
    Children children (*dialog);
    ASSERT_TRUE (children.complete());
    // Focus arrives through the message loop, so the loop is pumped until the editor itself, not
    // merely one of its children, holds it.
    EXPECT_TRUE (quorveltest::pumpMessagesUntil ([&children] { return children.editor->hasKeyboardFocus (false); }, 10000));
    // The dialog is the parent's last child, which puts it in front of the other button.
    EXPECT_EQ (parent.getChildComponent (parent.getNumChildComponents() - 1), dialog.get());

    // The dialog goes first, then the window, so nothing is left on the desktop after the test.
    dialog.reset();
    parent.removeFromDesktop();
}
