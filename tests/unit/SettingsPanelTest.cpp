/*
 * Exercises the settings panel against a real processor. Each fixture test gets a fresh processor
 * and a 360 × 649 panel, finds controls among the panel's direct children by button name or label
 * text, and moves parameters through the processor's state. The tests bring the panel's toggles up
 * to date by calling timerCallback or refreshFromParameters directly instead of waiting for the
 * timer. Clicks are posted and pumped until their effect is visible, calibration writes are read
 * back from a JSON file in the user application data directory, and an injected clock times
 * presses of the manual button. Tests without the fixture cover the static helpers that filter an
 * update's download address and version text.
 */
#include "editor/SettingsPanel.h"
#include "engine/ChorusQuorvelProcessor.h"
#include "engine/ParameterIds.h"
#include "engine/PluginIdentity.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using chorusquorvel::ChorusQuorvelProcessor;
using chorusquorvel::SettingsPanel;
namespace ParameterIds = chorusquorvel::ParameterIds;

namespace
{
// Returns the first direct child of the given type that matches, or nullptr; grandchildren are
// never searched.
template <typename ComponentType>
ComponentType* findChild (juce::Component& parent, const std::function<bool (ComponentType&)>& matches)
{
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<ComponentType*> (child))
            if (matches (*typed))
                return typed;
    return nullptr;
}

/** A left-button mouse event on a component, as its peer would deliver it; `pressedAt` is
    where the button went down. */
juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, juce::Point<float> pressedAt, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    // A left-button event with the component as both its target and its originator, one click, and
    // both timestamps set to now; dragged tells the receiver whether the mouse has moved since the
    // press.
    return { juce::Desktop::getInstance().getMainMouseSource(), position,
             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &component, &component, now,
             pressedAt, now, 1, dragged };
}

class SettingsPanelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<ChorusQuorvelProcessor>();
        // The panel holds a reference to the processor, which is why TearDown destroys the panel
        // first.
        panel = std::make_unique<SettingsPanel> (*processor);
        panel->setSize (360, 649);
    }

    void TearDown() override
    {
        panel.reset();
        processor.reset();
    }

    juce::TextButton& button (const char* name)
    {
        // Matches on the button's name, which for these buttons is their visible text, e.g. "?"
        // for the manual button.
        auto* found = findChild<juce::TextButton> (*panel, [name] (auto& b) { return b.getName() == name; });
        // Records a failure naming the missing control, so the test output says which one was not
        // found.
        EXPECT_NE (found, nullptr) << name;
        return *found;
    }

    juce::Label& label (const juce::String& startOfText)
    {
        // Matches on the start of the label's text, so a long label can be found by its first
        // words.
        auto* found = findChild<juce::Label> (*panel, [&] (auto& l) { return l.getText().startsWith (startOfText); });
        EXPECT_NE (found, nullptr) << startOfText;
        return *found;
    }

    // Each takes the first child of its type; the panel is looked up as having one slider and one
    // hyperlink.
    juce::Slider& levelSlider() { return *findChild<juce::Slider> (*panel, [] (auto&) { return true; }); }
    juce::HyperlinkButton& updateLink() { return *findChild<juce::HyperlinkButton> (*panel, [] (auto&) { return true; }); }

    void setPlain (const char* id, float plainValue)
    {
        auto* parameter = processor->parameters.getParameter (id);
        // Converts a value in the parameter's own range to the 0 to 1 form that
        // setValueNotifyingHost takes.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    // Reads the plain value that the processor's state holds, without any conversion.
    float rawValue (const char* id) { return processor->parameters.getRawParameterValue (id)->load(); }

    void clickAndWait (juce::Button& b, const std::function<bool()>& until)
    {
        b.triggerClick();
        // The click is posted, so the loop is pumped until the given condition holds, with a bound
        // of 10000.
        EXPECT_TRUE (quorveltest::pumpMessagesUntil (until, 10000));
    }

    std::unique_ptr<ChorusQuorvelProcessor> processor;
    std::unique_ptr<SettingsPanel> panel;
};
} // namespace

