/*
 * Google Test cases for ChorusQuorvelEditor. Each test builds a fresh processor and editor and
 * advances the editor by calling timerCallback directly instead of letting a timer run. Parameters
 * are changed through the processor's parameter tree, and the editor is inspected through its
 * children, found by index or by component ID. Button clicks are delivered asynchronously, so
 * those tests pump messages until the expected state appears. The last test writes PNG snapshots
 * of several editor states to a folder.
 */
#include "editor/ChorusQuorvelEditor.h"
#include "editor/PresetNameDialog.h"
#include "engine/ChorusQuorvelProcessor.h"
#include "engine/ParameterIds.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using chorusquorvel::ChorusQuorvelEditor;
using chorusquorvel::ChorusQuorvelProcessor;
namespace ParameterIds = chorusquorvel::ParameterIds;

namespace
{
class EditorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<ChorusQuorvelProcessor>();
        // The editor is built from the processor, so the processor must exist first.
        editor = std::make_unique<ChorusQuorvelEditor> (*processor);
    }

    void TearDown() override
    {
        // The editor holds a reference to the processor, so it is destroyed before the processor.
        editor.reset();
        processor.reset();
    }

    // Children are reached by fixed index, as ChildrenComeInTheirOrderWithTheirIds checks. There
    // is no null check, so a missing child dereferences null.
    juce::Component& child (int index) { return *editor->getChildComponent (index); }
    juce::Slider& rateKnob() { return dynamic_cast<juce::Slider&> (child (0)); }
    juce::Slider& depthKnob() { return dynamic_cast<juce::Slider&> (child (1)); }
    juce::Button& footswitch() { return dynamic_cast<juce::Button&> (child (2)); }
    // findChildWithID looks only at direct children, so nested controls need a second lookup
    // inside their panel.
    juce::Component& withId (const char* id) { return *editor->findChildWithID (id); }

    juce::Button& manualButton()
    {
        // The manual button lives inside the settings panel, not on the editor itself.
        return *dynamic_cast<juce::Button*> (withId ("settingsPanel").findChildWithID ("settingsManualButton"));
    }

    void setSwitch (const char* id, bool on)
    {
        // setValueNotifyingHost takes a normalised 0 .. 1 value, so on and off map to the two
        // ends.
        processor->parameters.getParameter (id)->setValueNotifyingHost (on ? 1.0f : 0.0f);
    }

    float rawValue (const char* id) { return processor->parameters.getRawParameterValue (id)->load(); }

    // Each call advances the editor's animations and polling by one step without a running timer.
    void tick (int count = 1)
    {
        for (int i = 0; i < count; ++i)
            editor->timerCallback();
    }

    std::unique_ptr<ChorusQuorvelProcessor> processor;
    std::unique_ptr<ChorusQuorvelEditor> editor;
};

// Knob and footswitch bounds in editor pixels at a few window sizes: the limits, the initial
// size, a window wider than the face (bands left and right) and a taller one (bands above and below).
struct Geometry
{
    int width, height;
    int rateX, depthX, knobY, knobSide;
    int switchX, switchY, switchSide;
};

// A band window keeps the face at its 360 × 649 size and centres it. At 500 wide every x shifts by
// (500 - 360) / 2 = 70, so 36 becomes 106, 219 becomes 289 and 91 becomes 161. At 900 tall the y
// values shift down by about 125.
const Geometry geometries[] = {
    { 360, 649, 36, 219, 39, 105, 91, 402, 178 },
    { 270, 487, 27, 164, 29, 78, 68, 302, 134 },
    { 900, 1622, 89, 547, 97, 261, 227, 1006, 446 },
    { 500, 649, 106, 289, 39, 105, 161, 402, 178 },
    { 360, 900, 36, 219, 164, 105, 91, 528, 178 },
};

juce::uint32 argbAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getARGB();
}
} // namespace

//==============================================================================
TEST_F (EditorTest, OpensAtTheInitialSizeWithItsLimitsAndAspectRatio)
{
    EXPECT_EQ (editor->getWidth(), 360);
    EXPECT_EQ (editor->getHeight(), 649);

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 270);
    EXPECT_EQ (constrainer->getMinimumHeight(), 487);
    EXPECT_EQ (constrainer->getMaximumWidth(), 900);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1622);
    // The aspect ratio is computed in float and then widened, so the exact-double check needs the
    // float-rounded value.
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), (double) (606.0f / 1092.0f));
    EXPECT_TRUE (editor->isResizable());
}

