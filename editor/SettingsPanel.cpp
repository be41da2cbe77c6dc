/*
 * The settings panel of the editor shows and edits the processor's calibration source, calibration
 * level and buffered-bypass parameters, offers a menu of calibrated interfaces and preamps, and
 * shows an update link when a newer version is known. Clicks write parameters through the
 * processor's parameter tree and save the calibration. refreshFromParameters pulls the parameters
 * back into the toggles, the slider's enabled state and the link; it runs in the constructor, on
 * becoming visible, after changes and every 100 ms while visible. The calibration menu is
 * asynchronous and guarded, so an answer that arrives after the panel is gone is dropped. The
 * manual button tells a short click, which opens the manual, from a long hold, which it ignores.
 */
#include "editor/SettingsPanel.h"

#include "editor/PanelStyle.h"

#include "engine/CalibrationTable.h"
#include "engine/ChorusQuorvelProcessor.h"
#include "engine/ParameterIds.h"
#include "engine/PluginIdentity.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace chorusquorvel
{

namespace
{
// Shown in helpLabel beneath the two buffered-bypass switches.
const char* const bufferedBypassHelp =
    "Off: the footswitch bypasses the plugin, same as your DAW's bypass button.\n"
    "On: the footswitch switches to the pedal's own buffered bypass tone, and the plugin stays "
    "active in your DAW. Your DAW's bypass button still bypasses it completely.";

// The two-way switches show their state by colour: a light face with dark text when chosen.
void styleChoiceButton (juce::TextButton& button)
{
    // Toggleable so that setToggleState switches the face between the off and on colours set
    // below.
    button.setToggleable (true);
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff202026));
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xfff2eee6));
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (0x99ffffff));
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff000000));
}

bool isShellSafeUrlCharacter (juce::juce_wchar c)
{
    // Printable ASCII only: no white space, no control characters, nothing beyond ASCII
    // (where Unicode white space and controls live), and none of the characters that keep
    // their meaning inside a double-quoted shell word or could end it.
    if (c <= 0x20 || c >= 0x7f)
        return false;

    return c != '"' && c != '\'' && c != '`' && c != '$' && c != '\\';
}

// Used only on the host part, after the whole address has already passed the ASCII check, so the
// letters and digits accepted here are ASCII ones.
bool isHostCharacter (juce::juce_wchar c)
{
    return juce::CharacterFunctions::isLetterOrDigit (c) || c == '-' || c == '.';
}

// A menu item shows the row without its brand: the brand is the submenu it sits in.
juce::String menuLabelOf (const CalibrationEntry& row)
{
    // For example, a row with model "X" and generation "2" gives "X (2)"; an empty generation
    // gives just the model.
    return row.generation.isEmpty() ? row.model : row.model + " (" + row.generation + ")";
}

juce::String notListedText()
{
    return juce::String::fromUTF8 ("Not listed \xe2\x80\x94 use average"); // the dash is U+2014
}
} // namespace