//==============================================================================
TEST_F (SettingsPanelTest, StartsHiddenWithItsTextsAndIds)
{
    EXPECT_FALSE (panel->isVisible());
    // The refresh timer does not run while the panel is hidden.
    EXPECT_FALSE (panel->isTimerRunning());

    EXPECT_EQ (button ("?").getComponentID(), "settingsManualButton");
    EXPECT_EQ (button ("Auto-Calibrate").getComponentID(), "autoCalibrateButton");
    EXPECT_EQ (button ("Off").getComponentID(), "bufferedOffButton");
    EXPECT_EQ (button ("On").getComponentID(), "bufferedOnButton");

    for (const auto* text : { "Settings", "Calibration Source", "Calibration Level (DI only)",
                              "Auto-Calibrate From Device", "Buffered Bypass" })
        EXPECT_EQ (label (text).getText(), text);

    EXPECT_EQ (label ("Off:").getText(),
               "Off: the footswitch bypasses the plugin, same as your DAW's bypass button.\n"
               "On: the footswitch switches to the pedal's own buffered bypass tone, and the plugin stays "
               "active in your DAW. Your DAW's bypass button still bypasses it completely.");

    EXPECT_FALSE (updateLink().isVisible());
}

TEST_F (SettingsPanelTest, StatusNamesTheLastCalibratedDevice)
{
    processor->setLastCalibratedDeviceName ("Focusrite Scarlett 2i2 (3rd Gen)");
    SettingsPanel another (*processor);
    EXPECT_NE (findChild<juce::Label> (another, [] (auto& l)
                                       { return l.getText() == "Last calibrated from: Focusrite Scarlett 2i2 (3rd Gen)"; }),
               nullptr);
}

TEST_F (SettingsPanelTest, RefreshShowsTheParameters)
{
    struct Case
    {
        float source, buffered;
        bool di, bufferedOn;
    };
    const Case cases[] = {
        { 0.0f, 0.0f, false, false },
        { 1.0f, 0.0f, true, false },
        { 1.0f, 1.0f, true, true },
        { 0.0f, 1.0f, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.source) + " " + juce::String (c.buffered));
        setPlain (ParameterIds::calibrationSource, c.source);
        setPlain (ParameterIds::bufferedBypass, c.buffered);
        // Runs one tick by hand rather than waiting for the timer.
        panel->timerCallback();

        EXPECT_EQ (button ("Line").getToggleState(), ! c.di);
        EXPECT_EQ (button ("DI").getToggleState(), c.di);
        // The level slider is enabled, and its label fully opaque, only when the source is DI;
        // with Line the label drops to half alpha.
        EXPECT_EQ (levelSlider().isEnabled(), c.di);
        EXPECT_NEAR (label ("Calibration Level").getAlpha(), c.di ? 1.0f : 0.5f, 0.01f);
        EXPECT_EQ (button ("On").getToggleState(), c.bufferedOn);
        EXPECT_EQ (button ("Off").getToggleState(), ! c.bufferedOn);
    }

    // Buffered bypass reads as on from exactly one half.
    processor->parameters.getRawParameterValue (ParameterIds::bufferedBypass)->store (0.5f);
    panel->refreshFromParameters();
    EXPECT_TRUE (button ("On").getToggleState());
    EXPECT_FALSE (button ("Off").getToggleState());
}

TEST_F (SettingsPanelTest, RefreshesEveryHundredMillisecondsWhileVisible)
{
    panel->setVisible (true);
    // Showing the panel starts the timer at 100 and hiding it stops it, so hidden panels never
    // refresh.
    EXPECT_TRUE (panel->isTimerRunning());
    EXPECT_EQ (panel->getTimerInterval(), 100);

    setPlain (ParameterIds::calibrationSource, 1.0f);
    // No manual tick here; the running timer has to pick up the change on its own.
    EXPECT_TRUE (quorveltest::pumpMessagesUntil ([this] { return button ("DI").getToggleState(); }, 10000));

    panel->setVisible (false);
    EXPECT_FALSE (panel->isTimerRunning());
}

TEST_F (SettingsPanelTest, LineAndDiSetTheSourceAndTheTogglesCatchUpAtTheNextTick)
{
    auto& di = button ("DI");
    auto& line = button ("Line");

    // The click writes the parameter, but the toggles only follow it at the next refresh.
    clickAndWait (di, [this] { return rawValue (ParameterIds::calibrationSource) == 1.0f; });
    EXPECT_FALSE (di.getToggleState()); // not until the refresh
    panel->timerCallback();
    EXPECT_TRUE (di.getToggleState());
    EXPECT_FALSE (line.getToggleState());
    // After the refresh to DI the level slider is enabled, as in RefreshShowsTheParameters.
    EXPECT_TRUE (levelSlider().isEnabled());

    clickAndWait (line, [this] { return rawValue (ParameterIds::calibrationSource) == 0.0f; });
    panel->timerCallback();
    EXPECT_TRUE (line.getToggleState());
    EXPECT_FALSE (levelSlider().isEnabled());
}

