/*
 * Tests the chorus processor's preset browser with GoogleTest. It covers the embedded factory
 * list, the exact JSON text written for a user preset, how typed names become file names, which
 * files load or are rejected, the pop-up menu's items and ids, and the name and delete dialogs.
 * Every test uses a fixture that owns a temporary folder, a processor, and a browser pointed at a
 * Presets subfolder that does not yet exist, so any file a test sees was written by that test.
 * Parameters are read and set as normalised values through the processor's parameter tree, and
 * loaded values are compared after snapping to each parameter's step. Tests that wait for posted
 * closes or answered boxes pump the message loop until the browser reports the expected state, and
 * the two that need real windows skip without a display.
 */
#include "editor/PresetBrowser.h"
#include "editor/PresetNameDialog.h"
#include "engine/ChorusQuorvelProcessor.h"
#include "engine/ParameterIds.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>


#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using chorusquorvel::ChorusQuorvelProcessor;
using chorusquorvel::PresetBrowser;
using chorusquorvel::PresetInfo;

namespace
{
using quorveltest::hasDisplay;

// Root passes file permission checks, so a file with mode 0 stays readable to it; the
// unreadable-file case uses this to decide whether it can be tested at all.
bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// Returns the file's whole content as raw bytes, with zero bytes and line endings kept, so saved
// presets can be compared byte for byte with the generated text; a missing file leaves the block
// empty and gives an empty string.
std::string readBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// One item with an id, as flattened by collectEntries, keeping the submenu it came from so tests
// can check where each id sits.
struct MenuEntry
{
    int id;
    juce::String text;
    bool enabled;
    juce::String parentMenu; // the submenu's text, empty at the top level
};

// Every entry of a menu, depth first, with the submenu it sits in.
void collectEntries (const juce::PopupMenu& menu, const juce::String& parentMenu, std::vector<MenuEntry>& entries,
                     std::vector<juce::String>& topLevel)
{
    // Only items of the menu passed with an empty parentMenu reach topLevel, separators as "-" and
    // submenu headings by their text; each submenu is walked with its own text as parentMenu, so
    // an item two levels down would name its nearest submenu.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (parentMenu.isEmpty())
            topLevel.push_back (item.isSeparator ? juce::String ("-") : item.text);

        // A submenu heading is not itself an entry, and separators never are, so for example the
        // top-level "Factory" heading adds no entry while its three items each add one.
        if (item.subMenu != nullptr)
            collectEntries (*item.subMenu, item.text, entries, topLevel);
        else if (! item.isSeparator)
            entries.push_back ({ item.itemID, item.text, item.isEnabled, parentMenu });
    }
}

// Member order matters: the temporary folder and the processor are built before the browser that
// refers to the processor, and destruction runs in reverse, so the browser goes first and the
// folder last.
class PresetBrowserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Only the path is set; the folder appears later through a save or writePreset, which lets
        // tests check the case where it does not exist.
        browser.setPresetsFolder (presetsFolder());
    }

    juce::File presetsFolder() const { return temporary.file.getChildFile ("Presets"); }

    juce::File writePreset (const juce::String& fileName, const std::string& bytes)
    {
        // createDirectory also succeeds when the folder is already there, so every call can make
        // sure it exists.
        presetsFolder().createDirectory();
        auto file = presetsFolder().getChildFile (fileName);
        // Deleted first because a JUCE FileOutputStream opened on an existing file writes after
        // its current end, which would leave old bytes in front of the new ones.
        file.deleteFile();
        juce::FileOutputStream out (file); // replaceWithData would delete an empty file
        out.write (bytes.data(), bytes.size());
        return file;
    }

    // Expects an id known to the processor's parameter tree; the reference is the live parameter,
    // so reads and writes act on the processor directly.
    juce::RangedAudioParameter& parameter (const char* id) { return *processor.parameters.getParameter (id); }
    // getValue gives the normalised value in 0 to 1, the same scale the preset files store.
    float rate() { return parameter (chorusquorvel::ParameterIds::rate).getValue(); }
    float depth() { return parameter (chorusquorvel::ParameterIds::depth).getValue(); }

    // The normalised value a parameter holds after being set to x, snapped to its step.
    float snapped (const char* id, double x)
    {
        const auto& range = parameter (id).getNormalisableRange();
        // Maps x from normalised to the real range, snaps it to a legal step and maps it back, so
        // an expected value matches what the parameter can actually hold rather than the raw
        // number in a file.
        return range.convertTo0to1 (range.snapToLegalValue (range.convertFrom0to1 ((float) x)));
    }

    void setValues (float newRate, float newDepth)
    {
        // setValueNotifyingHost takes normalised values, so arguments such as 0.35 are positions
        // within each range, not real units.
        parameter (chorusquorvel::ParameterIds::rate).setValueNotifyingHost (newRate);
        parameter (chorusquorvel::ParameterIds::depth).setValueNotifyingHost (newDepth);
    }

    // The pointer refers into the given vector and is valid only while that vector lives; nullptr
    // when no preset's file has the name.
    const PresetInfo* findUserPreset (const std::vector<PresetInfo>& presets, const juce::String& fileName)
    {
        for (const auto& preset : presets)
            if (preset.file.getFileName() == fileName)
                return &preset;
        return nullptr;
    }

    // Keeps list order, so sorting can be checked by comparing whole arrays.
    juce::StringArray namesOf (const std::vector<PresetInfo>& presets)
    {
        juce::StringArray names;
        for (const auto& preset : presets)
            names.add (preset.name);
        return names;
    }

    // Lists files and folders directly inside folder, not recursively, sorted case-sensitively so
    // the result is fixed; a leftover temporary or stray directory would show up here.
    juce::StringArray filesIn (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (file.getFileName());
        names.sort (false);
        return names;
    }

    quorveltest::TemporaryFolder temporary;
    ChorusQuorvelProcessor processor;
    PresetBrowser browser { processor };
};

//==============================================================================
TEST_F (PresetBrowserTest, ConstructionPointsAtTheProductFolderAndCreatesNothing)
{
    // A separate browser, so the folder chosen at construction is seen before any setPresetsFolder
    // call.
    PresetBrowser fresh (processor);
    const auto expected = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                              .getChildFile ("Quorvel")
                              .getChildFile ("Presets");
    EXPECT_EQ (fresh.getPresetsFolder(), expected);
    // Construction must not create the folder; the check assumes the machine has no such folder
    // already.
    EXPECT_FALSE (expected.exists());
    EXPECT_TRUE (fresh.getCurrentPresetName().isEmpty());
    // No dialog exists until Save Preset is chosen with a target button.
    EXPECT_EQ (fresh.getNameDialog(), nullptr);
    EXPECT_TRUE (fresh.getUserPresets().empty());
}

