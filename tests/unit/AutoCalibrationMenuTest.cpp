// The settings panel's automatic calibration menu: its structure and ids, and what each choice
// does to the parameters, the device name, the status line, the message box and
// calibration.json. The menu is examined as data and its answer handed to the panel directly;
// only the message boxes are real windows (on the virtual display).

#include "editor/SettingsPanel.h"
#include "engine/AtomicFileWriter.h"
#include "engine/CalibrationTable.h"
#include "engine/ChorusQuorvelProcessor.h"
#include "engine/ParameterIds.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

using chorusquorvel::CalibrationEntry;
using chorusquorvel::ChorusQuorvelProcessor;
using chorusquorvel::SettingsPanel;
namespace ParameterIds = chorusquorvel::ParameterIds;

namespace
{
// Each test builds the calibration menu or reaches it through the panel's button, walks it with
// itemsOf, textsOf, subMenuOf and idOf, and hands a chosen id straight to onCalibrationMenuResult.
// It then checks the level and source parameters, the processor's device name, the status text,
// the single alert and the saved JSON. The fixture deletes calibration.json and its temporary
// sibling both before the processor is built and after it is destroyed, so no test sees another's
// file. notListed is the exact text of each category's fallback item, which the tests look up by
// text.
const juce::String notListed = juce::String::fromUTF8 ("Not listed \xe2\x80\x94 use average");

// Flattens one level of a menu into its items in display order; submenus stay as pointers inside
// the items rather than being expanded.
std::vector<juce::PopupMenu::Item> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<juce::PopupMenu::Item> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        items.push_back (it.getItem());
    return items;
}

// Item texts in order, a separator as "---".
std::vector<juce::String> textsOf (const juce::PopupMenu& menu)
{
    std::vector<juce::String> texts;
    for (const auto& item : itemsOf (menu))
        texts.push_back (item.isSeparator ? juce::String ("---") : item.text);
    return texts;
}

// Returns a copy of the first submenu whose text matches. If there is none, it records a test
// failure and returns an empty menu, so later lookups fail rather than crash.
juce::PopupMenu subMenuOf (const juce::PopupMenu& menu, const juce::String& text)
{
    for (const auto& item : itemsOf (menu))
        if (item.text == text && item.subMenu != nullptr)
            return *item.subMenu;

    ADD_FAILURE() << "no submenu " << text;
    return {};
}

// Finds a plain item only, skipping submenus and separators that share the text. -1 is returned
// with a failure, and no real item uses that id.
int idOf (const juce::PopupMenu& menu, const juce::String& text)
{
    for (const auto& item : itemsOf (menu))
        if (item.text == text && item.subMenu == nullptr && ! item.isSeparator)
            return item.itemID;

    ADD_FAILURE() << "no item " << text;
    return -1;
}

using quorveltest::openAlertWindows;

// The alert window keeps its message as the rest of its accessible description.
juce::String messageOf (const juce::AlertWindow& alert)
{
    // The description reads "<name>. <message>", so cutting after the name and ". " leaves the
    // message; if that prefix is missing the result is empty and the comparison fails.
    return alert.getDescription().fromFirstOccurrenceOf (alert.getName() + ". ", false, false);
}

void closeAlertWindows()
{
    for (auto* alert : openAlertWindows())
        alert->exitModalState (0);
    // Leaving modal state is not instant, so messages are pumped until no alert remains or the
    // limit passes; the next case then starts with zero alerts.
    quorveltest::pumpMessagesUntil ([] { return openAlertWindows().empty(); }, 10000);
}

class AutoCalibrationMenuTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Removing the file before the processor exists means no file from an earlier run is there
        // when the processor is built.
        removeCalibrationFile();
        processor = std::make_unique<ChorusQuorvelProcessor>();
        panel = std::make_unique<SettingsPanel> (*processor);
        // The panel needs a size so its children are laid out as in use.
        panel->setSize (360, 649);
        calibrationFile = processor->getCalibrationFile();
    }

    void TearDown() override
    {
        // Menus and alerts are closed while the panel still exists, so none of them outlives it
        // into the next test.
        juce::PopupMenu::dismissAllActiveMenus();
        closeAlertWindows();
        panel.reset();
        processor.reset();
        removeCalibrationFile();
    }

    void removeCalibrationFile()
    {
        // A fresh processor gives the file path even when the fixture's processor has not been
        // made yet or has already been reset.
        ChorusQuorvelProcessor probe;
        probe.getCalibrationFile().deleteFile();
        // A leftover temporary file from an interrupted atomic write would also count as state, so
        // it is deleted as well.
        chorusquorvel::temporarySiblingOf (probe.getCalibrationFile()).deleteFile();
    }

    void setPlain (const char* id, float plainValue)
    {
        auto* parameter = processor->parameters.getParameter (id);
        // The host-facing setter takes a 0..1 value, so the plain value is first mapped through
        // the parameter's own range.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    float rawValue (const char* id) { return processor->parameters.getRawParameterValue (id)->load(); }

    juce::TextButton& autoCalibrateButton()
    {
        // Assumes the panel has a TextButton with this component id; if it does not, the cast
        // yields null and the dereference is invalid.
        return *dynamic_cast<juce::TextButton*> (panel->findChildWithID ("autoCalibrateButton"));
    }

    std::unique_ptr<ChorusQuorvelProcessor> processor;
    std::unique_ptr<SettingsPanel> panel;
    juce::File calibrationFile;
};
} // namespace

//==============================================================================
TEST_F (AutoCalibrationMenuTest, HoldsBothCategoriesThenCancel)
{
    const auto menu = panel->buildCalibrationMenu();
    // Cancel carries id 4095, which lies outside both row ranges and both Not listed ids.
    EXPECT_EQ (textsOf (menu), (std::vector<juce::String> { "Audio Interface", "Microphone Preamp", "---", "Cancel" }));
    EXPECT_EQ (idOf (menu, "Cancel"), 4095);

    for (const auto& item : itemsOf (menu))
    {
        if (item.isSeparator)
            continue;
        EXPECT_TRUE (item.isEnabled) << item.text;
        EXPECT_FALSE (item.isTicked) << item.text;
        // Only the two categories open submenus; Cancel is a leaf.
        EXPECT_EQ (item.subMenu != nullptr, item.text != "Cancel") << item.text;
    }
}

TEST_F (AutoCalibrationMenuTest, ListsBrandsInCodePointOrderThenNotListed)
{
    struct Case
    {
        const char* category;
        std::vector<juce::String> brands;
        int notListedId;
    };
    const Case cases[] = {
        { "Audio Interface",
          { "Apogee", "Arturia", "Audient", "Behringer", "Focusrite", "IK Multimedia", "MOTU", "Native Instruments",
            "PreSonus", "RME", "Solid State Logic", "Steinberg", "Universal Audio", "Yamaha", "Zoom" },
          10 },
        { "Microphone Preamp",
          { "API", "ART", "Aphex", "BAE", "Black Lion Audio", "Buzz Audio", "Chandler Limited", "Cranesong",
            "DAV Electronics", "Daking Audio", "Golden Age Project", "Grace Design", "Heritage Audio", "Manley",
            "Millennia", "Neve", "Ocean Audio", "Rupert Neve Designs", "Summit Audio", "Trident Audio", "Tube-Tech",
            "Vintech Audio", "Warm Audio" },
          11 },
    };

    const auto menu = panel->buildCalibrationMenu();
    for (const auto& c : cases)
    {
        // Every brand list ends with a separator and the Not listed item.
        auto expected = c.brands;
        expected.push_back ("---");
        expected.push_back (notListed);

        const auto categoryMenu = subMenuOf (menu, c.category);
        EXPECT_EQ (textsOf (categoryMenu), expected) << c.category;
        // The Not listed ids are 10 for interfaces and 11 for preamps, both below the row ranges
        // that start at 1000.
        EXPECT_EQ (idOf (categoryMenu, notListed), c.notListedId) << c.category;
    }

    // The long dash is one character, U+2014, in UTF-8.
    EXPECT_EQ (notListed.length(), 24);
    EXPECT_EQ (notListed[11], (juce::juce_wchar) 0x2014);
}