TEST_F (SettingsPanelTest, BufferedBypassButtonsSetTheParameterAndTogglesAtOnce)
{
    struct Gestures : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override {}
        // Counts gesture starts and ends separately, so an unbalanced gesture would show as
        // unequal counts.
        void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended) += 1; }
        int begun = 0, ended = 0;
    } gestures;

    auto* parameter = processor->parameters.getParameter (ParameterIds::bufferedBypass);
    parameter->addListener (&gestures);

    clickAndWait (button ("On"), [this] { return rawValue (ParameterIds::bufferedBypass) == 1.0f; });
    // Unlike Line and DI, these toggles follow the click at once, with no tick.
    EXPECT_TRUE (button ("On").getToggleState());
    EXPECT_FALSE (button ("Off").getToggleState());

    clickAndWait (button ("Off"), [this] { return rawValue (ParameterIds::bufferedBypass) == 0.0f; });
    EXPECT_FALSE (button ("On").getToggleState());
    EXPECT_TRUE (button ("Off").getToggleState());

    // Each of the two clicks wraps its change in exactly one begin and end gesture pair.
    EXPECT_EQ (gestures.begun, 2);
    EXPECT_EQ (gestures.ended, 2);
    // Removed before gestures goes out of scope, so the parameter keeps no pointer to it.
    parameter->removeListener (&gestures);
}

TEST_F (SettingsPanelTest, ChoiceButtonsDoNotFlipThemselves)
{
    for (const auto* name : { "Line", "DI", "Off", "On" })
    {
        // Toggleable, yet a click never flips the state and no radio group links them, so what
        // they show comes only from the panel setting it.
        EXPECT_TRUE (button (name).isToggleable()) << name;
        EXPECT_FALSE (button (name).getClickingTogglesState()) << name;
        EXPECT_EQ (button (name).getRadioGroupId(), 0) << name;
    }
}

TEST_F (SettingsPanelTest, LineAndDiWriteTheCalibrationFile)
{
    const auto file = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                           .getChildFile ("Quorvel/calibration.json");
    // Deleted first, so the existsAsFile wait below can only be met by a new write.
    file.deleteFile();

    clickAndWait (button ("DI"), [&] { return file.existsAsFile(); });
    auto json = juce::JSON::parse (file);
    // DI is written as source 1 and Line as source 0.
    EXPECT_EQ ((int) json["source"], 1);

    clickAndWait (button ("Line"), [&] { return (int) juce::JSON::parse (file)["source"] == 0; });
}

TEST_F (SettingsPanelTest, ManualButtonOpensTheManualOnAShortPress)
{
    int opened = 0;
    // Counts each call of the manual callback.
    panel->onOpenManual = [&] { ++opened; };

    // No press recorded.
    clickAndWait (button ("?"), [&] { return opened == 1; });

    // A short press.
    button ("?").setState (juce::Button::buttonDown);
    // A press recorded and released at once counts as short, so the click opens the manual again.
    button ("?").setState (juce::Button::buttonNormal);
    clickAndWait (button ("?"), [&] { return opened == 2; });
}

TEST_F (SettingsPanelTest, ALongPressOfTheManualButtonDoesNotOpenTheManual)
{
    // Held down (what a mouse press does to the button), painted down as a window shows it,
    // then released with the mouse; only the clock moves while it is held.
    juce::int64 now = 1000000;
    // The panel reads time through this hook, so only now moves while the button is held.
    panel->wallClockMilliseconds = [&] { return now; };
    int opened = 0;
    panel->onOpenManual = [&] { ++opened; };

    const struct
    {
        juce::int64 heldMs;
        bool opens;
    } rows[] = { { 0, true }, { 4999, true }, { 5000, false }, { 60000, false } };

    auto& manual = button ("?");
    const juce::Point<float> centre (10.0f, 10.0f);
    for (const auto& row : rows)
    {
        const auto before = opened;
        manual.setState (juce::Button::buttonDown);
        // Painting the button while it is down is the step a shown window would take during the
        // press.
        manual.createComponentSnapshot (manual.getLocalBounds());
        now += row.heldMs;
        // Called through Component, where mouseUp is reachable; virtual dispatch still runs the
        // button's own handler.
        static_cast<juce::Component&> (manual).mouseUp (mouseEvent (manual, centre, centre, false));
        quorveltest::pumpMessages (20);
        EXPECT_EQ (opened - before, row.opens ? 1 : 0) << "held " << row.heldMs << " ms";
        // A second between rows keeps one press's timing apart from the next.
        now += 1000;
    }
}