TEST_F (PresetBrowserTest, FactoryPresetsAreTheEmbeddedOnesInNaturalOrder)
{
    // Factory presets come from embedded resources, each with a resource name and no file, in
    // natural name order.
    const auto presets = browser.getFactoryPresets();
    ASSERT_EQ (presets.size(), 3u);

    const std::pair<const char*, const char*> expected[] = { { "Classic Chorus", "classic_chorus_preset" },
                                                             { "Deep Warble", "deep_warble_preset" },
                                                             { "Subtle Double", "subtle_double_preset" } };
    for (size_t i = 0; i < presets.size(); ++i)
    {
        EXPECT_EQ (presets[i].name, expected[i].first);
        EXPECT_EQ (presets[i].resourceName, expected[i].second);
        EXPECT_TRUE (presets[i].isFactory);
        // An empty File marks a preset that has no file on disk.
        EXPECT_EQ (presets[i].file, juce::File());
    }
}

TEST_F (PresetBrowserTest, LoadingAFactoryPresetSetsBothParametersAndTheHeader)
{
    const auto presets = browser.getFactoryPresets();
    ASSERT_TRUE (browser.loadPreset (presets[1])); // Deep Warble: rate 0.72, depth 1.0

    // Rate 0.72 goes through snapped because the rate parameter need not hold it exactly; depth
    // 1.0 is the top of its range.
    EXPECT_FLOAT_EQ (rate(), snapped (chorusquorvel::ParameterIds::rate, 0.72));
    EXPECT_FLOAT_EQ (depth(), 1.0f);
    EXPECT_EQ (browser.getCurrentPresetName(), "Deep Warble");
}

//==============================================================================
TEST_F (PresetBrowserTest, PresetTextHasTheExactLayout)
{
    // Keys appear depth before rate, indented by two spaces per level, with no newline after the
    // last brace; each float is widened to double and printed with enough digits to read back the
    // same float, so 0.35f appears as 0.3499999940395355.
    EXPECT_EQ (PresetBrowser::makePresetText ("My Sound", 0.35f, 0.5f),
               "{\n"
               "  \"name\": \"My Sound\",\n"
               "  \"params\": {\n"
               "    \"depth\": 0.5,\n"
               "    \"rate\": 0.3499999940395355\n"
               "  }\n"
               "}");
}

TEST_F (PresetBrowserTest, PresetTextPrintsNamesAndNumbersAsSpecified)
{
    struct Case
    {
        juce::String name;
        float rate, depth;
        const char* nameJson;
        const char* depthText;
        const char* rateText;
    };
    const Case cases[] = {
        { "a\"b", 0.0f, 1.0f, "\"a\\\"b\"", "1.0", "0.0" },
        { "back\\slash", 1.0f, 0.0f, "\"back\\\\slash\"", "0.0", "1.0" },
        { "t\tn\nr\rb\bf\f", 0.25f, 0.75f, "\"t\\tn\\nr\\rb\\bf\\f\"", "0.75", "0.25" },
        { juce::String::charToString (1) + "x" + juce::String::charToString (0x1f), 0.5f, 0.5f,
          "\"\\u0001x\\u001f\"", "0.5", "0.5" },
        { juce::String (juce::CharPointer_UTF8 ("Ch\xc5\x93ur \xe2\x9a\x99")), 0.00005f, 0.0001220703125f,
          "\"Ch\xc5\x93ur \xe2\x9a\x99\"", "0.0001220703125", "4.999999873689376e-05" },
        // 0.0001 in single precision lies just below 0.0001, so it takes the exponent form.
        { "tiny", 0.0001f, 0.001f, "\"tiny\"", "0.0010000000474974513", "9.999999747378752e-05" },
        { "a/b:c", 0.1f, 0.9f, "\"a/b:c\"", "0.8999999761581421", "0.10000000149011612" },
    };

    for (const auto& c : cases)
    {
        // Whole numbers keep a decimal point, as 1.0 and 0.0. Below 0.0001 the exponent form is
        // used, so 0.00005f prints as 4.999999873689376e-05, while 0.0001220703125, which is 2 to
        // the power -13 and exact in a float, stays positional.
        const auto expected = std::string ("{\n  \"name\": ") + c.nameJson + ",\n  \"params\": {\n    \"depth\": "
                              + c.depthText + ",\n    \"rate\": " + c.rateText + "\n  }\n}";
        EXPECT_EQ (PresetBrowser::makePresetText (c.name, c.rate, c.depth), expected) << c.nameJson;

        // Whatever the name holds, it reads back unchanged.
        const auto text = PresetBrowser::makePresetText (c.name, c.rate, c.depth);
        // The byte count is the std::string size, not a terminator, so the call gets the same kind
        // of buffer a file read would give.
        EXPECT_EQ (PresetBrowser::readPresetName (text.data(), (int) text.size()), c.name) << c.nameJson;
    }
}

TEST_F (PresetBrowserTest, SaveListAndLoadRoundTripWithTheExactBytes)
{
    // The values pass through the parameters first, so savedRate and savedDepth are what the
    // processor holds after any snapping, and the file is compared against those rather than the
    // literals.
    setValues (0.35f, 0.5f);
    const auto savedRate = rate();
    const auto savedDepth = depth();

    // Surrounding spaces are trimmed from both the stored name and the file name.
    ASSERT_TRUE (browser.saveUserPreset ("  My Sound  "));
    EXPECT_EQ (browser.getCurrentPresetName(), "My Sound");

    const auto file = presetsFolder().getChildFile ("My Sound.preset");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (readBytes (file), PresetBrowser::makePresetText ("My Sound", savedRate, savedDepth));
    EXPECT_EQ (filesIn (presetsFolder()), juce::StringArray ({ "My Sound.preset" })); // no temporary left

    // A depth of exactly one half is written as 0.5 on the fourth of seven lines.
    const auto lines = juce::StringArray::fromTokens (juce::String (readBytes (file)), "\n", "");
    // Seven lines: open brace, name, params open, depth, rate, params close and the closing brace.
    ASSERT_EQ (lines.size(), 7);
    EXPECT_EQ (lines[3], "    \"depth\": 0.5,");
    EXPECT_EQ (lines[6], "}");

    // A listed user preset takes its name from the file's JSON, keeps its file and has no resource
    // name.
    const auto presets = browser.getUserPresets();
    ASSERT_EQ (presets.size(), 1u);
    EXPECT_EQ (presets[0].name, "My Sound");
    EXPECT_EQ (presets[0].file, file);
    EXPECT_FALSE (presets[0].isFactory);
    EXPECT_TRUE (presets[0].resourceName.isEmpty());

    // Another processor takes the values back exactly.
    ChorusQuorvelProcessor other;
    PresetBrowser otherBrowser (other);
    otherBrowser.setPresetsFolder (presetsFolder());
    ASSERT_TRUE (otherBrowser.loadPreset (otherBrowser.getUserPresets().at (0)));
    EXPECT_EQ (other.parameters.getParameter ("rate")->getValue(), savedRate);
    EXPECT_EQ (other.parameters.getParameter ("depth")->getValue(), savedDepth);
    EXPECT_EQ (otherBrowser.getCurrentPresetName(), "My Sound");
}