TEST_F (AutoCalibrationMenuTest, SortsABrandsRowsByLabelAndKeepsTheirTableIndex)
{
    struct Row
    {
        const char* label;
        int id;
    };
    // Labels are sorted by code point, not alphabetically: "Clarett (" comes before "Clarett+"
    // because a space sorts below '+', and the lowercase "iTrack" comes after every capitalised
    // label. The ids are 1000 plus each row's index in the table, so they do not follow the
    // display order.
    const std::vector<Row> focusrite = {
        { "Clarett (original, non-plus) (all)", 1028 },
        { "Clarett+ (2Pre/4Pre/8Pre) (all)", 1027 },
        { "Scarlett (general) (4th Gen)", 1001 },
        { "Scarlett 2i2 (3rd Gen)", 1000 },
        { "Scarlett 4i4 / 18i8 / 18i20 (3rd Gen)", 1035 },
        { "Scarlett 6i6 / 8i6 / 18i8 (2nd Gen)", 1039 },
        { "Scarlett Solo (3rd/4th Gen)", 1034 },
        { "iTrack Pocket (all)", 1048 },
    };

    const auto items = itemsOf (subMenuOf (subMenuOf (panel->buildCalibrationMenu(), "Audio Interface"), "Focusrite"));
    ASSERT_EQ (items.size(), focusrite.size());
    for (size_t i = 0; i < items.size(); ++i)
    {
        EXPECT_EQ (items[i].text, focusrite[i].label) << i;
        EXPECT_EQ (items[i].itemID, focusrite[i].id) << i;
    }

    // Preamp rows have no generation: the label is the model alone.
    const auto neve = itemsOf (subMenuOf (subMenuOf (panel->buildCalibrationMenu(), "Microphone Preamp"), "Neve"));
    ASSERT_EQ (neve.size(), 3u);
    EXPECT_EQ (neve[0].text, "1073");
    EXPECT_EQ (neve[0].itemID, 2013);
    EXPECT_EQ (neve[1].text, "1073LB (500 series)");
    EXPECT_EQ (neve[2].text, "88RLB / 88RS channel");
    EXPECT_EQ (neve[2].itemID, 2027);

    // Two rows with the same values both appear, each under its own index.
    const auto zoom = itemsOf (subMenuOf (subMenuOf (panel->buildCalibrationMenu(), "Audio Interface"), "Zoom"));
    std::multiset<int> uac2Ids;
    for (const auto& item : zoom)
        if (item.text == "UAC-2 (all)")
            uac2Ids.insert (item.itemID);
    // A set would merge the two rows; the multiset proves that both ids 1014 and 1020 are offered
    // under the same label.
    EXPECT_EQ (uac2Ids, (std::multiset<int> { 1014, 1020 }));
}