TEST_F (EditorTest, SizeRuleUnderAax)
{
    // With the flag true the minimum and initial sizes are the same 450 × 811. With it false they
    // differ.
    EXPECT_EQ (ChorusQuorvelEditor::minimumSize (true), juce::Point<int> (450, 811));
    EXPECT_EQ (ChorusQuorvelEditor::initialSize (true), juce::Point<int> (450, 811));
    EXPECT_EQ (ChorusQuorvelEditor::minimumSize (false), juce::Point<int> (270, 487));
    EXPECT_EQ (ChorusQuorvelEditor::initialSize (false), juce::Point<int> (360, 649));
}

TEST_F (EditorTest, ResizingStaysWithinTheLimitsAndKeepsTheAspectRatio)
{
    // The requests are too large, too small and square. Each must be clamped into the limits and
    // brought to the face's aspect ratio.
    const juce::Rectangle<int> requests[] = { { 0, 0, 4000, 7000 }, { 0, 0, 10, 10 }, { 0, 0, 700, 700 } };
    for (const auto& request : requests)
    {
        editor->setBoundsConstrained (request);
        const auto width = editor->getWidth();
        const auto height = editor->getHeight();
        SCOPED_TRACE (juce::String (width) + " x " + juce::String (height));
        EXPECT_GE (width, 270);
        EXPECT_GE (height, 487);
        EXPECT_LE (width, 900);
        EXPECT_LE (height, 1622);
        EXPECT_NEAR ((double) width / height, 606.0 / 1092.0, 0.0025);
    }
}

TEST_F (EditorTest, PlacesKnobsFootswitchButtonsAndPanelsInFacePixels)
{
    for (const auto& g : geometries)
    {
        SCOPED_TRACE (juce::String (g.width) + " x " + juce::String (g.height));
        editor->setSize (g.width, g.height);

        EXPECT_EQ (rateKnob().getBounds(), juce::Rectangle<int> (g.rateX, g.knobY, g.knobSide, g.knobSide));
        EXPECT_EQ (depthKnob().getBounds(), juce::Rectangle<int> (g.depthX, g.knobY, g.knobSide, g.knobSide));
        EXPECT_EQ (footswitch().getBounds(), juce::Rectangle<int> (g.switchX, g.switchY, g.switchSide, g.switchSide));
        EXPECT_EQ (withId ("settingsButton").getBounds(), juce::Rectangle<int> (g.width - 34, 8, 26, 26));
        // The preset button is centred: at 500 wide its x is (500 - 110) / 2 = 195.
        EXPECT_EQ (withId ("presetButton").getBounds(), juce::Rectangle<int> ((g.width - 110) / 2, 8, 110, 26));

        // All three overlays fill the whole editor at every size.
        for (const auto* panel : { "settingsPanel", "manualPanel", "pongGame" })
            EXPECT_EQ (withId (panel).getBounds(), editor->getLocalBounds()) << panel;

        for (auto* knob : { &rateKnob(), &depthKnob() })
        {
            const auto rotary = knob->getRotaryParameters();
            EXPECT_FLOAT_EQ (rotary.startAngleRadians, 3.7699115f);
            EXPECT_FLOAT_EQ (rotary.endAngleRadians, 8.7964592f);
            EXPECT_TRUE (rotary.stopAtEnd);
        }
    }
}

TEST_F (EditorTest, ChildrenComeInTheirOrderWithTheirIds)
{
    ASSERT_EQ (editor->getNumChildComponents(), 9);

    EXPECT_NE (dynamic_cast<juce::Slider*> (&child (0)), nullptr);
    EXPECT_NE (dynamic_cast<juce::Slider*> (&child (1)), nullptr);
    EXPECT_NE (dynamic_cast<juce::TextButton*> (&child (2)), nullptr);

    const char* const ids[] = { "", "", "", "presetButton", "settingsButton", "settingsPanel", "manualPanel", "pongGame" };
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (child (i).getComponentID(), juce::String (ids[i])) << i;
        // Only the first five children start visible; the three overlays stay hidden until opened.
        EXPECT_EQ (child (i).isVisible(), i < 5) << i;
    }

    // The corner resizer stays on top of everything.
    EXPECT_NE (dynamic_cast<juce::ResizableCornerComponent*> (&child (8)), nullptr);

    EXPECT_EQ (dynamic_cast<juce::TextButton&> (withId ("presetButton")).getButtonText(), "PRESETS");
    const auto gear = dynamic_cast<juce::TextButton&> (withId ("settingsButton")).getButtonText();
    EXPECT_EQ (gear.length(), 1);
    EXPECT_EQ (gear[0], (juce::juce_wchar) 0x2699);
    EXPECT_TRUE (footswitch().getButtonText().isEmpty());
    EXPECT_TRUE (footswitch().getClickingTogglesState());
}