TEST_F (PresetBrowserTest, TypedNamesBecomeFilesInsideThePresetsFolder)
{
    // typed is what the user enters, fileName what must appear in the folder, storedName what the
    // JSON and the header keep. Slashes, backslashes, colons, quotes and ?*<>| are dropped from
    // the file name only, while dots and tildes stay, so "../../escape" becomes "....escape"
    // inside the folder. A blank name becomes "Untitled Preset" everywhere; a name that is empty
    // only after dropping keeps its typed text but gets the "Untitled Preset" file.
    struct Case
    {
        juce::String typed;
        juce::String fileName;
        juce::String storedName;
    };
    // Long names are cut: 300 x's give a 128-character stem, and 130 three-byte characters give
    // 82, since 82 × 3 plus the 7 bytes of ".preset" is 253 while 83 would reach 256.
    const Case cases[] = {
        { "  My Sound\t", "My Sound.preset", "My Sound" },
        { "", "Untitled Preset.preset", "Untitled Preset" },
        { "   ", "Untitled Preset.preset", "Untitled Preset" },
        { "a/b:c", "abc.preset", "a/b:c" },
        { "Say \"hi\"", "Say hi.preset", "Say \"hi\"" },
        { "../../escape", "....escape.preset", "../../escape" },
        { "/etc/passwd", "etcpasswd.preset", "/etc/passwd" },
        { "..\\..\\win", "....win.preset", "..\\..\\win" },
        { "~", "~.preset", "~" },
        { "~root", "~root.preset", "~root" },
        { "..", "...preset", ".." },
        { "///", "Untitled Preset.preset", "///" },
        { "?*<>|", "Untitled Preset.preset", "?*<>|" },
        { juce::String::repeatedString ("x", 300), juce::String::repeatedString ("x", 128) + ".preset",
          juce::String::repeatedString ("x", 300) },
        // 128 three-byte characters would make a file name longer than 255 bytes.
        { juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe2\x9a\x99"), 130),
          juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe2\x9a\x99"), 82) + ".preset",
          juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe2\x9a\x99"), 130) },
    };

    for (const auto& c : cases)
    {
        // Each case starts with no presets folder, so the save must create it, and checking the
        // folder's full listing shows that nothing else, such as a temporary, remains.
        presetsFolder().deleteRecursively();
        ASSERT_TRUE (browser.saveUserPreset (c.typed)) << c.typed;

        // The presets folder is the only thing written, and it holds just the one file.
        EXPECT_EQ (filesIn (temporary.file), juce::StringArray ({ "Presets" })) << c.typed;
        EXPECT_EQ (filesIn (presetsFolder()), juce::StringArray ({ c.fileName })) << c.typed;

        const auto presets = browser.getUserPresets();
        ASSERT_EQ (presets.size(), 1u) << c.typed;
        EXPECT_EQ (presets[0].name, c.storedName) << c.typed;
        EXPECT_EQ (browser.getCurrentPresetName(), c.storedName) << c.typed;
    }

    // The ~root case must not be taken as a home folder or written relative to the working
    // directory; both places are checked once all cases have run.
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("./~root.preset").exists());
    EXPECT_FALSE (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("./~root.preset").exists());
}

TEST_F (PresetBrowserTest, SavingUnderTheSameNameReplacesTheFile)
{
    // The second save uses other values, so the compared bytes show the file holds the newer ones.
    setValues (0.2f, 0.3f);
    ASSERT_TRUE (browser.saveUserPreset ("Same"));
    setValues (0.8f, 0.6f);
    ASSERT_TRUE (browser.saveUserPreset ("Same"));

    EXPECT_EQ (filesIn (presetsFolder()), juce::StringArray ({ "Same.preset" }));
    EXPECT_EQ (readBytes (presetsFolder().getChildFile ("Same.preset")),
               PresetBrowser::makePresetText ("Same", rate(), depth()));
}

TEST_F (PresetBrowserTest, AFailedMoveLeavesTheTargetAndTheNameAndNoTemporary)
{
    // Loading a factory preset first gives a current name, used to check that a failed save leaves
    // it.
    ASSERT_TRUE (browser.loadPreset (browser.getFactoryPresets().at (0)));

    // A folder in the target's place cannot be replaced by a file.
    ASSERT_TRUE (presetsFolder().getChildFile ("Blocked.preset").getChildFile ("inside.txt").create().wasOk());
    // The move onto the directory fails, so the save reports false and the directory keeps its
    // content.
    EXPECT_FALSE (browser.saveUserPreset ("Blocked"));

    EXPECT_TRUE (presetsFolder().getChildFile ("Blocked.preset").getChildFile ("inside.txt").existsAsFile());
    EXPECT_EQ (filesIn (presetsFolder()), juce::StringArray ({ "Blocked.preset" }));
    // A failed save keeps the header on the last loaded preset instead of naming the unsaved one.
    EXPECT_EQ (browser.getCurrentPresetName(), "Classic Chorus");
}

TEST_F (PresetBrowserTest, AFolderThatCannotBeCreatedWritesNothing)
{
    // The presets "folder" is a plain file, so neither the folder nor a temporary can be made.
    ASSERT_TRUE (presetsFolder().replaceWithText ("not a folder"));
    // Neither the folder nor a temporary can be made, so the save returns false and the plain file
    // keeps its text.
    EXPECT_FALSE (browser.saveUserPreset ("Anything"));
    EXPECT_EQ (presetsFolder().loadFileAsString(), "not a folder");
    EXPECT_EQ (filesIn (temporary.file), juce::StringArray ({ "Presets" }));
    EXPECT_TRUE (browser.getCurrentPresetName().isEmpty());
}

TEST_F (PresetBrowserTest, NoPresetsFolderListsAndWritesNothing)
{
    // An empty File stands for no folder; listing then yields nothing, and saving fails instead of
    // writing into the working directory.
    browser.setPresetsFolder ({});
    EXPECT_TRUE (browser.getUserPresets().empty());
    EXPECT_FALSE (browser.saveUserPreset ("Nowhere"));
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("Nowhere.preset").exists());
    EXPECT_TRUE (browser.getCurrentPresetName().isEmpty());
    // The static helper gives an empty File for an empty folder, whatever the name.
    EXPECT_EQ (PresetBrowser::getPresetFileFor ({}, "Nowhere"), juce::File());
}