TEST_F (AutoCalibrationMenuTest, OffersEveryRowOnceUnderItsBrand)
{
    const auto menu = panel->buildCalibrationMenu();
    const std::vector<CalibrationEntry>* lists[] = { &processor->interfaceEntries, &processor->preampEntries };
    const char* categories[] = { "Audio Interface", "Microphone Preamp" };
    // The default tables hold 54 interface rows and 39 preamp rows.
    const size_t expectedSizes[] = { 54, 39 };

    for (int category = 0; category < 2; ++category)
    {
        const auto& rows = *lists[category];
        ASSERT_EQ (rows.size(), expectedSizes[category]);

        std::vector<int> ids;
        for (const auto& brandItem : itemsOf (subMenuOf (menu, categories[category])))
        {
            if (brandItem.subMenu == nullptr)
                continue;

            for (const auto& item : itemsOf (*brandItem.subMenu))
            {
                // Interface ids are 1000 plus the index and preamp ids are 2000 plus the index, so
                // for example preamp id 2013 gives 2013 - 1000 - 1000 = 13.
                const auto index = item.itemID - 1000 - 1000 * category;
                ASSERT_GE (index, 0);
                ASSERT_LT (index, (int) rows.size());
                const auto& row = rows[(size_t) index];
                EXPECT_EQ (row.brand, brandItem.text);
                // Joining the brand and the item text with a space must give exactly the device
                // label that the choice later stores.
                EXPECT_EQ (brandItem.text + " " + item.text, SettingsPanel::formatDeviceLabel (row));
                EXPECT_TRUE (item.isEnabled);
                EXPECT_FALSE (item.isTicked);
                ids.push_back (index);
            }
        }

        std::sort (ids.begin(), ids.end());
        std::vector<int> all (rows.size());
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = (int) i;
        // Sorting the collected indices and comparing them with 0..n-1 shows that every row
        // appears and none appears twice.
        EXPECT_EQ (ids, all) << categories[category];
    }
}

TEST_F (AutoCalibrationMenuTest, LeavesOutACategoryWithoutRows)
{
    // The menu is rebuilt from the processor's current lists on each call, so clearing a list
    // after construction is enough to drop its category.
    processor->interfaceEntries.clear();
    EXPECT_EQ (textsOf (panel->buildCalibrationMenu()), (std::vector<juce::String> { "Microphone Preamp", "---", "Cancel" }));

    processor->interfaceEntries = { CalibrationEntry { "Acme", "Box", "" } };
    processor->preampEntries.clear();
    const auto menu = panel->buildCalibrationMenu();
    EXPECT_EQ (textsOf (menu), (std::vector<juce::String> { "Audio Interface", "---", "Cancel" }));
    // A lone row has index 0 and so gets id 1000.
    EXPECT_EQ (idOf (subMenuOf (subMenuOf (menu, "Audio Interface"), "Acme"), "Box"), 1000);
}

TEST_F (AutoCalibrationMenuTest, FormatsTheDeviceLabelWithItsBrand)
{
    EXPECT_EQ (SettingsPanel::formatDeviceLabel ({ "Focusrite", "Scarlett 2i2", "3rd Gen" }), "Focusrite Scarlett 2i2 (3rd Gen)");
    EXPECT_EQ (SettingsPanel::formatDeviceLabel ({ "Neve", "1073", "" }), "Neve 1073");
}