TEST_F (SettingsPanelTest, LevelSliderWritesTheCalibrationFileOnceAtTheEndOfADrag)
{
    const auto file = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                           .getChildFile ("Quorvel/calibration.json");
    // Line disables the slider, so the source is switched to DI first and a refresh applies it.
    setPlain (ParameterIds::calibrationSource, 1.0f); // the level slider works in DI only
    panel->refreshFromParameters();
    file.deleteFile();

    auto& slider = levelSlider();
    ASSERT_TRUE (slider.isEnabled());
    const auto startLevel = rawValue (ParameterIds::calibrationLevel);

    // Every step of the drag moves the parameter; none of them writes the file.
    const auto y = (float) slider.getHeight() / 2.0f;
    const juce::Point<float> pressedAt (20.0f, y);
    slider.mouseDown (mouseEvent (slider, pressedAt, pressedAt, false));
    float lastLevel = rawValue (ParameterIds::calibrationLevel);
    for (float x : { 60.0f, 110.0f, 170.0f, 140.0f })
    {
        // Each drag event carries the press point, so the slider measures the movement from there;
        // the last step moves back from 170 to 140.
        slider.mouseDrag (mouseEvent (slider, { x, y }, pressedAt, true));
        quorveltest::pumpMessages (10);
        EXPECT_NE (rawValue (ParameterIds::calibrationLevel), lastLevel) << x;
        lastLevel = rawValue (ParameterIds::calibrationLevel);
        EXPECT_FALSE (file.exists()) << x;
    }
    EXPECT_NE (lastLevel, startLevel);

    // Letting go writes it, with the level the drag ended at.
    slider.mouseUp (mouseEvent (slider, { 140.0f, y }, pressedAt, true));
    ASSERT_TRUE (file.existsAsFile());
    const auto json = juce::JSON::parse (file);
    EXPECT_EQ ((int) json["source"], 1);
    // The level goes through JSON as a double, hence the tolerance when it is compared with the
    // float parameter.
    EXPECT_NEAR ((double) json["level"], (double) lastLevel, 1.0e-4);

    // Nothing more is written after the drag: the file is not touched again.
    file.deleteFile();
    // Enough pumping for any delayed write to have happened by now.
    quorveltest::pumpMessages (250);
    EXPECT_FALSE (file.exists());
}

TEST_F (SettingsPanelTest, CloseCallsOnCloseWhenItIsSet)
{
    // Without a callback the click does nothing.
    button ("Close").triggerClick();
    // With onClose unset, the click must pass without calling anything or failing.
    quorveltest::pumpMessages (20);

    int closed = 0;
    panel->onClose = [&] { ++closed; };
    clickAndWait (button ("Close"), [&] { return closed == 1; });
}