TEST_F (PresetBrowserTest, AFailedWriteLeavesTheOldPresetWhole)
{
    setValues (0.2f, 0.3f);
    ASSERT_TRUE (browser.saveUserPreset ("Keep"));
    const auto before = readBytes (presetsFolder().getChildFile ("Keep.preset"));
    // The preset must exceed 60 bytes so it cannot fit under the 40-byte limit set below; a
    // smaller file would be written whole and the check would show nothing.
    ASSERT_GT (before.size(), 60u);

    // A file size limit below a preset's size makes the write stop part-way, as a full disk
    // would; it binds every user, unlike permissions.
    setValues (0.8f, 0.6f);
    // Loading a factory preset sets a different current name, used to confirm that the failed save
    // does not rename the header.
    ASSERT_TRUE (browser.loadPreset (browser.getFactoryPresets().at (2)));
    rlimit previous {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &previous), 0);
    // Going past RLIMIT_FSIZE normally raises SIGXFSZ, which ends the process; ignoring it makes
    // the write fail with an error that the save can report.
    const auto previousSignal = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // Only the soft limit is lowered, so restoring previous later needs no privileges.
    small.rlim_cur = 40;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &small), 0);

    const auto saved = browser.saveUserPreset ("Keep");

    ::setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousSignal);

    EXPECT_FALSE (saved);
    // The old file is intact and no partial temporary remains, so the target is only replaced
    // after a complete write.
    EXPECT_EQ (readBytes (presetsFolder().getChildFile ("Keep.preset")), before);
    EXPECT_EQ (filesIn (presetsFolder()), juce::StringArray ({ "Keep.preset" }));
    EXPECT_EQ (browser.getCurrentPresetName(), "Subtle Double");
}

//==============================================================================
TEST_F (PresetBrowserTest, LoadingFollowsTheRulesForEveryKindOfFile)
{
    struct Case
    {
        const char* label;
        // rate and depth are normalised values, snapped before comparing; rejected cases leave
        // them unused.
        std::string bytes;
        bool loads;
        double rate, depth; // the values a load gives
    };
    // A missing key sets that parameter to 0.5, and out-of-range numbers are clamped, so 1.7 gives
    // 1.0 and -3 gives 0.0. Integers and exponents count as numbers, other keys are ignored, and
    // CR LF and a leading byte-order mark are accepted. A value that is not a number, params or
    // top level not being an object, broken JSON, trailing text, comments, a number past double
    // range, NaN, an empty file or invalid UTF-8 rejects the file.
    const Case cases[] = {
        { "both values", R"({"name":"X","params":{"rate":0.25,"depth":0.75}})", true, 0.25, 0.75 },
        { "only rate", R"({"params":{"rate":0.8}})", true, 0.8, 0.5 },
        { "only depth", R"({"params":{"depth":0.1}})", true, 0.5, 0.1 },
        { "empty params", R"({"params":{}})", true, 0.5, 0.5 },
        { "above and below the range", R"({"params":{"rate":1.7,"depth":-3}})", true, 1.0, 0.0 },
        { "integers", R"({"params":{"rate":1,"depth":0}})", true, 1.0, 0.0 },
        { "exponents and other keys", R"({"extra":[1,2],"params":{"depth":5e-1,"rate":2.5E-1,"other":"x"}})", true, 0.25, 0.5 },
        { "CR LF layout", "{\r\n  \"name\": \"Y\",\r\n  \"params\": { \"rate\": 0.3, \"depth\": 0.6 }\r\n}\r\n", true, 0.3, 0.6 },
        { "byte-order mark", "\xef\xbb\xbf{\"params\":{\"rate\":0.4,\"depth\":0.4}}", true, 0.4, 0.4 },
        { "rate as a string", R"({"params":{"rate":"0.5","depth":0.2}})", false, 0, 0 },
        { "depth as a boolean", R"({"params":{"rate":0.5,"depth":true}})", false, 0, 0 },
        { "rate as null", R"({"params":{"rate":null}})", false, 0, 0 },
        { "depth as an array", R"({"params":{"depth":[0.5]}})", false, 0, 0 },
        { "rate as an object", R"({"params":{"rate":{"v":0.5}}})", false, 0, 0 },
        { "no params", R"({"name":"X","rate":0.5,"depth":0.5})", false, 0, 0 },
        { "params as an array", R"({"params":[0.5,0.5]})", false, 0, 0 },
        { "params as a number", R"({"params":0.5})", false, 0, 0 },
        { "top-level array", R"([{"params":{"rate":0.5,"depth":0.5}}])", false, 0, 0 },
        { "top-level number", "0.5", false, 0, 0 },
        { "invalid JSON", R"({"params":{"rate":0.5,)", false, 0, 0 },
        { "trailing text", R"({"params":{"rate":0.5,"depth":0.5}} and more)", false, 0, 0 },
        { "comments", "{/* c */\"params\":{\"rate\":0.5}}", false, 0, 0 },
        { "rate 1e400", R"({"params":{"rate":1e400,"depth":0.5}})", false, 0, 0 },
        { "depth -1e400", R"({"params":{"rate":0.5,"depth":-1e400}})", false, 0, 0 },
        { "NaN", R"({"params":{"rate":NaN}})", false, 0, 0 },
        { "empty file", "", false, 0, 0 },
        { "binary", std::string ("\x00\xff\xfe{", 4), false, 0, 0 },
        { "invalid UTF-8 in the name", "{\"name\":\"\xff\",\"params\":{\"rate\":0.5}}", false, 0, 0 },
    };

    for (const auto& c : cases)
    {
        // Each case starts from an empty folder, so the single listed preset is this case's file.
        presetsFolder().deleteRecursively();
        const auto file = writePreset ("case.preset", c.bytes);

        // Start from values and a current name that no case gives.
        setValues (0.6f, 0.2f);
        // Loading Subtle Double gives a current name no case file carries, so a rejected load can
        // be told apart from one that renamed the header.
        browser.loadPreset (browser.getFactoryPresets().at (2));
        const auto rateBefore = rate();
        const auto depthBefore = depth();

        const auto presets = browser.getUserPresets();
        ASSERT_EQ (presets.size(), 1u) << c.label;
        // Every case file is listed, including those that fail to load; only the load result
        // differs.
        EXPECT_EQ (browser.loadPreset (presets[0]), c.loads) << c.label;

        if (c.loads)
        {
            EXPECT_FLOAT_EQ (rate(), snapped (chorusquorvel::ParameterIds::rate, c.rate)) << c.label;
            EXPECT_FLOAT_EQ (depth(), snapped (chorusquorvel::ParameterIds::depth, c.depth)) << c.label;
            // A successful load names the header after the listed name, which for nameless files
            // is the file name.
            EXPECT_EQ (browser.getCurrentPresetName(), presets[0].name) << c.label;
        }
        else
        {
            // A rejected file changes neither parameter, even when one of its values was valid, as
            // in the 1e400 cases, so nothing is applied until the whole file has been accepted.
            EXPECT_EQ (rate(), rateBefore) << c.label;
            EXPECT_EQ (depth(), depthBefore) << c.label;
            EXPECT_EQ (browser.getCurrentPresetName(), "Subtle Double") << c.label;
        }
    }
}