TEST_F (AutoCalibrationMenuTest, AppliesAChoiceEndToEnd)
{
    struct Case
    {
        const char* category;
        const char* brand; // empty for the category's "Not listed" item
        const char* item;
        float parameterDbu;
        const char* device;
        const char* status;
        const char* message;
    };
    const Case cases[] = {
        { "Audio Interface", "Focusrite", "Scarlett 2i2 (3rd Gen)", 12.5f, "Focusrite Scarlett 2i2 (3rd Gen)",
          "Focusrite Scarlett 2i2 (3rd Gen): 12.5 dBu", "Calibration set to 12.5 dBu." },
        { "Audio Interface", "Steinberg", "UR22C (all)", 11.2f, "Steinberg UR22C (all)", "Steinberg UR22C (all): 11.2 dBu",
          "Calibration set to 11.2 dBu." },
        { "Audio Interface", "Behringer", "UMC22 / UMC-series (all)", -4.0f, "Behringer UMC22 / UMC-series (all)",
          "Behringer UMC22 / UMC-series (all): -4.0 dBu (estimated from mic input)",
          "Calibration set to -4.0 dBu (estimated from mic input).\nThis device doesn't publish an instrument input spec." },
        { "Microphone Preamp", "", "", 23.2f, "Not listed", "Not listed: 23.2 dBu (typical average)",
          "Calibration set to 23.2 dBu (typical average).\nNo data found for this model." },
        { "Audio Interface", "", "", 13.0f, "Not listed", "Not listed: 13.0 dBu (typical average)",
          "Calibration set to 13.0 dBu (typical average).\nNo data found for this model." },
    };

    const auto menu = panel->buildCalibrationMenu();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.device);
        // Each case resets the source, level, name and file first, so every expected value must
        // come from this choice and not from the case before it.
        setPlain (ParameterIds::calibrationSource, 0.0f);
        setPlain (ParameterIds::calibrationLevel, 0.0f);
        processor->setLastCalibratedDeviceName ("something else");
        calibrationFile.deleteFile();

        const auto categoryMenu = subMenuOf (menu, c.category);
        // An empty brand selects the category's Not listed item rather than a row.
        const auto id = juce::String (c.brand).isEmpty() ? idOf (categoryMenu, notListed)
                                                         : idOf (subMenuOf (categoryMenu, c.brand), c.item);
        panel->onCalibrationMenuResult (id);

        EXPECT_NEAR (rawValue (ParameterIds::calibrationLevel), c.parameterDbu, 1.0e-4f);
        // Every successful choice switches the source to 1, whatever the level is.
        EXPECT_EQ (rawValue (ParameterIds::calibrationSource), 1.0f);
        EXPECT_EQ (processor->getLastCalibratedDeviceName(), c.device);
        EXPECT_EQ (panel->getCalibrationStatusText(), c.status);

        const auto alerts = openAlertWindows();
        ASSERT_EQ (alerts.size(), 1u);
        EXPECT_EQ (alerts[0]->getName(), "Calibration");
        EXPECT_EQ (messageOf (*alerts[0]), c.message);
        EXPECT_EQ (alerts[0]->getAlertType(), juce::MessageBoxIconType::InfoIcon);
        EXPECT_EQ (alerts[0]->getNumButtons(), 1);
        closeAlertWindows();

        const auto saved = juce::JSON::parse (calibrationFile);
        ASSERT_TRUE (saved.isObject()) << calibrationFile.loadFileAsString();
        EXPECT_EQ ((int) saved["source"], 1);
        EXPECT_NEAR ((double) saved["level"], c.parameterDbu, 1.0e-4);
        EXPECT_EQ (saved["device"].toString(), c.device);
        // After a finished save, no temporary sibling may be left beside calibration.json.
        EXPECT_FALSE (chorusquorvel::temporarySiblingOf (calibrationFile).exists());
    }
}

TEST_F (AutoCalibrationMenuTest, ARowWithNoFigureTakesItsCategorysDefault)
{
    // The third field is the generation shown in brackets. These rows are appended after the
    // defaults, so they get index 54 (id 1054) and index 39 (id 2039), the same ids that are stray
    // in the default tables.
    processor->interfaceEntries.push_back ({ "Acme", "Mystery Box", "Mk I" });
    processor->preampEntries.push_back ({ "Acme", "Mystery Pre", "" });

    panel->onCalibrationMenuResult (1000 + (int) processor->interfaceEntries.size() - 1);
    // A row with no figure falls back to its category's average, 13.0 for interfaces and 23.2 for
    // preamps, matching the Not listed cases.
    EXPECT_NEAR (rawValue (ParameterIds::calibrationLevel), 13.0f, 1.0e-4f);
    EXPECT_EQ (panel->getCalibrationStatusText(), "Acme Mystery Box (Mk I): 13.0 dBu (typical average)");
    closeAlertWindows();

    panel->onCalibrationMenuResult (2000 + (int) processor->preampEntries.size() - 1);
    EXPECT_NEAR (rawValue (ParameterIds::calibrationLevel), 23.2f, 1.0e-4f);
    EXPECT_EQ (panel->getCalibrationStatusText(), "Acme Mystery Pre: 23.2 dBu (typical average)");
}

