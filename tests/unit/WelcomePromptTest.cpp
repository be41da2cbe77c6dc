// The first-run welcome prompt: asked only for an editor on screen, the marker file's bytes and
// how it is written, a marker that keeps the prompt away, the two answers, and an editor that
// goes before the prompt or its answer arrives. The prompt is a real alert window on the
// virtual display.

#include "editor/ChorusQuorvelEditor.h"
#include "editor/WelcomePrompt.h"
#include "engine/AtomicFileWriter.h"
#include "engine/ChorusQuorvelProcessor.h"
#include "support/ForeignXWindow.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using chorusquorvel::ChorusQuorvelEditor;
using chorusquorvel::ChorusQuorvelProcessor;
using chorusquorvel::WelcomePrompt;

namespace
{
const char* const expectedMarker = R"({"autoCalibrateAsked": true})";

using quorveltest::openAlertWindows;

juce::AlertWindow* welcomePrompt()
{
    for (auto* alert : openAlertWindows())
        if (alert->getName() == "Welcome to Quorvel")
            return alert;
    return nullptr;
}

bool waitForWelcomePrompt() { return quorveltest::pumpMessagesUntil ([] { return welcomePrompt() != nullptr; }, 10000); }

std::vector<juce::String> buttonTextsOf (juce::AlertWindow& alert)
{
    std::vector<juce::String> texts;
    for (auto* child : alert.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            texts.push_back (button->getButtonText());
    return texts;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

juce::MemoryBlock blockOf (const juce::String& text) { return { text.toRawUTF8(), text.getNumBytesAsUTF8() }; }

class WelcomePromptTest : public testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<ChorusQuorvelProcessor>();
        marker = processor->getFirstRunFile();
        temporary = chorusquorvel::temporarySiblingOf (marker);
        clearMarker();
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        editor.reset();
        hostWindow.reset();
        for (auto* alert : openAlertWindows())
            alert->exitModalState (0);
        quorveltest::pumpMessagesUntil ([] { return openAlertWindows().empty(); }, 10000);
        processor.reset();

        // Whatever runs next in this process finds the question already asked.
        clearMarker();
        WelcomePrompt::writeMarker (marker);
    }

    void clearMarker()
    {
        marker.deleteRecursively();
        temporary.deleteRecursively();
    }

    void openEditor() { editor = std::make_unique<ChorusQuorvelEditor> (*processor); }

    // The ways a host puts an editor on screen.
    enum class Showing
    {
        insideHostWindow,   // added to a window that then goes on the desktop and is made visible (VST3)
        onDesktopItself,    // put on the desktop itself, inside the host's native window (CLAP)
        intoShownWindow,    // added to a window already on screen
    };

    void show (Showing how)
    {
        if (how == Showing::onDesktopItself)
        {
            editor->addToDesktop (0);
            editor->setVisible (true);
            return;
        }

        hostWindow = std::make_unique<juce::Component>();
        hostWindow->setBounds (100, 100, editor->getWidth(), editor->getHeight());
        if (how == Showing::intoShownWindow)
        {
            hostWindow->addToDesktop (0);
            hostWindow->setVisible (true);
            hostWindow->addAndMakeVisible (*editor);
            return;
        }
        hostWindow->addAndMakeVisible (*editor);
        hostWindow->addToDesktop (0);
        hostWindow->setVisible (true);
    }

    void openShownEditor()
    {
        openEditor();
        show (Showing::insideHostWindow);
    }

    int countWelcomePrompts()
    {
        int count = 0;
        for (auto* alert : openAlertWindows())
            count += alert->getName() == "Welcome to Quorvel" ? 1 : 0;
        return count;
    }

    juce::Component& settingsPanel() { return *editor->findChildWithID ("settingsPanel"); }

    std::unique_ptr<ChorusQuorvelProcessor> processor;
    std::unique_ptr<juce::Component> hostWindow; // goes after the editor it holds
    std::unique_ptr<ChorusQuorvelEditor> editor;
    juce::File marker, temporary;
};

#define QUORVEL_NEEDS_DISPLAY()                                  \
    if (! quorveltest::hasDisplay())                             \
        GTEST_SKIP() << "the prompt and host windows need a display"
} // namespace

//==============================================================================
TEST (WelcomePromptMarker, IsTheExact28BytesOfOneJsonLine)
{
    EXPECT_EQ (WelcomePrompt::markerText(), expectedMarker);
    EXPECT_EQ (WelcomePrompt::markerText().getNumBytesAsUTF8(), 28u);
}