TEST_F (PresetBrowserTest, PresetNamesFallBackToTheFileName)
{
    // A name that is missing, empty or not a string, or that sits in text that does not parse,
    // falls back to the file name without its extension.
    const std::pair<std::string, const char*> cases[] = {
        { R"({"name":"Named","params":{}})", "Named" },
        { R"({"params":{}})", "file" },
        { R"({"name":"","params":{}})", "file" },
        { R"({"name":7,"params":{}})", "file" },
        { R"(["name"])", "file" },
        { "not json", "file" },
        // An overflowing number makes the whole text unusable, its name included.
        { R"({"name":"Big","params":{"rate":1e400}})", "file" },
    };
    for (const auto& [bytes, expected] : cases)
    {
        presetsFolder().deleteRecursively();
        writePreset ("file.preset", bytes);
        const auto presets = browser.getUserPresets();
        ASSERT_EQ (presets.size(), 1u) << bytes;
        EXPECT_EQ (presets[0].name, expected) << bytes;
    }

    // A null pointer, or a size of zero or less, gives an empty name.
    EXPECT_TRUE (PresetBrowser::readPresetName (nullptr, 10).isEmpty());
    EXPECT_TRUE (PresetBrowser::readPresetName ("{}", 0).isEmpty());
    EXPECT_TRUE (PresetBrowser::readPresetName ("{}", -1).isEmpty());
}

TEST_F (PresetBrowserTest, OversizedOddAndUnreadableFilesAreListedByFileNameAndLoadNothing)
{
    // Valid JSON, but padded beyond any preset's size.
    auto huge = std::string (R"({"name":"Huge","params":{"rate":0.9,"depth":0.9}})");
    // maxPresetFileBytes spaces after the JSON push the file past the limit while keeping it
    // valid, so its rejection comes from size alone.
    huge += std::string ((size_t) PresetBrowser::maxPresetFileBytes, ' ');
    writePreset ("huge.preset", huge);

    // A named pipe would block a plain read until some program wrote to it.
    ASSERT_EQ (::mkfifo (presetsFolder().getChildFile ("pipe.preset").getFullPathName().toRawUTF8(), 0644), 0);

    // A folder with the extension is no preset at all, nor is a file with another extension.
    presetsFolder().getChildFile ("folder.preset").createDirectory();
    writePreset ("other.json", R"({"name":"Other","params":{}})");

    // The locked file is only made when it can actually be unreadable, and the expected names
    // change with it.
    const bool checkUnreadable = ! runningAsRoot();
    if (checkUnreadable)
    {
        writePreset ("locked.preset", R"({"name":"Locked","params":{"rate":0.9}})");
        ::chmod (presetsFolder().getChildFile ("locked.preset").getFullPathName().toRawUTF8(), 0);
    }

    setValues (0.6f, 0.2f);
    const auto rateBefore = rate();
    const auto depthBefore = depth();

    const auto presets = browser.getUserPresets();
    // Names come from file names because none of these files reads as a preset, so "huge" and not
    // "Huge"; the folder and the .json file are absent from the list.
    auto expected = juce::StringArray ({ "huge", "pipe" });
    if (checkUnreadable)
        expected = juce::StringArray ({ "huge", "locked", "pipe" });
    EXPECT_EQ (namesOf (presets), expected);

    for (const auto& preset : presets)
    {
        // No load succeeds, and the header stays empty because nothing was loaded earlier in this
        // test.
        EXPECT_FALSE (browser.loadPreset (preset)) << preset.name;
        EXPECT_EQ (rate(), rateBefore);
        EXPECT_EQ (depth(), depthBefore);
        EXPECT_TRUE (browser.getCurrentPresetName().isEmpty());
    }

    // A preset whose file has gone, or a factory preset with an unknown resource, loads nothing.
    PresetInfo missing;
    missing.name = "Gone";
    missing.file = presetsFolder().getChildFile ("gone.preset");
    PresetInfo unknownFactory;
    unknownFactory.name = "Unknown";
    unknownFactory.isFactory = true;
    unknownFactory.resourceName = "PedalBackground_png";
    // presets[0] is the oversized file, tried again alongside the hand-made entries.
    for (const auto* preset : std::initializer_list<const PresetInfo*> { &missing, &unknownFactory, &presets[0] })
        EXPECT_FALSE (browser.loadPreset (*preset)) << preset->name;
    // A default PresetInfo has neither a file nor a factory resource.
    EXPECT_FALSE (browser.loadPreset (PresetInfo {}));
    EXPECT_TRUE (browser.getCurrentPresetName().isEmpty());

    // Restores read and write permission on the locked file before the fixture removes the
    // temporary folder.
    if (checkUnreadable)
        ::chmod (presetsFolder().getChildFile ("locked.preset").getFullPathName().toRawUTF8(), 0644);
}

TEST_F (PresetBrowserTest, UserPresetsSortNaturallyByName)
{
    // Files are written in an order unlike the expected one, so the listing must sort by name
    // rather than by file name or creation.
    writePreset ("b.preset", R"({"name":"Preset 10","params":{}})");
    writePreset ("a.preset", R"({"name":"Preset 2","params":{}})");
    writePreset ("Zed.preset", R"({"params":{}})");
    writePreset ("c.preset", R"({"name":"apple","params":{}})");
    writePreset ("d.preset", R"({"name":"Preset 1","params":{}})");
    writePreset ("e.preset", R"({"name":"Banana","params":{}})");

    // Natural order compares digit runs as numbers, so Preset 2 precedes Preset 10, and upper case
    // sorts before lower case, putting apple last; Zed has no name and is listed by its file name.
    EXPECT_EQ (namesOf (browser.getUserPresets()),
               juce::StringArray ({ "Banana", "Preset 1", "Preset 2", "Preset 10", "Zed", "apple" }));

    const auto menu = browser.buildMenu (browser.getFactoryPresets(), browser.getUserPresets());
    std::vector<MenuEntry> entries;
    std::vector<juce::String> topLevel;
    collectEntries (menu, {}, entries, topLevel);
    std::map<int, juce::String> userItems;
    for (const auto& entry : entries)
        if (entry.parentMenu == "User")
            userItems[entry.id] = entry.text;
    // User items get ids from 2000 upward in list order, so 2002 is the third preset and 2003 the
    // fourth.
    EXPECT_EQ (userItems[2002], "Preset 2");
    EXPECT_EQ (userItems[2003], "Preset 10");
}