TEST_F (AutoCalibrationMenuTest, DismissalCancelAndStrayIdsChangeNothing)
{
    setPlain (ParameterIds::calibrationLevel, 7.0f);
    processor->setLastCalibratedDeviceName ("Before");
    const auto statusBefore = panel->getCalibrationStatusText();

    // 0 is a dismissed menu and 4095 is Cancel. The rest sit just beside real ids: 999 and 1999
    // fall below the row ranges, 1054 and 2039 lie one past the last rows, and 1, 9 and 12
    // surround the Not listed ids 10 and 11.
    for (const int id : { 0, 4095, -1, 1, 9, 12, 999, 1054, 1999, 2039, 2999, 3000, 4094, 4096 })
    {
        panel->onCalibrationMenuResult (id);
        EXPECT_EQ (rawValue (ParameterIds::calibrationSource), 0.0f) << id;
        EXPECT_NEAR (rawValue (ParameterIds::calibrationLevel), 7.0f, 1.0e-4f) << id;
        EXPECT_EQ (processor->getLastCalibratedDeviceName(), "Before") << id;
        EXPECT_EQ (panel->getCalibrationStatusText(), statusBefore) << id;
        EXPECT_TRUE (openAlertWindows().empty()) << id;
        // A rejected id must not open an alert or write a file either.
        EXPECT_FALSE (calibrationFile.exists()) << id;
    }
}

TEST_F (AutoCalibrationMenuTest, AppliesLevelThenSourceThenNameThenSavesAndRefreshes)
{
    struct Change
    {
        juce::String parameter, deviceName;
        bool fileExists;
    };

    struct Recorder : juce::AudioProcessorValueTreeState::Listener
    {
        // Records, at the moment each parameter changes, the device name and whether the file
        // exists yet. This shows the order in which applyCalibration does its work.
        Recorder (ChorusQuorvelProcessor& p, const juce::File& f) : processor (p), file (f) {}
        void parameterChanged (const juce::String& id, float) override
        {
            changes.push_back ({ id, processor.getLastCalibratedDeviceName(), file.exists() });
        }
        ChorusQuorvelProcessor& processor;
        juce::File file;
        std::vector<Change> changes;
    } recorder (*processor, calibrationFile);

    processor->parameters.addParameterListener (ParameterIds::calibrationLevel, &recorder);
    processor->parameters.addParameterListener (ParameterIds::calibrationSource, &recorder);

    // 55 lies above the level's range, so the stored level is clamped.
    panel->applyCalibration (55.0f, "X");

    processor->parameters.removeParameterListener (ParameterIds::calibrationLevel, &recorder);
    processor->parameters.removeParameterListener (ParameterIds::calibrationSource, &recorder);

    // The level changes before the source, and at both moments the name is still unset and nothing
    // is saved. The name and the save therefore come after both parameters.
    ASSERT_EQ (recorder.changes.size(), 2u);
    EXPECT_EQ (recorder.changes[0].parameter, ParameterIds::calibrationLevel);
    EXPECT_EQ (recorder.changes[1].parameter, ParameterIds::calibrationSource);
    for (const auto& change : recorder.changes)
    {
        EXPECT_EQ (change.deviceName, "");
        EXPECT_FALSE (change.fileExists);
    }

    // The range clamps the level; the file follows the parameters and the name.
    EXPECT_EQ (rawValue (ParameterIds::calibrationLevel), 40.0f);
    EXPECT_EQ (processor->getLastCalibratedDeviceName(), "X");
    const auto saved = juce::JSON::parse (calibrationFile);
    EXPECT_EQ ((int) saved["source"], 1);
    EXPECT_EQ ((double) saved["level"], 40.0);
    EXPECT_EQ (saved["device"].toString(), "X");

    // The refresh has run: DI shows as chosen at once, not at the next timer tick.
    juce::TextButton* di = nullptr;
    // The DI button is found by its component name; its toggle shows the source that is now
    // chosen.
    for (auto* child : panel->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getName() == "DI")
            di = button;
    ASSERT_NE (di, nullptr);
    EXPECT_TRUE (di->getToggleState());
    EXPECT_TRUE (openAlertWindows().empty()); // applying alone tells nobody
}