TEST_F (WelcomePromptTest, LivesBesideTheCalibrationFile)
{
    EXPECT_EQ (marker.getFileName(), "first_run.json");
    EXPECT_EQ (marker.getParentDirectory(), processor->getCalibrationFile().getParentDirectory());
    EXPECT_EQ (temporary.getFileName(), "first_run.json.tmp");
}

TEST_F (WelcomePromptTest, AnEditorNeverOnScreenWritesNothingAndOpensNothing)
{
    // What hosts and validators do with editors they never show, and near misses of showing.
    struct Case
    {
        const char* what;
        bool needsDisplay;
        std::function<void (ChorusQuorvelEditor&, juce::Component& window)> handle;
    };
    const Case cases[] = {
        { "deleted at once", false, [] (auto&, auto&) {} },
        { "left alone for a while", false, [] (auto&, auto&) { quorveltest::pumpMessages (200); } },
        { "made visible with no window", false, [] (auto& e, auto&) { e.setVisible (true); } },
        { "in a visible window that is not on the desktop", false,
          [] (auto& e, auto& w) { w.addAndMakeVisible (e); w.setVisible (true); } },
        { "in a window on the desktop that stays hidden", true,
          [] (auto& e, auto& w) { w.addAndMakeVisible (e); w.addToDesktop (0); } },
        { "hidden inside a window on screen", true,
          [] (auto& e, auto& w) { w.addChildComponent (e); w.addToDesktop (0); w.setVisible (true); } },
    };

    const auto desktopComponentsBefore = juce::Desktop::getInstance().getNumComponents();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.needsDisplay && ! quorveltest::hasDisplay())
            continue;

        juce::Component window;
        window.setBounds (100, 100, 360, 649);
        openEditor();
        c.handle (*editor, window);
        quorveltest::pumpMessages (100);
        editor.reset();
        window.removeFromDesktop();
        quorveltest::pumpMessages (100);

        EXPECT_FALSE (marker.exists());
        EXPECT_FALSE (temporary.exists());
        EXPECT_TRUE (openAlertWindows().empty());
        EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopComponentsBefore);
    }
}

TEST_F (WelcomePromptTest, AnEditorComingOnScreenWritesTheMarkerAndThenAsks)
{
    QUORVEL_NEEDS_DISPLAY();
    openEditor();
    quorveltest::pumpMessages (100);
    EXPECT_FALSE (marker.exists()); // not on screen yet

    show (Showing::onDesktopItself);

    // On disk as soon as the editor shows, before the prompt, which comes a moment later.
    EXPECT_EQ (bytesOf (marker), blockOf (expectedMarker));
    EXPECT_FALSE (temporary.exists());
    EXPECT_EQ (welcomePrompt(), nullptr);

    ASSERT_TRUE (waitForWelcomePrompt());
    auto& prompt = *welcomePrompt();
    EXPECT_EQ (prompt.getDescription(), "Welcome to Quorvel. Auto-Calibrate to ensure proper gain staging!");
    EXPECT_EQ (prompt.getAlertType(), juce::MessageBoxIconType::QuestionIcon);
    EXPECT_EQ (buttonTextsOf (prompt), (std::vector<juce::String> { "Auto-Calibrate", "Not Now" }));
}

TEST_F (WelcomePromptTest, EveryWayOfComingOnScreenAsksOnce)
{
    QUORVEL_NEEDS_DISPLAY();
    for (const auto how : { Showing::insideHostWindow, Showing::onDesktopItself, Showing::intoShownWindow })
    {
        SCOPED_TRACE ((int) how);
        clearMarker();
        openEditor();
        show (how);
        ASSERT_TRUE (waitForWelcomePrompt());
        EXPECT_EQ (bytesOf (marker), blockOf (expectedMarker));

        // Hidden and shown again, the same editor does not ask again.
        auto& shown = hostWindow != nullptr ? *hostWindow : static_cast<juce::Component&> (*editor);
        shown.setVisible (false);
        quorveltest::pumpMessages (50);
        shown.setVisible (true);
        quorveltest::pumpMessages (150);
        EXPECT_EQ (countWelcomePrompts(), 1);

        welcomePrompt()->exitModalState (0);
        ASSERT_TRUE (quorveltest::pumpMessagesUntil ([] { return welcomePrompt() == nullptr; }, 10000));
        editor.reset();
        hostWindow.reset();
    }
}