TEST_F (PresetBrowserTest, PresetsSharingANameAreToldApartByTheirFiles)
{
    // Mine B is written before Mine A, so a stable order of equal names must come from the file
    // names, not from creation order.
    writePreset ("Mine B.preset", R"({"name":"Mine","params":{"rate":0.9}})");
    writePreset ("Mine A.preset", R"({"name":"Mine","params":{"rate":0.1}})");
    writePreset ("Other.preset", R"({"name":"Other","params":{}})");

    // The order of equal names is fixed by their files, so an index always means one file.
    const auto presets = browser.getUserPresets();
    ASSERT_EQ (presets.size(), 3u);
    EXPECT_EQ (presets[0].file.getFileName(), "Mine A.preset");
    EXPECT_EQ (presets[1].file.getFileName(), "Mine B.preset");
    // Menu text adds the file name in parentheses only where names clash; a unique name stands
    // alone.
    EXPECT_EQ (PresetBrowser::getMenuText (presets, 0), "Mine (Mine A.preset)");
    EXPECT_EQ (PresetBrowser::getMenuText (presets, 1), "Mine (Mine B.preset)");
    EXPECT_EQ (PresetBrowser::getMenuText (presets, 2), "Other");

    // The confirmation names the file too.
    EXPECT_EQ (browser.getDeleteMessage (presets[1]), "Delete the user preset \"Mine (Mine B.preset)\"? This can't be undone.");
    EXPECT_EQ (browser.getDeleteMessage (presets[2]), "Delete the user preset \"Other\"? This can't be undone.");

    // Deleting the second removes exactly that file.
    browser.onDeleteConfirmed (1, presets[1]);
    EXPECT_TRUE (presetsFolder().getChildFile ("Mine A.preset").existsAsFile());
    EXPECT_FALSE (presetsFolder().getChildFile ("Mine B.preset").exists());
}

//==============================================================================
TEST_F (PresetBrowserTest, MenuWithoutAPresetsFolder)
{
    // The fixture never creates the folder, so the menu is built from an empty user list.
    ASSERT_FALSE (presetsFolder().exists());
    const auto menu = browser.buildMenu (browser.getFactoryPresets(), browser.getUserPresets());

    std::vector<MenuEntry> entries;
    std::vector<juce::String> topLevel;
    collectEntries (menu, {}, entries, topLevel);

    // The header reads "No preset selected" until something loads, and Delete User Preset... is
    // absent when there is nothing to delete.
    EXPECT_EQ (topLevel, (std::vector<juce::String> { "No preset selected", "-", "Factory", "User", "-", "Default", "Save Preset" }));

    struct Expected
    {
        int id;
        const char* text;
        bool enabled;
        const char* parent;
    };
    // Ids as the menu uses them: 65535 for the disabled header, 1000 plus the index for factory
    // items, 4093 for the disabled placeholder under User, 4500 for Default and 3000 for Save
    // Preset.
    const Expected expected[] = {
        { 65535, "No preset selected", false, "" },
        { 1000, "Classic Chorus", true, "Factory" },
        { 1001, "Deep Warble", true, "Factory" },
        { 1002, "Subtle Double", true, "Factory" },
        { 4093, "(no user presets yet -- Save Preset)", false, "User" },
        { 4500, "Default", true, "" },
        { 3000, "Save Preset", true, "" },
    };
    ASSERT_EQ (entries.size(), std::size (expected));
    for (size_t i = 0; i < entries.size(); ++i)
    {
        EXPECT_EQ (entries[i].id, expected[i].id) << i;
        EXPECT_EQ (entries[i].text, expected[i].text) << i;
        EXPECT_EQ (entries[i].enabled, expected[i].enabled) << i;
        EXPECT_EQ (entries[i].parentMenu, expected[i].parent) << i;
    }
}

TEST_F (PresetBrowserTest, MenuWithUserPresetsAndAHeader)
{
    writePreset ("one.preset", R"({"name":"One","params":{}})");
    writePreset ("two.preset", R"({"name":"Two","params":{}})");
    // Loading Deep Warble makes the header read "Preset: Deep Warble".
    ASSERT_TRUE (browser.loadPreset (browser.getFactoryPresets().at (1)));

    const auto menu = browser.buildMenu (browser.getFactoryPresets(), browser.getUserPresets());
    std::vector<MenuEntry> entries;
    std::vector<juce::String> topLevel;
    collectEntries (menu, {}, entries, topLevel);

    EXPECT_EQ (topLevel, (std::vector<juce::String> { "Preset: Deep Warble", "-", "Factory", "User", "-", "Default",
                                                      "Save Preset", "Delete User Preset..." }));

    std::vector<std::pair<int, juce::String>> ids;
    for (const auto& entry : entries)
        ids.emplace_back (entry.id, entry.parentMenu + "/" + entry.text);
    // Delete items use 4000 plus the user index in their own submenu, matching the User list
    // numbered from 2000.
    const std::vector<std::pair<int, juce::String>> expected = {
        { 65535, "/Preset: Deep Warble" }, { 1000, "Factory/Classic Chorus" }, { 1001, "Factory/Deep Warble" },
        { 1002, "Factory/Subtle Double" }, { 2000, "User/One" },               { 2001, "User/Two" },
        { 4500, "/Default" },              { 3000, "/Save Preset" },           { 4000, "Delete User Preset.../One" },
        { 4001, "Delete User Preset.../Two" },
    };
    EXPECT_EQ (ids, expected);

    // Only the header is disabled once user presets exist.
    for (const auto& entry : entries)
        EXPECT_EQ (entry.enabled, entry.id != 65535) << entry.text;
}

TEST_F (PresetBrowserTest, MenuWithNoPresetsAtAll)
{
    // With both lists empty the Factory submenu is left out, and a top-level note with id 4094
    // joins the User placeholder.
    const auto menu = browser.buildMenu ({}, {});
    std::vector<MenuEntry> entries;
    std::vector<juce::String> topLevel;
    collectEntries (menu, {}, entries, topLevel);

    EXPECT_EQ (topLevel, (std::vector<juce::String> { "No preset selected", "-", "User", "No presets available yet", "-",
                                                      "Default", "Save Preset" }));
    std::vector<int> ids;
    for (const auto& entry : entries)
        ids.push_back (entry.id);
    EXPECT_EQ (ids, (std::vector<int> { 65535, 4093, 4094, 4500, 3000 }));
}