//==============================================================================
SettingsPanel::SettingsPanel (ChorusQuorvelProcessor& processorToUse)
    : processor (processorToUse)
{
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setFont (juce::Font (18.0f, juce::Font::bold));
    addAndMakeVisible (titleLabel);

    // onClose may be unset, in which case the button does nothing.
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);

    manualButton.setComponentID ("settingsManualButton");
    manualButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x66000000));
    manualButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xccffffff));
    // The state change records when the press began; the click then decides from the hold time
    // whether to open the manual.
    manualButton.onStateChange = [this] { onManualButtonStateChanged(); };
    manualButton.onClick = [this] { onManualButtonClicked(); };
    addAndMakeVisible (manualButton);

    for (auto* label : { &sourceLabel, &levelLabel, &autoCalibrateLabel, &calibrationStatusLabel, &bufferedLabel, &helpLabel })
        addAndMakeVisible (*label);

    updateLink.setFont (juce::Font (13.0f, juce::Font::plain), false, juce::Justification::centredLeft);
    updateLink.setColour (juce::HyperlinkButton::textColourId, juce::Colour (0xffc8a96e));
    // Added hidden: updateUpdateLink shows it once a newer version is known.
    addChildComponent (updateLink);

    styleChoiceButton (lineButton);
    styleChoiceButton (diButton);
    lineButton.onClick = [this] { setCalibrationSource (0); };
    diButton.onClick = [this] { setCalibrationSource (1); };
    addAndMakeVisible (lineButton);
    addAndMakeVisible (diButton);

    styleChoiceButton (bufferedOffButton);
    addAndMakeVisible (bufferedOffButton);
    styleChoiceButton (bufferedOnButton);
    addAndMakeVisible (bufferedOnButton);
    bufferedOffButton.setComponentID ("bufferedOffButton");
    bufferedOffButton.onClick = [this] { setBufferedBypass (false); };
    bufferedOnButton.setComponentID ("bufferedOnButton");
    bufferedOnButton.onClick = [this] { setBufferedBypass (true); };

    helpLabel.setFont (juce::Font (12.5f, juce::Font::plain));
    helpLabel.setJustificationType (juce::Justification::topLeft);
    helpLabel.setMinimumHorizontalScale (1.0f);
    helpLabel.setColour (juce::Label::textColourId, juce::Colour (0x99ffffff));
    helpLabel.setText (bufferedBypassHelp, juce::dontSendNotification);

    // calibration.json is written once a drag ends, not on every step of it.
    levelSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    levelSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 70, 24);
    levelSlider.onDragEnd = [this] { processor.saveCalibration(); };
    addAndMakeVisible (levelSlider);
    // The attachment keeps the slider and the level parameter in step both ways; it is made after
    // the slider's style and drag callback are set.
    levelAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        processor.parameters, ParameterIds::calibrationLevel, levelSlider);

    autoCalibrateButton.setComponentID ("autoCalibrateButton");
    autoCalibrateButton.onClick = [this] { showCalibrationMenu(); };
    addAndMakeVisible (autoCalibrateButton);

    calibrationStatusLabel.setFont (juce::Font (13.0f, juce::Font::plain));
    calibrationStatusLabel.setJustificationType (juce::Justification::topLeft);
    calibrationStatusLabel.setMinimumHorizontalScale (1.0f);
    // An empty name leaves the status label blank until a calibration is applied.
    const auto deviceName = processor.getLastCalibratedDeviceName();
    if (deviceName.isNotEmpty())
        calibrationStatusLabel.setText ("Last calibrated from: " + deviceName, juce::dontSendNotification);

    // Brings the toggles, the slider's enabled state and the link in line with the parameters
    // before the panel is first shown.
    refreshFromParameters();
}

SettingsPanel::~SettingsPanel() = default;

//==============================================================================
void SettingsPanel::refreshFromParameters()
{
    // Either lookup may yield null; that part of the panel is then left as it is.
    const auto* sourceValue = processor.parameters.getRawParameterValue (ParameterIds::calibrationSource);
    const auto* bufferedValue = processor.parameters.getRawParameterValue (ParameterIds::bufferedBypass);

    if (sourceValue != nullptr)
    {
        // The choice's plain value is its index; round to the nearest, halves to even.
        const auto isDi = std::nearbyint (sourceValue->load()) == 1.0f;
        // The level only matters for the DI source, so with line input the slider is disabled and
        // its label dimmed to half opacity.
        levelSlider.setEnabled (isDi);
        levelLabel.setAlpha (isDi ? 1.0f : 0.5f);
        lineButton.setToggleState (! isDi, juce::dontSendNotification);
        diButton.setToggleState (isDi, juce::dontSendNotification);
    }

    if (bufferedValue != nullptr)
    {
        // The stored value counts as on from 0.5 upward.
        const auto on = bufferedValue->load() >= 0.5f;
        bufferedOnButton.setToggleState (on, juce::dontSendNotification);
        bufferedOffButton.setToggleState (! on, juce::dontSendNotification);
    }

    updateUpdateLink();
}

void SettingsPanel::updateUpdateLink()
{
    // For example, "v1.2.0" becomes "1.2.0"; an empty result means no newer version is known and
    // the link stays hidden.
    const auto latest = versionDigits (processor.updateChecker.latestVersion);
    // Once visible the link is never rebuilt, so its text and address are set once per panel even
    // though this runs on every refresh tick.
    if (latest.isEmpty() || updateLink.isVisible())
        return;

    const auto current = versionDigits (processor.updateChecker.currentVersion);
    updateLink.setButtonText ("Update available: v" + latest + " (you have v" + current + ") - download");

    // Taken exactly as checked: parsing would re-encode the address before it is launched.
    updateLink.setURL (juce::URL::createWithoutParsing (safeDownloadUrl (processor.updateChecker.downloadUrl)));
    updateLink.setVisible (true);
}

juce::String SettingsPanel::versionDigits (const juce::String& version)
{
    return version.retainCharacters ("0123456789.");
}