TEST_F (WelcomePromptTest, ALongerStaleTemporaryNeverLeaksIntoTheMarker)
{
    QUORVEL_NEEDS_DISPLAY();
    ASSERT_TRUE (marker.getParentDirectory().createDirectory());
    ASSERT_TRUE (temporary.replaceWithText (juce::String::repeatedString ("stale ", 50)));

    openShownEditor();
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([this] { return marker.exists(); }, 10000));

    EXPECT_EQ (bytesOf (marker), blockOf (expectedMarker));
    EXPECT_FALSE (temporary.exists());
}

TEST_F (WelcomePromptTest, AnExistingMarkerOfAnyContentKeepsThePromptAwayAndIsLeftAlone)
{
    QUORVEL_NEEDS_DISPLAY();
    const juce::MemoryBlock contents[] = {
        {},
        blockOf ("not json at all"),
        blockOf (R"({"autoCalibrateAsked": false})"),
        blockOf (juce::String::repeatedString ("x", 5000)),
    };
    const auto past = juce::Time (2020, 0, 1, 12, 0);

    ASSERT_TRUE (marker.getParentDirectory().createDirectory());
    for (const auto& content : contents)
    {
        // (replaceWithData deletes the file when given no bytes.)
        ASSERT_TRUE (content.isEmpty() ? marker.deleteFile() && marker.create().wasOk()
                                       : marker.replaceWithData (content.getData(), content.getSize()));
        ASSERT_TRUE (marker.setLastModificationTime (past));

        openShownEditor();
        quorveltest::pumpMessages (150);

        EXPECT_EQ (welcomePrompt(), nullptr) << content.getSize();
        EXPECT_EQ (bytesOf (marker), content);
        EXPECT_EQ (marker.getLastModificationTime(), past);
        EXPECT_FALSE (temporary.exists());
        editor.reset();
        hostWindow.reset();
    }
}

TEST_F (WelcomePromptTest, AFolderNamedLikeTheMarkerDoesNotCount)
{
    QUORVEL_NEEDS_DISPLAY();
    ASSERT_TRUE (marker.createDirectory());
    ASSERT_TRUE (marker.getChildFile ("keep").replaceWithText ("x")); // not empty: the move fails

    openShownEditor();
    EXPECT_TRUE (waitForWelcomePrompt());
    EXPECT_TRUE (marker.isDirectory());
}

TEST_F (WelcomePromptTest, AutoCalibrateOpensTheSettingsPanelAndTheCalibrationMenu)
{
    QUORVEL_NEEDS_DISPLAY();
    openShownEditor();
    ASSERT_TRUE (waitForWelcomePrompt());
    ASSERT_FALSE (settingsPanel().isVisible());

    welcomePrompt()->triggerButtonClick ("Auto-Calibrate");
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([this] { return settingsPanel().isVisible(); }, 10000));

    // In front of the other panels, with the menu open under its Auto-Calibrate button.
    EXPECT_GT (editor->getIndexOfChildComponent (&settingsPanel()),
               editor->getIndexOfChildComponent (editor->findChildWithID ("manualPanel")));
    EXPECT_GT (editor->getIndexOfChildComponent (&settingsPanel()),
               editor->getIndexOfChildComponent (editor->findChildWithID ("pongGame")));
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_EQ (welcomePrompt(), nullptr);
}

TEST_F (WelcomePromptTest, NotNowLeavesTheEditorAsItWasAndDoesNotAskAgain)
{
    QUORVEL_NEEDS_DISPLAY();
    openShownEditor();
    ASSERT_TRUE (waitForWelcomePrompt());

    welcomePrompt()->triggerButtonClick ("Not Now");
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([] { return welcomePrompt() == nullptr; }, 10000));
    quorveltest::pumpMessages (50);

    EXPECT_FALSE (settingsPanel().isVisible());
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());

    editor.reset();
    openShownEditor();
    quorveltest::pumpMessages (150);
    EXPECT_EQ (welcomePrompt(), nullptr);
}

TEST_F (WelcomePromptTest, AnEditorClosedBeforeThePromptShowsNoneButCountsAsAsked)
{
    QUORVEL_NEEDS_DISPLAY();
    openEditor();
    show (Showing::onDesktopItself);
    ASSERT_TRUE (marker.exists());
    editor.reset(); // before the posted prompt runs

    quorveltest::pumpMessages (200);
    EXPECT_EQ (welcomePrompt(), nullptr);
    EXPECT_EQ (bytesOf (marker), blockOf (expectedMarker));
}