//==============================================================================
TEST_F (PresetBrowserTest, MenuResultsActOnTheListsAsReadWhenTheyArrive)
{
    // A menu result reads the lists again when it arrives, so an id means whatever sits at that
    // index at that moment, not the menu as it was shown.
    writePreset ("one.preset", R"({"name":"One","params":{"rate":0.1,"depth":0.2}})");
    writePreset ("two.preset", R"({"name":"Two","params":{"rate":0.3,"depth":0.4}})");

    // nullptr as target is enough for load results; only Save Preset needs a component.
    browser.onPresetMenuResult (1001, nullptr);
    EXPECT_EQ (browser.getCurrentPresetName(), "Deep Warble");

    browser.onPresetMenuResult (2001, nullptr);
    EXPECT_EQ (browser.getCurrentPresetName(), "Two");
    EXPECT_FLOAT_EQ (rate(), snapped ("rate", 0.3));

    // A file deleted by another program: the same index now means the next preset, or nothing.
    presetsFolder().getChildFile ("one.preset").deleteFile();
    // With one.preset gone, Two has index 0, so 2000 loads Two.
    browser.onPresetMenuResult (2000, nullptr);
    EXPECT_EQ (browser.getCurrentPresetName(), "Two");
    browser.onPresetMenuResult (1000, nullptr);
    EXPECT_EQ (browser.getCurrentPresetName(), "Classic Chorus");

    // Indices beyond the lists, dismissals and unknown ids change nothing.
    const auto rateBefore = rate();
    // With one user preset and three factory ones, 1003, 2001 and 4001 fall past the lists; 65535,
    // 4093 and 4094 are the disabled items; 0 is what a dismissed JUCE menu returns; the rest
    // match no item. None may load, delete or open the dialog.
    for (int result : { 0, 4095, 1003, 1999, 2001, 2999, 4001, 4999, 65535, 4093, 4094, 5000, -1, 999, 3001 })
    {
        browser.onPresetMenuResult (result, nullptr);
        EXPECT_EQ (browser.getCurrentPresetName(), "Classic Chorus") << result;
        EXPECT_EQ (rate(), rateBefore) << result;
        EXPECT_TRUE (presetsFolder().getChildFile ("two.preset").existsAsFile()) << result;
        EXPECT_EQ (browser.getNameDialog(), nullptr) << result;
    }

    // "Default" puts both parameters back and clears the header.
    browser.onPresetMenuResult (4500, nullptr);
    // Default restores each parameter's own default value, not a fixed number.
    EXPECT_FLOAT_EQ (rate(), parameter ("rate").getDefaultValue());
    EXPECT_FLOAT_EQ (depth(), parameter ("depth").getDefaultValue());
    EXPECT_TRUE (browser.getCurrentPresetName().isEmpty());

    // "Save Preset" without a target, or with a target that has no parent, opens nothing.
    juce::TextButton orphan;
    // The dialog is placed on the target's parent, so with no target, or a button without a
    // parent, it has nowhere to go.
    browser.onPresetMenuResult (3000, nullptr);
    browser.onPresetMenuResult (3000, &orphan);
    EXPECT_EQ (browser.getNameDialog(), nullptr);
}

TEST_F (PresetBrowserTest, SavePresetOpensOneDialogOverTheWindowAndCancelClosesIt)
{
    juce::Component window;
    window.setSize (360, 649);
    juce::TextButton presetButton ("PRESETS");
    window.addAndMakeVisible (presetButton);
    ASSERT_TRUE (browser.loadPreset (browser.getFactoryPresets().at (0)));

    browser.onPresetMenuResult (3000, &presetButton);
    auto* dialog = browser.getNameDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getParentComponent(), &window);
    EXPECT_EQ (dialog->getComponentID(), "presetNameDialog");
    // The dialog covers the whole window from its origin, so its bounds equal the window's size.
    EXPECT_EQ (dialog->getBounds(), juce::Rectangle<int> (0, 0, 360, 649));
    // Child 1 is the text editor, 2 the Save button and 3 Cancel; the editor starts with the
    // current preset name.
    auto* editor = dynamic_cast<juce::TextEditor*> (dialog->getChildComponent (1));
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getText(), "Classic Chorus");

    // While it is open, "Save Preset" does nothing.
    browser.onPresetMenuResult (3000, &presetButton);
    EXPECT_EQ (browser.getNameDialog(), dialog);
    // Two children: the preset button and the single dialog.
    EXPECT_EQ (window.getNumChildComponents(), 2);

    // "Cancel" closes it once the posted close has run; a new one can then be opened.
    auto* cancel = dynamic_cast<juce::Button*> (dialog->getChildComponent (3));
    ASSERT_NE (cancel, nullptr);
    ASSERT_EQ (cancel->getButtonText(), "Cancel");
    cancel->triggerClick();
    EXPECT_TRUE (quorveltest::pumpMessagesUntil ([this] { return browser.getNameDialog() == nullptr; }, 10000));
    EXPECT_EQ (window.getNumChildComponents(), 1);
    // Cancelling writes nothing, not even the presets folder.
    EXPECT_FALSE (presetsFolder().exists());

    browser.onPresetMenuResult (3000, &presetButton);
    EXPECT_NE (browser.getNameDialog(), nullptr);
}

TEST_F (PresetBrowserTest, SaveThroughTheDialogWritesThePresetAndCloses)
{
    juce::Component window;
    window.setSize (300, 540);
    juce::TextButton presetButton ("PRESETS");
    window.addAndMakeVisible (presetButton);
    setValues (0.4f, 0.7f);

    browser.onPresetMenuResult (3000, &presetButton);
    auto* dialog = browser.getNameDialog();
    ASSERT_NE (dialog, nullptr);
    auto* editor = dynamic_cast<juce::TextEditor*> (dialog->getChildComponent (1));
    auto* save = dynamic_cast<juce::Button*> (dialog->getChildComponent (2));
    ASSERT_TRUE (editor != nullptr && save != nullptr);
    // With no preset loaded the editor starts empty.
    EXPECT_TRUE (editor->getText().isEmpty());

    // The spaces are trimmed by the save, as in saveUserPreset.
    editor->setText ("  Warm Wide  ");
    save->triggerClick();
    EXPECT_TRUE (quorveltest::pumpMessagesUntil ([this] { return browser.getNameDialog() == nullptr; }, 10000));

    // The file holds the values set before the dialog opened, read back through rate() and
    // depth().
    EXPECT_EQ (readBytes (presetsFolder().getChildFile ("Warm Wide.preset")),
               PresetBrowser::makePresetText ("Warm Wide", rate(), depth()));
    EXPECT_EQ (browser.getCurrentPresetName(), "Warm Wide");
    EXPECT_EQ (window.getNumChildComponents(), 1);
}