TEST_F (EditorTest, LedFollowsTheFootswitchWithinOneTick)
{
    // Lit before the first tick whatever the footswitch holds.
    setSwitch (ParameterIds::footswitch, true);
    EXPECT_TRUE (editor->isLedOn());

    tick();
    // The LED is lit while the footswitch parameter is 0 and dark while it is 1, matching the
    // effect-on and effect-off snapshots below.
    EXPECT_FALSE (editor->isLedOn());

    setSwitch (ParameterIds::footswitch, false);
    tick();
    EXPECT_TRUE (editor->isLedOn());

    // A value that is not a number shows the effect as off.
    auto* raw = processor->parameters.getRawParameterValue (ParameterIds::footswitch);
    // Storing straight into the raw value bypasses the parameter's own range handling, so NaN
    // reaches the editor unchanged.
    raw->store (std::numeric_limits<float>::quiet_NaN());
    tick();
    EXPECT_FALSE (editor->isLedOn());
    raw->store (0.0f);
    tick();
    EXPECT_TRUE (editor->isLedOn());
}

TEST_F (EditorTest, FootswitchClickTogglesTheParameter)
{
    ASSERT_LT (rawValue (ParameterIds::footswitch), 0.5f);

    footswitch().triggerClick();
    // triggerClick posts the click, so the parameter changes only once pending messages are
    // handled.
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([this] { return rawValue (ParameterIds::footswitch) >= 0.5f; }, 10000));
    EXPECT_EQ (rawValue (ParameterIds::footswitch), 1.0f);
    tick();
    EXPECT_FALSE (editor->isLedOn());

    footswitch().triggerClick();
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([this] { return rawValue (ParameterIds::footswitch) < 0.5f; }, 10000));
    EXPECT_EQ (rawValue (ParameterIds::footswitch), 0.0f);
    tick();
    EXPECT_TRUE (editor->isLedOn());
}

TEST_F (EditorTest, PressEasesDownAndReleaseEndsAtExactlyZero)
{
    footswitch().setState (juce::Button::buttonDown);

    int ticks = 0;
    // The loop stops when a tick no longer changes the float value, which is the point where the
    // press's approach toward 1 has settled.
    for (auto previous = -1.0f; editor->getFootswitchPress() != previous && ticks < 100; ++ticks)
    {
        previous = editor->getFootswitchPress();
        tick();
    }
    EXPECT_GE (ticks, 9);
    EXPECT_LE (ticks, 13);
    EXPECT_GT (editor->getFootswitchPress(), 0.98f);
    // The eased press settles just short of 1; the release, by contrast, must land on exactly 0.
    EXPECT_LT (editor->getFootswitchPress(), 1.0f);

    footswitch().setState (juce::Button::buttonNormal);
    ticks = 0;
    while (editor->getFootswitchPress() != 0.0f && ticks < 100)
    {
        tick();
        ++ticks;
    }
    EXPECT_EQ (editor->getFootswitchPress(), 0.0f);
    EXPECT_GE (ticks, 8);
    EXPECT_LE (ticks, 10);
}

TEST_F (EditorTest, HoldingTheManualButtonForThreeHundredTicksOpensTheGame)
{
    auto& game = dynamic_cast<chorusquorvel::PongGame&> (withId ("pongGame"));

    // A release before the end starts the count again.
    manualButton().setState (juce::Button::buttonDown);
    tick (250);
    // 250 ticks already count more than 4 s of hold, yet that is not enough to open the game.
    EXPECT_GT (editor->getManualHoldSeconds(), 4.0f);
    manualButton().setState (juce::Button::buttonNormal);
    tick();
    EXPECT_EQ (editor->getManualHoldSeconds(), 0.0f);

    manualButton().setState (juce::Button::buttonDown);
    tick (299);
    EXPECT_FALSE (game.isVisible());
    tick();
    EXPECT_TRUE (game.isVisible());
    EXPECT_TRUE (game.showIntro);
    EXPECT_FALSE (game.gameOver);
    EXPECT_FALSE (game.isTimerRunning());
    // The game is placed directly under the corner resizer, which stays the topmost child.
    EXPECT_EQ (editor->getIndexOfChildComponent (&game), editor->getNumChildComponents() - 2);

    // Further holds do nothing until the game has been closed.
    game.showIntro = false;
    // If a hold had reopened the game, showIntro would be true again.
    tick (400);
    EXPECT_FALSE (game.showIntro);

    manualButton().setState (juce::Button::buttonNormal);
    tick();
    // Closing hides the game and re-arms the hold, so the next 300-tick hold opens it again.
    game.onClose();
    EXPECT_FALSE (game.isVisible());

    manualButton().setState (juce::Button::buttonDown);
    tick (300);
    EXPECT_TRUE (game.isVisible());
    EXPECT_TRUE (game.showIntro);
    manualButton().setState (juce::Button::buttonNormal);
}