TEST_F (WelcomePromptTest, APromptStillOpenGoesWithItsEditor)
{
    QUORVEL_NEEDS_DISPLAY();
    openShownEditor();
    ASSERT_TRUE (waitForWelcomePrompt());

    editor.reset();
    EXPECT_EQ (welcomePrompt(), nullptr); // at once, not at some later message

    // Its answer, delivered as a dismissal, finds no editor and does nothing.
    quorveltest::pumpMessages (200);
    EXPECT_TRUE (openAlertWindows().empty());
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
}

TEST_F (WelcomePromptTest, ReturnAnswersTheFirstButtonAndEscapeTheSecond)
{
    QUORVEL_NEEDS_DISPLAY();
    struct Case
    {
        int keyCode;
        bool opensSettings;
    };
    const Case cases[] = { { juce::KeyPress::returnKey, true }, { juce::KeyPress::escapeKey, false } };

    for (const auto& c : cases)
    {
        clearMarker();
        openShownEditor();
        ASSERT_TRUE (waitForWelcomePrompt());

        EXPECT_TRUE (static_cast<juce::Component*> (welcomePrompt())->keyPressed (juce::KeyPress (c.keyCode)));
        ASSERT_TRUE (quorveltest::pumpMessagesUntil ([] { return welcomePrompt() == nullptr; }, 10000));

        // The answer arrives as a message of its own after the prompt has gone: wait for what
        // it does, and give the other answer the same time to do nothing.
        if (c.opensSettings)
            quorveltest::pumpMessagesUntil ([this] { return settingsPanel().isVisible(); }, 10000);
        else
            quorveltest::pumpMessages (200);

        EXPECT_EQ (settingsPanel().isVisible(), c.opensSettings) << c.keyCode;
        EXPECT_EQ (juce::PopupMenu::dismissAllActiveMenus(), c.opensSettings) << c.keyCode;
        editor.reset();
        hostWindow.reset();
    }
}

TEST_F (WelcomePromptTest, OpensOverAnEditorEmbeddedInAHostWindowThatMoved)
{
    QUORVEL_NEEDS_DISPLAY();

    // A host embeds the editor in its window, then the window is put in its place on the screen
    // (by the host or by the window manager). Nothing is sent to the embedded window itself: the
    // editor learns of it only from the event the server sends about the host's window.
    ASSERT_TRUE (WelcomePrompt::writeMarker (marker)); // nothing asked while it is put up
    openEditor();
    quorveltest::ForeignXWindow host (editor->getWidth(), editor->getHeight());
    if (! host.isOpen())
        GTEST_SKIP() << "needs an X display of its own connection";

    editor->addToDesktop (0, reinterpret_cast<void*> (host.handle()));
    editor->setVisible (true);
    const auto editorWindow = quorveltest::xWindowOf (*editor);
    ASSERT_NE (editorWindow, 0u);
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return host.isViewable (editorWindow); }, 10000));
    quorveltest::pumpMessages (100); // what the server sent about putting it up, handled

    const juce::Point<int> place { 300, 150 };
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    if (! area.reduced (12).contains (editor->getBounds().withPosition (place)))
        GTEST_SKIP() << "the display is too small to place the host's window";
    // The pointer stays clear of the editor: entering it would also tell the editor its place.
    host.putPointerAt (area.getRight() - 1, area.getBottom() - 1);
    quorveltest::pumpMessages (50);
    host.moveTo (place.x, place.y);

    const auto editorOnScreen = host.screenBoundsOf (editorWindow);
    ASSERT_EQ (editorOnScreen.getPosition(), place);
    quorveltest::pumpMessagesUntil ([&] { return editor->getScreenBounds() == editorOnScreen; }, 5000);
    EXPECT_EQ (editor->getScreenBounds(), editorOnScreen) << editor->getScreenBounds().toString();

    // The prompt as the editor opens it, centred over the editor where the server has it.
    juce::AlertWindow::showAsync (WelcomePrompt::makeOptions (editor.get()), nullptr);
    ASSERT_TRUE (waitForWelcomePrompt());
    const auto promptWindow = quorveltest::xWindowOf (*welcomePrompt());
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return host.isViewable (promptWindow); }, 10000));

    const auto promptOnScreen = host.screenBoundsOf (promptWindow);
    const auto shown = promptOnScreen.toString() + " over the editor at " + editorOnScreen.toString();
    EXPECT_TRUE (editorOnScreen.contains (promptOnScreen.getCentre())) << shown;
    EXPECT_LE (promptOnScreen.getCentre().getDistanceFrom (editorOnScreen.getCentre()), 1) << shown;
}