bool SettingsPanel::isSafeDownloadUrl (const juce::String& url)
{
    // Only https addresses are accepted; anything else falls back to the product page in
    // safeDownloadUrl.
    const juce::String scheme ("https://");
    if (! url.startsWith (scheme))
        return false;

    for (auto p = url.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isShellSafeUrlCharacter (*p))
            return false;

    // The authority runs to the first slash, query or fragment; a user part before "@" and a
    // port after ":" are allowed around a host name that must not be empty.
    const auto rest = url.substring (scheme.length());
    // Without any terminator the authority is the whole rest of the address.
    auto authorityEnd = rest.length();
    for (const auto* terminators : { "/", "?", "#" })
    {
        const auto index = rest.indexOf (terminators);
        if (index >= 0)
            authorityEnd = juce::jmin (authorityEnd, index);
    }

    const auto authority = rest.substring (0, authorityEnd);
    const auto hostAndPort = authority.fromLastOccurrenceOf ("@", false, false);
    const auto colon = hostAndPort.indexOfChar (':');
    const auto host = colon >= 0 ? hostAndPort.substring (0, colon) : hostAndPort;
    const auto port = colon >= 0 ? hostAndPort.substring (colon + 1) : juce::String();

    if (host.isEmpty() || host.startsWithChar ('.') || host.startsWithChar ('-'))
        return false;

    for (auto p = host.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isHostCharacter (*p))
            return false;

    if (colon >= 0 && (port.isEmpty() || ! port.containsOnly ("0123456789")))
        return false;

    return true;
}

juce::String SettingsPanel::safeDownloadUrl (const juce::String& downloadUrl)
{
    // Any address failing the checks is replaced by the product page, so the link always has
    // somewhere to go.
    return isSafeDownloadUrl (downloadUrl) ? downloadUrl : juce::String (identity::productPageUrl);
}

//==============================================================================
void SettingsPanel::setCalibrationSource (int choiceIndex)
{
    // The toggles catch up at the next refresh tick.
    if (auto* source = processor.parameters.getParameter (ParameterIds::calibrationSource))
        source->setValueNotifyingHost (source->convertTo0to1 ((float) choiceIndex));

    // Saved at once, since this is a single click rather than a drag.
    processor.saveCalibration();
}

void SettingsPanel::setBufferedBypass (bool on)
{
    if (auto* buffered = processor.parameters.getParameter (ParameterIds::bufferedBypass))
    {
        // Wrapped in a gesture so the host records the switch as one change; the refresh below
        // updates the toggles at once instead of waiting for the timer.
        buffered->beginChangeGesture();
        buffered->setValueNotifyingHost (on ? 1.0f : 0.0f);
        buffered->endChangeGesture();
    }

    refreshFromParameters();
}

//==============================================================================
juce::String SettingsPanel::formatDeviceLabel (const CalibrationEntry& row)
{
    // For example, brand "B" and model "M" give "B M"; this is the device name stored with the
    // calibration.
    return row.brand + " " + menuLabelOf (row);
}

juce::PopupMenu SettingsPanel::buildCalibrationMenu() const
{
    // Indexed by category: 0 for interfaces, 1 for preamps, matching the id arithmetic below and
    // in onCalibrationMenuResult.
    const std::vector<CalibrationEntry>* lists[] = { &processor.interfaceEntries, &processor.preampEntries };
    const char* const categoryNames[] = { "Audio Interface", "Microphone Preamp" };

    juce::PopupMenu menu;

    for (int category = 0; category < 2; ++category)
    {
        const auto& rows = *lists[category];
        // An empty category gets no submenu at all.
        if (rows.empty())
            continue;

        // juce::String orders by code point, so capitals come before small letters and a
        // blank or "(" before digits: the order is the same on every system and locale.
        std::map<juce::String, std::vector<std::pair<int, juce::String>>> rowsByBrand;
        // Rows beyond rowsPerCategory are left out of the menu, so each category's item ids stay
        // inside its own block of rowsPerCategory ids.
        const auto usableRows = juce::jmin ((int) rows.size(), rowsPerCategory);
        for (int index = 0; index < usableRows; ++index)
            rowsByBrand[rows[(size_t) index].brand].emplace_back (index, menuLabelOf (rows[(size_t) index]));

        juce::PopupMenu categoryMenu;
        for (auto& [brand, brandRows] : rowsByBrand)
        {
            // Within a brand the rows are sorted by label; each keeps its table index, so the item
            // id still points at the right row.
            std::sort (brandRows.begin(), brandRows.end(),
                       [] (const auto& a, const auto& b) { return a.second < b.second; });

            juce::PopupMenu brandMenu;
            // The id is firstInterfaceRowId, plus rowsPerCategory times the category, plus the
            // row's index in its list.
            for (const auto& [index, label] : brandRows)
                brandMenu.addItem (firstInterfaceRowId + rowsPerCategory * category + index, label, true, false);

            categoryMenu.addSubMenu (brand, brandMenu, true);
        }

        categoryMenu.addSeparator();
        // Each category's "Not listed" item sits after a separator at the bottom of its submenu.
        categoryMenu.addItem (notListedInterfaceId + category, notListedText(), true, false);
        menu.addSubMenu (categoryNames[category], categoryMenu, true);
    }

    menu.addSeparator();
    menu.addItem (cancelId, "Cancel");
    return menu;
}