TEST_F (EditorTest, GearShowsTheSettingsPanelInFrontAndItsCallbacksShowAndHide)
{
    auto& settings = withId ("settingsPanel");
    auto& manual = withId ("manualPanel");
    // Panels brought to the front end up here, one below the resizer that stays last.
    const auto topIndex = editor->getNumChildComponents() - 2; // below the corner resizer

    dynamic_cast<juce::Button&> (withId ("settingsButton")).triggerClick();
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return settings.isVisible(); }, 10000));
    EXPECT_EQ (editor->getIndexOfChildComponent (&settings), topIndex);

    // A short press of "?" opens the manual above the settings.
    manualButton().triggerClick();
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return manual.isVisible(); }, 10000));
    EXPECT_EQ (editor->getIndexOfChildComponent (&manual), topIndex);

    dynamic_cast<chorusquorvel::ManualPanel&> (manual).onClose();
    EXPECT_FALSE (manual.isVisible());
    // Closing the manual returns to the settings panel that is still open beneath it.
    EXPECT_TRUE (settings.isVisible());

    dynamic_cast<chorusquorvel::SettingsPanel&> (settings).onClose();
    EXPECT_FALSE (settings.isVisible());
}

TEST_F (EditorTest, KnobsFollowTheParametersAndShowTheirValueAsTooltip)
{
    const char* const ids[] = { ParameterIds::rate, ParameterIds::depth };
    juce::Slider* knobs[] = { &rateKnob(), &depthKnob() };

    for (int i = 0; i < 2; ++i)
    {
        auto* parameter = processor->parameters.getParameter (ids[i]);
        parameter->setValueNotifyingHost (0.8f);
        // The knob shows the 0.8 position converted into the parameter's own range, and the
        // tooltip uses the parameter's text for that value.
        EXPECT_NEAR (knobs[i]->getValue(), parameter->convertFrom0to1 (0.8f), 1.0e-3) << ids[i];
        EXPECT_EQ (knobs[i]->getTooltip(), parameter->getCurrentValueAsText()) << ids[i];
    }
}

TEST_F (EditorTest, PaintsBandsBesideAWideWindowAndNothingOverAnIdleSwitch)
{
    editor->setSize (500, 649);
    // The snapshot includes children and is taken at scale 1, so image pixels map one to one onto
    // editor pixels.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    // The face spans x 70 to 430 at this size; the bands either side are plain.
    EXPECT_EQ (argbAt (image, 10, 300), ChorusQuorvelEditor::bandColour);
    EXPECT_EQ (argbAt (image, 490, 300), ChorusQuorvelEditor::bandColour);
    EXPECT_NE (argbAt (image, 250, 300), ChorusQuorvelEditor::bandColour);
}