//==============================================================================
TEST_F (SettingsPanelTest, LaysOutOneColumn)
{
    panel->setSize (360, 649);
    const struct
    {
        const char* name;
        int y, height;
    } rows[] = {
        { "Close", 16, 32 }, { "?", 16, 32 }, { "Line", 120, 28 }, { "DI", 120, 28 },
        { "Auto-Calibrate", 248, 28 }, { "Off", 346, 28 }, { "On", 346, 28 },
    };
    for (const auto& row : rows)
    {
        // The column starts 16 from the top: the header buttons are 32 high, the choice buttons
        // 28.
        EXPECT_EQ (button (row.name).getY(), row.y) << row.name;
        EXPECT_EQ (button (row.name).getHeight(), row.height) << row.name;
    }

    // 360 − 16 − 70 = 274, so the Close button ends 16 from the right edge.
    EXPECT_EQ (button ("Close").getBounds(), juce::Rectangle<int> (274, 16, 70, 32));
    EXPECT_EQ (button ("?").getBounds(), juce::Rectangle<int> (16, 16, 40, 32));
    // The title fills the space between the manual button, which ends at 16 + 40 = 56, and the
    // Close button at 274.
    EXPECT_EQ (label ("Settings").getBounds(), juce::Rectangle<int> (56, 16, 218, 32));
    // A 16 margin on each side leaves a column of 360 − 32 = 328.
    EXPECT_EQ (updateLink().getBounds(), juce::Rectangle<int> (16, 64, 328, 20));
    EXPECT_EQ (label ("Calibration Source").getBounds(), juce::Rectangle<int> (16, 100, 328, 20));
    EXPECT_EQ (label ("Calibration Level").getBounds(), juce::Rectangle<int> (16, 164, 328, 20));
    EXPECT_EQ (levelSlider().getBounds(), juce::Rectangle<int> (16, 184, 328, 28));
    EXPECT_EQ (label ("Auto-Calibrate From").getBounds(), juce::Rectangle<int> (16, 228, 328, 20));
    EXPECT_EQ (label ("Buffered Bypass").getBounds(), juce::Rectangle<int> (16, 326, 328, 20));
    EXPECT_EQ (label ("Off:").getBounds(), juce::Rectangle<int> (16, 380, 328, 80));

    // An odd column width puts the extra pixel on the right-hand button.
    panel->setSize (271, 649);
    // 271 − 32 = 239: Line gets 119 and DI the remaining 120, starting at 16 + 119 = 135.
    EXPECT_EQ (button ("Line").getBounds(), juce::Rectangle<int> (16, 120, 119, 28));
    EXPECT_EQ (button ("DI").getBounds(), juce::Rectangle<int> (135, 120, 120, 28));

    // Short panels cut the lowest rows first; 64 high leaves only the header.
    panel->setSize (360, 400);
    // 400 high leaves 400 − 16 = 384 for the column, so the explanation row starting at 380 keeps
    // only 4.
    EXPECT_EQ (label ("Off:").getBounds(), juce::Rectangle<int> (16, 380, 328, 4));
    panel->setSize (360, 64);
    EXPECT_EQ (button ("Close").getHeight(), 32);
    EXPECT_EQ (button ("Line").getHeight(), 0);
    // At 64 high the column ends at 64 − 16 = 48, just where the header ends, so the Line row
    // starts there with no height.
    EXPECT_EQ (button ("Line").getY(), 48);
    panel->setSize (20, 20);
    // Past the margins nothing is left, so even the header collapses to zero size at its corner.
    EXPECT_EQ (button ("Close").getBounds(), juce::Rectangle<int> (16, 16, 0, 0));
}