void SettingsPanel::showCalibrationMenu()
{
    // The table never changes after the processor is built, so a disabled button stays so.
    if (processor.interfaceEntries.empty() && processor.preampEntries.empty())
    {
        autoCalibrateButton.setEnabled (false);
        return;
    }

    // The menu can outlive the panel (the window closes while it is open); its answer then
    // finds nobody to tell.
    buildCalibrationMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&autoCalibrateButton),
                                          [safePanel = juce::Component::SafePointer<SettingsPanel> (this)] (int id)
                                          {
                                              if (auto* panel = safePanel.getComponent())
                                                  panel->onCalibrationMenuResult (id);
                                          });
}

void SettingsPanel::onCalibrationMenuResult (int id)
{
    if (id == notListedInterfaceId || id == notListedPreampId)
    {
        // "Not listed" applies the category's default level and reports it as a typical average.
        const auto level = id == notListedInterfaceId ? processor.interfaceDefaultDbu : processor.preampDefaultDbu;
        applyCalibration ((float) level, "Not listed");
        showCalibrationResult (level, typicalAverage);
        return;
    }

    if (id < firstInterfaceRowId || id >= firstPreampRowId + rowsPerCategory)
        return; // dismissed, "Cancel", or nothing of ours

    const auto isInterface = id < firstPreampRowId;
    const auto& rows = isInterface ? processor.interfaceEntries : processor.preampEntries;
    // The row index is the id modulo rowsPerCategory; an index past the end of the list is
    // ignored.
    const auto index = (size_t) (id % rowsPerCategory);
    if (index >= rows.size())
        return;

    const auto& row = rows[index];
    auto level = isInterface ? processor.interfaceDefaultDbu : processor.preampDefaultDbu;
    auto kind = typicalAverage;
    // A published instrument level wins over a mic-input level; with neither, the category default
    // is used and reported as a typical average.
    if (row.hasLevel)
    {
        level = row.levelDbu;
        kind = instrumentLevel;
    }
    else if (row.hasMicLevel)
    {
        level = row.micLevelDbu;
        kind = estimatedFromMic;
    }

    applyCalibration ((float) level, formatDeviceLabel (row));
    showCalibrationResult (level, kind);
}

void SettingsPanel::applyCalibration (float levelDbu, const juce::String& deviceLabel)
{
    // Both set through their normalised values: the level's range clamps it and snaps it to
    // its 0.1 dB step. No gesture: these are two settings, not a drag.
    if (auto* level = processor.parameters.getParameter (ParameterIds::calibrationLevel))
        level->setValueNotifyingHost (level->convertTo0to1 (levelDbu));

    // Picking a device always switches the source to DI (choice index 1), where the level takes
    // effect.
    if (auto* source = processor.parameters.getParameter (ParameterIds::calibrationSource))
        source->setValueNotifyingHost (source->convertTo0to1 (1.0f));

    processor.setLastCalibratedDeviceName (deviceLabel);
    processor.saveCalibration();
    // Refreshes at once so the DI toggle and the enabled slider show before the message box
    // appears.
    refreshFromParameters();
}