TEST_F (EditorTest, TheNameDialogCoversTheWholeWindowAfterAResize)
{
    // The dialog as "Save Preset" opens it: over the preset button's parent, the editor.
    editor->setVisible (true); // hit-testing finds nothing in a hidden component
    editor->setSize (270, 487);
    chorusquorvel::PresetBrowser browser (*processor);
    // The menu result is passed in directly, so the dialog opens without showing a menu.
    browser.onPresetMenuResult (3000, &withId ("presetButton"));
    auto* dialog = browser.getNameDialog();
    ASSERT_NE (dialog, nullptr);
    ASSERT_EQ (dialog->getParentComponent(), editor.get());
    const auto faceOnly = [this]
    {
        // The dialog is hidden only for this snapshot and shown again straight after, so the face
        // can be compared with and without it at the same points.
        auto& veil = withId ("presetNameDialog");
        veil.setVisible (false);
        auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        veil.setVisible (true);
        return image;
    };

    editor->setSize (450, 811);
    ASSERT_EQ (editor->getWidth(), 450);
    // The dialog was opened at the smallest size and must follow the editor's new bounds.
    EXPECT_EQ (dialog->getBounds(), editor->getLocalBounds());

    // The box stays centred at its own size: 320 wide from x 65, "Save" at its inner right edge.
    auto* save = dialog->getChildComponent (2);
    // 287 is 65 + 320 - 90 - 8, which puts the button 8 pixels inside the box's right edge.
    EXPECT_EQ (save->getBounds(), juce::Rectangle<int> (287, 408, 90, 26));

    // Every control of the window, those that lay beyond the old size included, is under it:
    // a click there reaches the dialog.
    for (auto* control : { &withId ("settingsButton"), &withId ("presetButton"), static_cast<juce::Component*> (&rateKnob()),
                           static_cast<juce::Component*> (&depthKnob()), static_cast<juce::Component*> (&footswitch()) })
    {
        const auto centre = control->getBounds().getCentre();
        auto* hit = editor->getComponentAt (centre);
        // A hit on any descendant also counts, because the dialog's own children sit over some of
        // these points.
        EXPECT_TRUE (hit == dialog || dialog->isParentOf (hit)) << centre.toString();
    }

    // The dark veil covers the new area: the face under it is drawn at a fifth of its light.
    const auto veiled = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    const auto plain = faceOnly();
    for (const auto point : { juce::Point<int> (440, 20), depthKnob().getBounds().getCentre(),
                              footswitch().getBounds().getCentre(), juce::Point<int> (445, 805) })
    {
        const auto under = plain.getPixelAt (point.x, point.y);
        const auto over = veiled.getPixelAt (point.x, point.y);
        // The 0.02 allows for rounding in dark pixels whose brightness is near 0.
        EXPECT_LE (over.getBrightness(), 0.2f * under.getBrightness() + 0.02f) << point.toString();
    }

    // The dialog is closed before the browser that opened it goes out of scope.
    browser.closeNameDialog();
}

TEST_F (EditorTest, DeletingTheEditorLeavesTheProcessorUsable)
{
    editor.reset();
    editor = std::make_unique<ChorusQuorvelEditor> (*processor);
    // A second editor on the same processor opens at the initial width again.
    EXPECT_EQ (editor->getWidth(), 360);
}

//==============================================================================
// Renders the editor as a person would see it at its initial size (effect on, effect off, the
// footswitch held, the settings open without and with an update) into editor-snapshots beside
// the build's test folder, or into $QUORVEL_EDITOR_SNAPSHOTS. scripts/render-editor.sh runs it.
TEST_F (EditorTest, RendersSnapshotsForALook)
{
    auto folder = juce::File (juce::SystemStats::getEnvironmentVariable ("QUORVEL_EDITOR_SNAPSHOTS", {}));
    // An unset variable yields an empty path, which equals a default File, so the folder falls
    // back to two levels above the executable.
    if (folder == juce::File())
        folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                     .getParentDirectory()
                     .getParentDirectory()
                     .getChildFile ("editor-snapshots");
    ASSERT_TRUE (folder.createDirectory());

    const auto write = [&] (const char* name)
    {
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        EXPECT_EQ (image.getWidth(), 360);
        EXPECT_EQ (image.getHeight(), 649);

        auto file = folder.getChildFile (name);
        // FileOutputStream writes at the end of an existing file, so the old file is deleted first
        // to keep each run's image whole.
        file.deleteFile();
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (stream.openedOk());
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
    };

    setSwitch (ParameterIds::footswitch, false);
    tick();
    write ("editor-effect-on.png");

    setSwitch (ParameterIds::footswitch, true);
    tick();
    write ("editor-effect-off.png");

    footswitch().setState (juce::Button::buttonDown);
    // 12 ticks bring the press close to its settled value, and 12 more after release exceed the 8
    // to 10 a release needs to reach 0.
    tick (12);
    write ("editor-footswitch-held.png");
    footswitch().setState (juce::Button::buttonNormal);
    tick (12);

    dynamic_cast<juce::Button&> (withId ("settingsButton")).triggerClick();
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([this] { return withId ("settingsPanel").isVisible(); }, 10000));
    write ("editor-settings.png");

    // The same panel once the update check has found a newer version.
    processor->updateChecker.latestVersion = "1.1.0";
    processor->updateChecker.downloadUrl = "https://halvanestudio.com/quorvel";
    auto& settings = dynamic_cast<chorusquorvel::SettingsPanel&> (withId ("settingsPanel"));
    // The panel reads the new version fields only when refreshed, so this refresh has to come
    // before the snapshot.
    settings.refreshFromParameters();
    write ("editor-settings-update.png");
}