//==============================================================================
TEST (SettingsPanelUpdateLink, OffersOnlyAnAddressSafeToHandToTheDesktop)
{
    const struct
    {
        const char* url;
        bool safe;
    } cases[] = {
        { "https://halvanestudio.com/quorvel", true },
        { "https://downloads.halvanestudio.com/Quorvel-1.1.0.zip", true },
        { "https://halvanestudio.com", true },
        { "https://halvanestudio.com:8443/get?v=1.1.0&os=linux#top", true },
        { "https://cdn-1.example.org/a/b/c%20d.zip", true },
        { "http://halvanestudio.com/quorvel", false },
        { "HTTPS://halvanestudio.com/quorvel", false },
        { "ftp://halvanestudio.com/quorvel", false },
        { "file:///etc/passwd", false },
        { "https://", false },
        { "https:///path", false },
        { "https://:443/path", false },
        { "https://host:/path", false },
        { "https://host:44a/path", false },
        { "https://.example.com/", false },
        { "https://exa_mple.com/", false },
        { "https://halvanestudio.com/\"; rm -rf ~; \"", false },
        { "https://halvanestudio.com/$(reboot)", false },
        { "https://halvanestudio.com/${HOME}", false },
        { "https://halvanestudio.com/`id`", false },
        { "https://halvanestudio.com/it's", false },
        { "https://halvanestudio.com/a\\b", false },
        { "https://halvanestudio.com/a b", false },
        { "https://halvanestudio.com/a\tb", false },
        { "https://halvanestudio.com/a\nb", false },
        { "https://halvanestudio.com/a\rb", false },
        { "https://halvanestudio.com/a\x01" "b", false },
        { "https://halvanestudio.com/a\x7f" "b", false },
        { " https://halvanestudio.com/", false },
        { "https://halvanestudio.com/ ", false },
        { "", false },
    };

    for (const auto& c : cases)
    {
        const auto url = juce::String::fromUTF8 (c.url);
        // Only lowercase https with a non-empty host made of letters, digits, hyphens and dots,
        // not starting with a dot, passes. Any port must be digits and present. Quotes, shell
        // substitutions, backslashes, spaces and control characters anywhere reject the address,
        // while percent escapes, query and fragment pass.
        EXPECT_EQ (SettingsPanel::isSafeDownloadUrl (url), c.safe) << c.url;
        // safeDownloadUrl returns a passing address unchanged and the product page address for
        // every other input, including the empty one.
        EXPECT_EQ (SettingsPanel::safeDownloadUrl (url),
                   c.safe ? url : juce::String (chorusquorvel::identity::productPageUrl))
            << c.url;
    }

    // White space and controls beyond ASCII: no-break space, line separator, a C1 control.
    for (const auto* text : { "https://halvanestudio.com/a\xc2\xa0" "b", "https://halvanestudio.com/a\xe2\x80\xa8" "b",
                              "https://halvanestudio.com/a\xc2\x85" "b" })
        EXPECT_FALSE (SettingsPanel::isSafeDownloadUrl (juce::String::fromUTF8 (text))) << text;

    // The fallback address itself must pass, so the replacement never hands an unsafe address to
    // the desktop.
    EXPECT_TRUE (SettingsPanel::isSafeDownloadUrl (chorusquorvel::identity::productPageUrl));
}

TEST (SettingsPanelUpdateLink, ShowsOnlyDigitsAndDotsOfAVersion)
{
    const struct
    {
        const char* text;
        const char* shown;
    } cases[] = {
        { "1.1.0", "1.1.0" },
        { "2.0-beta", "2.0" },
        { "1.2.3\"; $(x)", "1.2.3" },
        { "v10.20.30 ", "10.20.30" },
        { "next", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (SettingsPanel::versionDigits (c.text), juce::String (c.shown)) << c.text;
}

TEST_F (SettingsPanelTest, UpdateLinkAppearsOnceANewerVersionIsKnownAndKeepsItsFirstText)
{
    panel->refreshFromParameters();
    // With no newer version known, the link stays hidden after a refresh.
    EXPECT_FALSE (updateLink().isVisible());

    processor->updateChecker.latestVersion = "1.1.0<b>";
    processor->updateChecker.downloadUrl = "https://halvanestudio.com/get/$(reboot)";
    // Showing the panel starts the timer, and its refresh is what reveals the link.
    panel->setVisible (true);
    EXPECT_TRUE (quorveltest::pumpMessagesUntil ([this] { return updateLink().isVisible(); }, 10000));

    // The markup after 1.1.0 does not appear in the shown text.
    EXPECT_EQ (updateLink().getButtonText(), "Update available: v1.1.0 (you have v1.0.9) - download");
    // The download address fails the safety check, so both the link target and its tooltip fall
    // back to the product page.
    EXPECT_EQ (updateLink().getURL().toString (true), juce::String (chorusquorvel::identity::productPageUrl));
    EXPECT_EQ (updateLink().getTooltip(), juce::String (chorusquorvel::identity::productPageUrl));

    processor->updateChecker.latestVersion = "1.2.0";
    processor->updateChecker.downloadUrl = "https://halvanestudio.com/get/1.2.0";
    panel->refreshFromParameters();
    // Once set, the text stays that of the first version seen, even after a newer one and a
    // refresh.
    EXPECT_EQ (updateLink().getButtonText(), "Update available: v1.1.0 (you have v1.0.9) - download");
}

TEST_F (SettingsPanelTest, UpdateLinkKeepsASafeDownloadAddress)
{
    processor->updateChecker.latestVersion = "1.1.0";
    processor->updateChecker.downloadUrl = "https://halvanestudio.com/get?v=1.1.0&os=linux";
    panel->refreshFromParameters();
    ASSERT_TRUE (updateLink().isVisible());
    // A passing address is kept exactly, query string included.
    EXPECT_EQ (updateLink().getURL().toString (true), "https://halvanestudio.com/get?v=1.1.0&os=linux");
}