TEST_F (PresetBrowserTest, ADialogOrAPostedCloseNeverOutlivesTheBrowser)
{
    juce::Component window;
    window.setSize (360, 649);
    juce::TextButton presetButton ("PRESETS");
    window.addAndMakeVisible (presetButton);

    {
        // This browser opens a dialog on the shared window and is destroyed while the close it
        // posts is still pending.
        PresetBrowser shortLived (processor);
        shortLived.setPresetsFolder (presetsFolder());
        shortLived.onPresetMenuResult (3000, &presetButton);
        ASSERT_NE (shortLived.getNameDialog(), nullptr);
        EXPECT_EQ (window.getNumChildComponents(), 2);

        // The save posts a close that arrives after the browser is gone.
        EXPECT_TRUE (shortLived.saveUserPreset ("Late"));
    }
    // Destroying the browser removes its dialog from the window at once.
    EXPECT_EQ (window.getNumChildComponents(), 1);
    // Pumping delivers the stale posted close, which must find nothing to act on; the saved file
    // stays.
    quorveltest::pumpMessages (50);
    EXPECT_TRUE (presetsFolder().getChildFile ("Late.preset").existsAsFile());
}

//==============================================================================
TEST_F (PresetBrowserTest, DeleteAnswersConfirmAndCancel)
{
    writePreset ("one.preset", R"({"name":"One","params":{}})");
    writePreset ("two.preset", R"({"name":"Two","params":{}})");
    auto presets = browser.getUserPresets();
    ASSERT_TRUE (browser.loadPreset (presets[0]));

    // "Cancel" (or a closed box) leaves the file and the header.
    browser.onDeleteConfirmed (0, presets[0]);
    EXPECT_TRUE (presets[0].file.existsAsFile());
    EXPECT_EQ (browser.getCurrentPresetName(), "One");

    // Deleting another preset leaves the header.
    browser.onDeleteConfirmed (1, presets[1]);
    EXPECT_FALSE (presets[1].file.exists());
    EXPECT_EQ (browser.getCurrentPresetName(), "One");

    // Deleting the current preset clears it.
    browser.onDeleteConfirmed (1, presets[0]);
    EXPECT_FALSE (presets[0].file.exists());
    EXPECT_TRUE (browser.getCurrentPresetName().isEmpty());
    EXPECT_TRUE (browser.getUserPresets().empty());

    // Factory presets and files that are no presets are never deleted.
    const auto keep = writePreset ("keep.txt", "x");
    PresetInfo notAPreset;
    notAPreset.name = "keep";
    notAPreset.file = keep;
    browser.onDeleteConfirmed (1, notAPreset);
    EXPECT_TRUE (keep.existsAsFile());
    // A factory preset has no file, so nothing is removed and the embedded list still holds three.
    browser.onDeleteConfirmed (1, browser.getFactoryPresets().at (0));
    EXPECT_EQ (browser.getFactoryPresets().size(), 3u);
}

TEST_F (PresetBrowserTest, DeleteConfirmationBoxAsksAndDeletesOnDelete)
{
    if (! hasDisplay())
        GTEST_SKIP() << "message boxes need a display";

    writePreset ("one.preset", R"({"name":"One","params":{}})");
    writePreset ("two.preset", R"({"name":"Two","params":{}})");
    ASSERT_TRUE (browser.loadPreset (browser.getUserPresets().at (0)));

    // Waits for an AlertWindow to become the top modal component, records its title when asked,
    // answers it through exitModalState and waits until the box is destroyed.
    auto answerBox = [] (int answer, juce::String* message)
    {
        juce::AlertWindow* box = nullptr;
        EXPECT_TRUE (quorveltest::pumpMessagesUntil ([&box]
        {
            auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent (0);
            box = dynamic_cast<juce::AlertWindow*> (modal);
            return box != nullptr;
        }, 10000));
        if (box == nullptr)
            return;
        if (message != nullptr)
            *message = box->getName();

        // The answer reaches its callback as a message of its own, and the box goes after it.
        juce::Component::SafePointer<juce::AlertWindow> answered (box);
        box->exitModalState (answer);
        EXPECT_TRUE (quorveltest::pumpMessagesUntil ([&answered] { return answered == nullptr; }, 10000));
    };

    // The menu's delete item goes through the box; "Cancel" keeps the file.
    browser.onPresetMenuResult (4000, nullptr);
    juce::String shown;
    answerBox (0, &shown);
    EXPECT_EQ (shown, "Delete Preset");
    EXPECT_TRUE (presetsFolder().getChildFile ("one.preset").existsAsFile());
    EXPECT_EQ (browser.getCurrentPresetName(), "One");

    // "Delete" removes it and clears the header.
    browser.onPresetMenuResult (4000, nullptr);
    answerBox (1, nullptr);
    EXPECT_FALSE (presetsFolder().getChildFile ("one.preset").exists());
    EXPECT_TRUE (browser.getCurrentPresetName().isEmpty());

    // A box answered after the browser has gone still honours "Delete" and touches nothing else.
    {
        PresetBrowser shortLived (processor);
        shortLived.setPresetsFolder (presetsFolder());
        // The browser is destroyed while its box is still open, yet answering Delete still removes
        // two.preset, the only preset left.
        shortLived.confirmAndDeleteUserPreset (shortLived.getUserPresets().at (0));
    }
    answerBox (1, nullptr);
    EXPECT_FALSE (presetsFolder().getChildFile ("two.preset").exists());
}

TEST_F (PresetBrowserTest, AMenuDismissedAfterTheBrowserIsGoneTouchesNothing)
{
    if (! hasDisplay())
        GTEST_SKIP() << "pop-up menus need a display";

    // The window must be on the desktop and visible for a pop-up menu to be shown against the
    // button.
    juce::Component window;
    window.setBounds (100, 100, 360, 649);
    juce::TextButton presetButton ("PRESETS");
    presetButton.setBounds (125, 8, 110, 26);
    window.addAndMakeVisible (presetButton);
    window.addToDesktop (0);
    window.setVisible (true);

    {
        // The menu is shown without waiting for an answer; the browser is destroyed first, and
        // dismissing the menu afterwards must not reach the destroyed browser.
        PresetBrowser shortLived (processor);
        shortLived.showMenu (&presetButton);
        quorveltest::pumpMessages (50);
    }
    juce::PopupMenu::dismissAllActiveMenus();
    quorveltest::pumpMessages (100);

    // The same with the button gone before the menu answers.
    browser.showMenu (&presetButton);
    quorveltest::pumpMessages (50);
    // Removing the button before dismissal checks that the result handler does not need the target
    // to still be in the window; no dialog may appear.
    window.removeChildComponent (&presetButton);
    juce::PopupMenu::dismissAllActiveMenus();
    quorveltest::pumpMessages (100);
    EXPECT_EQ (browser.getNameDialog(), nullptr);
    window.removeFromDesktop();
}
} // namespace