void SettingsPanel::showCalibrationResult (double levelDbu, int kind)
{
    // The level with one decimal place, so 4.0 is shown as "4.0".
    const auto levelText = juce::String (levelDbu, 1);

    // An instrument-level result keeps the plain " dBu." ending and gets no suffix.
    juce::String statusSuffix, messageEnding (" dBu.");
    if (kind == estimatedFromMic)
    {
        statusSuffix = " (estimated from mic input)";
        messageEnding = " dBu (estimated from mic input).\nThis device doesn't publish an instrument input spec.";
    }
    else if (kind == typicalAverage)
    {
        statusSuffix = " (typical average)";
        messageEnding = " dBu (typical average).\nNo data found for this model.";
    }

    auto status = levelText + " dBu" + statusSuffix;
    const auto deviceName = processor.getLastCalibratedDeviceName();
    // With a stored device name the status reads, for example, "B M: 4.0 dBu".
    if (deviceName.isNotEmpty())
        status = deviceName + ": " + status;

    calibrationStatusLabel.setText (status, juce::dontSendNotification);

    // Tied to no component and answering to nobody, so it may safely outlive the window.
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Calibration",
                                            "Calibration set to " + levelText + messageEnding);
}

void SettingsPanel::onManualButtonStateChanged()
{
    // Only the move into the down state starts timing; other state changes leave the recorded
    // press alone.
    if (manualButton.getState() == juce::Button::buttonDown)
    {
        manualPressTime = wallClockMilliseconds();
        manualPressed = true;
    }
}

void SettingsPanel::onManualButtonClicked()
{
    // Without a recorded press the manual opens at once.
    if (manualPressed)
    {
        // The time in milliseconds since the press was recorded.
        const auto held = juce::RelativeTime::milliseconds ((juce::int64) (wallClockMilliseconds() - manualPressTime))
                              .inMilliseconds();
        // Cleared so that a later click without a fresh press is not measured against this one.
        manualPressed = false;

        // The editor's own timer opens the game after such a hold; the manual stays closed.
        if (held >= longPressMilliseconds)
            return;
    }

    if (onOpenManual)
        onOpenManual();
}

//==============================================================================
void SettingsPanel::visibilityChanged()
{
    if (isVisible())
    {
        refreshFromParameters();
        // Polls every 100 ms while shown, so parameter changes made by the host appear within a
        // tick; the timer stops when the panel is hidden.
        startTimer (100);
    }
    else
    {
        stopTimer();
    }
}

void SettingsPanel::timerCallback()
{
    refreshFromParameters();
}

void SettingsPanel::paint (juce::Graphics& g)
{
    PanelStyle::paintBackground (g, getLocalBounds());
}

void SettingsPanel::resized()
{
    const auto x = 16;
    // A 16-pixel margin on every side; width and remaining height clamp at zero in a tiny panel.
    const auto width = juce::jmax (getWidth() - 32, 0);
    auto y = 16;
    auto left = juce::jmax (getHeight() - 32, 0);

    // One column going down; once the height runs out every further row collapses to nothing.
    const auto takeRow = [&] (int nominalHeight)
    {
        // In a panel 200 pixels high, 168 remain: the rows through the level label fit exactly,
        // and the level slider and everything below get zero height. The full column needs 444
        // pixels, so a panel 476 pixels high.
        const auto height = juce::jmin (nominalHeight, left);
        const juce::Rectangle<int> row (x, y, width, height);
        y += height;
        left -= height;
        return row;
    };

    const auto splitRow = [] (juce::Rectangle<int> row, juce::Component& first, juce::Component& second)
    {
        // The second component gets whatever the first does not, so an odd width gives it the
        // extra pixel.
        const auto half = row.getWidth() / 2;
        first.setBounds (row.withWidth (half));
        second.setBounds (row.withTrimmedLeft (half));
    };

    auto header = takeRow (32);
    // The close button takes up to 70 pixels at the right, the manual button up to 40 at the left,
    // and the title the middle.
    const auto closeWidth = juce::jmin (70, header.getWidth());
    closeButton.setBounds (header.removeFromRight (closeWidth));
    manualButton.setBounds (header.removeFromLeft (juce::jmin (40, header.getWidth())));
    titleLabel.setBounds (header);

    // Rows whose result is unused are blank spacers.
    takeRow (16);
    updateLink.setBounds (takeRow (20));
    takeRow (16);
    sourceLabel.setBounds (takeRow (20));
    splitRow (takeRow (28), lineButton, diButton);
    takeRow (16);
    levelLabel.setBounds (takeRow (20));
    levelSlider.setBounds (takeRow (28));
    takeRow (16);
    autoCalibrateLabel.setBounds (takeRow (20));
    autoCalibrateButton.setBounds (takeRow (28));
    takeRow (6);
    calibrationStatusLabel.setBounds (takeRow (34));
    takeRow (10);
    bufferedLabel.setBounds (takeRow (20));
    splitRow (takeRow (28), bufferedOffButton, bufferedOnButton);
    takeRow (6);
    helpLabel.setBounds (takeRow (80));
}

} // namespace chorusquorvel
