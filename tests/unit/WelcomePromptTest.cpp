// The first-run welcome prompt: the marker file's bytes and how it is written, a marker that
// keeps the prompt away, the two answers, and an editor that goes before the prompt or its
// answer arrives. The prompt is a real alert window on the virtual display.

#include "editor/ChorusQuorvelEditor.h"
#include "editor/WelcomePrompt.h"
#include "engine/AtomicFileWriter.h"
#include "engine/ChorusQuorvelProcessor.h"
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

bool waitForWelcomePrompt() { return quorveltest::pumpMessagesUntil ([] { return welcomePrompt() != nullptr; }, 2000); }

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
        for (auto* alert : openAlertWindows())
            alert->exitModalState (0);
        quorveltest::pumpMessagesUntil ([] { return openAlertWindows().empty(); }, 2000);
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

    juce::Component& settingsPanel() { return *editor->findChildWithID ("settingsPanel"); }

    std::unique_ptr<ChorusQuorvelProcessor> processor;
    std::unique_ptr<ChorusQuorvelEditor> editor;
    juce::File marker, temporary;
};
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

TEST_F (WelcomePromptTest, FirstEditorWritesTheMarkerAndThenAsks)
{
    openEditor();

    // On disk before anything is shown; the prompt itself comes a moment later.
    EXPECT_EQ (bytesOf (marker), blockOf (expectedMarker));
    EXPECT_FALSE (temporary.exists());
    EXPECT_EQ (welcomePrompt(), nullptr);

    ASSERT_TRUE (waitForWelcomePrompt());
    auto& prompt = *welcomePrompt();
    EXPECT_EQ (prompt.getDescription(), "Welcome to Quorvel. Auto-Calibrate to ensure proper gain staging!");
    EXPECT_EQ (prompt.getAlertType(), juce::MessageBoxIconType::QuestionIcon);
    EXPECT_EQ (buttonTextsOf (prompt), (std::vector<juce::String> { "Auto-Calibrate", "Not Now" }));
}

TEST_F (WelcomePromptTest, ALongerStaleTemporaryNeverLeaksIntoTheMarker)
{
    ASSERT_TRUE (marker.getParentDirectory().createDirectory());
    ASSERT_TRUE (temporary.replaceWithText (juce::String::repeatedString ("stale ", 50)));

    openEditor();

    EXPECT_EQ (bytesOf (marker), blockOf (expectedMarker));
    EXPECT_FALSE (temporary.exists());
}

TEST_F (WelcomePromptTest, AnExistingMarkerOfAnyContentKeepsThePromptAwayAndIsLeftAlone)
{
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

        openEditor();
        quorveltest::pumpMessages (150);

        EXPECT_EQ (welcomePrompt(), nullptr) << content.getSize();
        EXPECT_EQ (bytesOf (marker), content);
        EXPECT_EQ (marker.getLastModificationTime(), past);
        EXPECT_FALSE (temporary.exists());
        editor.reset();
    }
}

TEST_F (WelcomePromptTest, AFolderNamedLikeTheMarkerDoesNotCount)
{
    ASSERT_TRUE (marker.createDirectory());
    ASSERT_TRUE (marker.getChildFile ("keep").replaceWithText ("x")); // not empty: the move fails

    openEditor();
    EXPECT_TRUE (waitForWelcomePrompt());
    EXPECT_TRUE (marker.isDirectory());
}

TEST_F (WelcomePromptTest, AutoCalibrateOpensTheSettingsPanelAndTheCalibrationMenu)
{
    openEditor();
    ASSERT_TRUE (waitForWelcomePrompt());
    ASSERT_FALSE (settingsPanel().isVisible());

    welcomePrompt()->triggerButtonClick ("Auto-Calibrate");
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([this] { return settingsPanel().isVisible(); }, 2000));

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
    openEditor();
    ASSERT_TRUE (waitForWelcomePrompt());

    welcomePrompt()->triggerButtonClick ("Not Now");
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([] { return welcomePrompt() == nullptr; }, 2000));
    quorveltest::pumpMessages (50);

    EXPECT_FALSE (settingsPanel().isVisible());
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());

    editor.reset();
    openEditor();
    quorveltest::pumpMessages (150);
    EXPECT_EQ (welcomePrompt(), nullptr);
}

TEST_F (WelcomePromptTest, AnEditorClosedBeforeThePromptShowsNoneButCountsAsAsked)
{
    openEditor();
    editor.reset();

    quorveltest::pumpMessages (200);
    EXPECT_EQ (welcomePrompt(), nullptr);
    EXPECT_EQ (bytesOf (marker), blockOf (expectedMarker));
}

TEST_F (WelcomePromptTest, APromptStillOpenGoesWithItsEditor)
{
    openEditor();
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
    struct Case
    {
        int keyCode;
        bool opensSettings;
    };
    const Case cases[] = { { juce::KeyPress::returnKey, true }, { juce::KeyPress::escapeKey, false } };

    for (const auto& c : cases)
    {
        clearMarker();
        openEditor();
        ASSERT_TRUE (waitForWelcomePrompt());

        EXPECT_TRUE (static_cast<juce::Component*> (welcomePrompt())->keyPressed (juce::KeyPress (c.keyCode)));
        ASSERT_TRUE (quorveltest::pumpMessagesUntil ([] { return welcomePrompt() == nullptr; }, 2000));
        quorveltest::pumpMessages (50);

        EXPECT_EQ (settingsPanel().isVisible(), c.opensSettings) << c.keyCode;
        EXPECT_EQ (juce::PopupMenu::dismissAllActiveMenus(), c.opensSettings) << c.keyCode;
        editor.reset();
    }
}