TEST_F (AutoCalibrationMenuTest, ShowsLevelsWithOneDecimal)
{
    struct Case
    {
        // kind 0 is a published figure, 1 an estimate from the mic input and 2 the typical
        // average; each kind adds its own suffix and second message line.
        double level;
        int kind;
        const char* status;
        const char* message;
    };
    // 11.218 shows as 11.2 and 23.25 shows as 23.2, so only the first decimal place is ever shown.
    const Case cases[] = {
        { 13.0, 0, "13.0 dBu", "Calibration set to 13.0 dBu." },
        { 11.218, 0, "11.2 dBu", "Calibration set to 11.2 dBu." },
        { -4.0, 1, "-4.0 dBu (estimated from mic input)",
          "Calibration set to -4.0 dBu (estimated from mic input).\nThis device doesn't publish an instrument input spec." },
        { 23.25, 2, "23.2 dBu (typical average)", "Calibration set to 23.2 dBu (typical average).\nNo data found for this model." },
    };

    // With no device name, the status is the level text alone with no "name: " prefix.
    processor->setLastCalibratedDeviceName ({});
    for (const auto& c : cases)
    {
        panel->showCalibrationResult (c.level, c.kind);
        EXPECT_EQ (panel->getCalibrationStatusText(), c.status) << c.level;
        const auto alerts = openAlertWindows();
        ASSERT_EQ (alerts.size(), 1u);
        EXPECT_EQ (messageOf (*alerts[0]), c.message) << c.level;
        closeAlertWindows();
    }
}

TEST_F (AutoCalibrationMenuTest, AnEmptyTableDisablesTheButtonAndShowsNoMenu)
{
    processor->interfaceEntries.clear();
    processor->preampEntries.clear();

    auto& button = autoCalibrateButton();
    ASSERT_TRUE (button.isEnabled());
    // onClick is called directly. With both lists empty it disables the button and opens nothing,
    // so the dismiss call below finds no menu.
    button.onClick();

    EXPECT_FALSE (button.isEnabled());
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    // With no categories, the separator that normally follows them is left out as well.
    EXPECT_EQ (textsOf (panel->buildCalibrationMenu()), (std::vector<juce::String> { "Cancel" })); // no leading separator
}

TEST_F (AutoCalibrationMenuTest, TheButtonOpensTheMenu)
{
    auto& button = autoCalibrateButton();
    button.onClick();
    EXPECT_TRUE (button.isEnabled());
    // A true result means the click really had opened a menu, and this call closes it.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());

    // Dismissed: nothing is applied.
    quorveltest::pumpMessages (100);
    EXPECT_EQ (rawValue (ParameterIds::calibrationSource), 0.0f);
    EXPECT_FALSE (calibrationFile.exists());
}

TEST_F (AutoCalibrationMenuTest, AMenuStillOpenWhenThePanelGoesAnswersNobody)
{
    // The menu is opened and then its panel is destroyed while it is still showing.
    autoCalibrateButton().onClick();
    panel.reset();

    // The open menu notices that its button has gone and closes; its answer finds no panel.
    quorveltest::pumpMessages (300);
    // Any menu still open after pumping is closed by force, and its late result must not reach the
    // destroyed panel.
    juce::PopupMenu::dismissAllActiveMenus();
    quorveltest::pumpMessages (50);

    EXPECT_TRUE (openAlertWindows().empty());
    EXPECT_FALSE (calibrationFile.exists());
    EXPECT_EQ (processor->getLastCalibratedDeviceName(), "");
}
