/*
 * Tests how the processor restores and saves its calibration (source, level in dBu and device
 * name) through calibration.json in the product folder. The fixture deletes that folder before and
 * after each test, and its helpers read and set the calibrationSource and calibrationLevel
 * parameters through the processor's parameter tree. Restoring happens when a processor is built,
 * so each case writes the file first and then constructs one. Valid content is applied with
 * clamping and conversion, while anything unusable leaves the defaults: source 0, 12.2 dBu and no
 * device. Saving goes through a temporary sibling file, so a failed save must leave the previous
 * file and no temporary behind.
 */
#include "engine/AtomicFileWriter.h"
#include "engine/CalibrationFile.h"
#include "engine/ChorusQuorvelProcessor.h"
#include "engine/ParameterIds.h"
#include "engine/ProductFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#if ! JUCE_WINDOWS
 #include <unistd.h>
#endif

using chorusquorvel::ChorusQuorvelProcessor;
namespace ParameterIds = chorusquorvel::ParameterIds;

namespace
{
// The test process's HOME is a fresh folder (see TestMain), so the product folder is ours;
// each test still starts and ends without one.
class CalibrationFile : public ::testing::Test
{
protected:
    // Clearing the folder at both ends keeps one test's file from being restored by the next
    // test's processor.
    void SetUp() override { removeProductFolder(); }
    void TearDown() override { removeProductFolder(); }

    // The empty-path assertion returns before any deletion if the folder cannot be resolved.
    // Read-only is cleared recursively first, so a folder left read-only by a failed-save case can
    // still be deleted.
    static void removeProductFolder()
    {
        const auto folder = chorusquorvel::getProductFolder();
        ASSERT_TRUE (folder.getFullPathName().isNotEmpty());
        folder.setReadOnly (false, true);
        folder.deleteRecursively();
    }

    static juce::File calibrationFile() { return chorusquorvel::getProductFolder().getChildFile ("calibration.json"); }

    // Creates the product folder first, because the fixture leaves none, then writes the text as
    // the whole file.
    static void writeCalibrationText (const juce::String& text)
    {
        ASSERT_TRUE (calibrationFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (calibrationFile().replaceWithText (text));
    }

    // Rounds the raw float parameter value to a choice index. In these cases 0 is Line and 1 is
    // DI.
    static int sourceIndex (ChorusQuorvelProcessor& p)
    {
        return juce::roundToInt (p.parameters.getRawParameterValue (ParameterIds::calibrationSource)->load());
    }

    static float level (ChorusQuorvelProcessor& p)
    {
        return p.parameters.getRawParameterValue (ParameterIds::calibrationLevel)->load();
    }

    // Takes a real value (for example source 1 or 15 dBu), converts it into the parameter's
    // normalised 0..1 range and notifies listeners as a host change would.
    static void setSource (ChorusQuorvelProcessor& p, int index)
    {
        auto* parameter = p.parameters.getParameter (ParameterIds::calibrationSource);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) index));
    }

    static void setLevel (ChorusQuorvelProcessor& p, float dbu)
    {
        auto* parameter = p.parameters.getParameter (ParameterIds::calibrationLevel);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (dbu));
    }
};
} // namespace

TEST_F (CalibrationFile, FilesLiveInTheProductFolderUnderApplicationData)
{
    // HOME is the test's fresh folder, so on Linux the application-data folder resolves to .config
    // under it.
    const auto home = juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
    const auto productFolder = chorusquorvel::getProductFolder();
    EXPECT_EQ (productFolder.getFileName(), "Quorvel");
    EXPECT_EQ (productFolder.getParentDirectory(), juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
   #if JUCE_LINUX
    EXPECT_EQ (productFolder, home.getChildFile (".config/Quorvel"));
   #endif

    ChorusQuorvelProcessor processor;
    EXPECT_EQ (processor.getCalibrationFile(), productFolder.getChildFile ("calibration.json"));
    EXPECT_EQ (processor.getFirstRunFile(), productFolder.getChildFile ("first_run.json"));
    EXPECT_FALSE (productFolder.exists()); // nothing is written by construction alone
}

TEST_F (CalibrationFile, NoFileLeavesTheDefaults)
{
    ChorusQuorvelProcessor processor;
    // With no file, the built-in defaults stand: source 0, 12.2 dBu and an empty device name.
    EXPECT_EQ (sourceIndex (processor), 0);
    EXPECT_NEAR (level (processor), 12.2f, 1e-5f);
    EXPECT_TRUE (processor.getLastCalibratedDeviceName().isEmpty());
}

TEST_F (CalibrationFile, RestoreAppliesWhatTheFileHolds)
{
    struct Case
    {
        const char* what;
        std::string content;
        int source;
        float level;
        const char* device;
    };

    // Each case gives the expected source index, level and device after restore. Levels clamp to
    // the range -20 to 40 dBu and snap to the 0.1 dB step, so 55 becomes 40 and 15.04 becomes
    // 15.0. A missing level or device gives 0 and empty rather than the defaults. Any source above
    // zero, even past 64 bits or a double, becomes 1, and one below zero becomes 0.
    const Case cases[] = {
        { "a full file", R"({"source": 1, "level": 15.0, "device": "Focusrite Scarlett 2i2"})", 1, 15.0f, "Focusrite Scarlett 2i2" },
        { "level above the range is clamped", R"({"source": 1, "level": 55, "device": "X"})", 1, 40.0f, "X" },
        { "level below the range is clamped", R"({"source": 0, "level": -31.5, "device": "Y"})", 0, -20.0f, "Y" },
        { "any positive source is DI", R"({"source": 3, "level": 7.3})", 1, 7.3f, "" },
        { "a negative source is Line", R"({"source": -2, "level": 7.3})", 0, 7.3f, "" },
        { "only a source: level 0 dBu, no device", R"({"source": 0})", 0, 0.0f, "" },
        { "an empty object applies zeros", R"({})", 0, 0.0f, "" },
        { "a level that is not a number reads as 0", R"({"source": 1, "level": "loud", "device": "Z"})", 1, 0.0f, "Z" },
        { "a level given as text converts", R"({"source": 1, "level": "9.5"})", 1, 9.5f, "" },
        { "the level keeps its 0.1 dB step", R"({"source": 1, "level": 15.04})", 1, 15.0f, "" },
        { "unknown keys are ignored", R"({"source": 1, "level": 3.0, "device": "D", "extra": [1, 2]})", 1, 3.0f, "D" },
        { "an integer past 64 bits elsewhere changes nothing", R"({"source":1,"level":12.2,"device":"x","n":99999999999999999999})", 1, 12.2f, "x" },
        { "a source past 64 bits is DI", R"({"source": 99999999999999999999, "level": 5})", 1, 5.0f, "" },
        { "a level past 64 bits is clamped", R"({"source": 0, "level": -99999999999999999999})", 0, -20.0f, "" },
        { "a device that is a number reads as its text", R"({"source": 0, "level": 1, "device": 2147483648})", 0, 1.0f, "2147483648" },
        { "what follows the object is ignored", R"({"source": 1, "level": 2.5} and more)", 1, 2.5f, "" },
        { "the last of a repeated key wins", R"({"source": 0, "level": 2.5, "level": 4.5})", 0, 4.5f, "" },
        { "a number past a double elsewhere changes nothing", R"({"source":1,"level":15.0,"device":"X","n":1e400})", 1, 15.0f, "X" },
        { "and one past a double in digits", R"({"source":1,"level":15.0,"device":"X","n":-1)" + std::string (400, '0') + "}", 1, 15.0f, "X" },
        { "a source past a double is DI", R"({"source": 1e400, "level": 5})", 1, 5.0f, "" },
        { "a tiny level is zero", R"({"source": 0, "level": 1e-400})", 0, 0.0f, "" },
        { "and as text too", R"({"source": 0, "level": "1e-99999999999"})", 0, 0.0f, "" },
    };

    // A new processor is built per case after the file is written, since the values are read at
    // construction.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeCalibrationText (c.content);
        ChorusQuorvelProcessor processor;
        EXPECT_EQ (sourceIndex (processor), c.source);
        EXPECT_NEAR (level (processor), c.level, 1e-4f);
        EXPECT_EQ (processor.getLastCalibratedDeviceName(), juce::String::fromUTF8 (c.device));
    }
}

TEST_F (CalibrationFile, CorruptOrUnusableFilesChangeNothing)
{
    // Each of these must leave every default untouched rather than apply part of the file. The
    // cases are text that is not an object, cut-short text, non-finite levels, text levels that
    // overflow a double, and an empty key.
    const char* contents[] = {
        "",
        "{not json",
        R"({"source": 1, "level": 15.0)", // cut short
        R"([1, "DI", 15.0])",
        R"("a string")",
        "42",
        "null",
        R"({"source": 1, "level": 1e999, "device": "X"})", // not finite
        // A level given as text that no double holds: infinite, never a wrapped exponent.
        R"({"source": 1, "level": "1e99999999999", "device": "X"})",
        R"({"source": 1, "level": "1e4294967297", "device": "X"})",
        R"({"source": 1, "level": "1e4294967298", "device": "X"})",
        R"({"source": 1, "level": "1e400", "device": "X"})",
        R"({"source": 1, "level": "-1e400", "device": "X"})",
        R"({"": 1, "source": 1, "level": 15.0, "device": "X"})", // an empty key: not JSON as JUCE read it
    };

    // Nested far deeper than any thread's stack would take recursively.
    const auto deep = juce::String::repeatedString ("[", 50000);
    // Deep nesting after valid keys checks that the whole file is dropped, not just the keys read
    // before the nesting.
    const auto deepInside = R"({"source": 1, "level": 15.0, "device": "X", "n": )" + juce::String::repeatedString ("[", 100000);

    std::vector<juce::String> all (std::begin (contents), std::end (contents));
    all.push_back (deep);
    all.push_back (deepInside);
    // A 1 followed by 1100 zeros is past a double's range, so these are rejected like the infinite
    // cases, whether the level is written as text or as a bare number.
    all.push_back (R"({"source": 1, "level": "1)" + juce::String::repeatedString ("0", 1100) + R"(", "device": "X"})");
    all.push_back (R"({"source": 1, "level": 1)" + juce::String::repeatedString ("0", 1100) + R"(, "device": "X"})");

    for (const auto& content : all)
    {
        // Traces only 80 characters, since the deep cases run to 100,000.
        SCOPED_TRACE (content.substring (0, 80));
        writeCalibrationText (content);
        ChorusQuorvelProcessor processor;
        EXPECT_EQ (sourceIndex (processor), 0);
        EXPECT_NEAR (level (processor), 12.2f, 1e-5f);
        EXPECT_TRUE (processor.getLastCalibratedDeviceName().isEmpty());
    }

    // A folder where the file should be.
    removeProductFolder();
    // A folder in the file's place makes reading fail, so the defaults stay.
    ASSERT_TRUE (calibrationFile().createDirectory());
    ChorusQuorvelProcessor processor;
    EXPECT_EQ (sourceIndex (processor), 0);
    EXPECT_NEAR (level (processor), 12.2f, 1e-5f);
}

TEST_F (CalibrationFile, SaveWritesSourceLevelAndDeviceInOrderAndRestoresThem)
{
    {
        ChorusQuorvelProcessor processor;
        setSource (processor, 1);
        setLevel (processor, 15.0f);
        processor.setLastCalibratedDeviceName (juce::String::fromUTF8 (u8"RME Babyface Pro / Pro FS \u00e9"));
        processor.saveCalibration();
    }

    const auto file = calibrationFile();
    ASSERT_TRUE (file.existsAsFile());
    // The save goes through a temporary sibling, which must not remain once the save finishes.
    EXPECT_FALSE (chorusquorvel::temporarySiblingOf (file).exists());

    juce::MemoryBlock bytes;
    // Loads raw bytes so the first byte can be checked as written on disk.
    file.loadFileAsData (bytes);
    ASSERT_GE (bytes.getSize(), 3u);
    // 0xEF is the first byte of a UTF-8 byte-order mark, so the file must start directly with the
    // JSON.
    EXPECT_NE ((unsigned char) bytes[0], 0xEF) << "no byte-order mark";

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    // The key order is fixed as source, then level, then device, and lines end in CRLF.
    const auto sourceAt = text.indexOf ("\"source\"");
    const auto levelAt = text.indexOf ("\"level\"");
    const auto deviceAt = text.indexOf ("\"device\"");
    EXPECT_GE (sourceAt, 0);
    EXPECT_LT (sourceAt, levelAt);
    EXPECT_LT (levelAt, deviceAt);

    const auto parsed = juce::JSON::parse (text);
    // The source must be written as an integer, not as a real number such as 1.0.
    EXPECT_TRUE (parsed["source"].isInt());
    EXPECT_EQ ((int) parsed["source"], 1);
    EXPECT_NEAR ((double) parsed["level"], 15.0, 1e-5);
    EXPECT_EQ (parsed["device"].toString(), juce::String::fromUTF8 (u8"RME Babyface Pro / Pro FS \u00e9"));

    ChorusQuorvelProcessor restored;
    EXPECT_EQ (sourceIndex (restored), 1);
    EXPECT_NEAR (level (restored), 15.0f, 1e-4f);
    EXPECT_EQ (restored.getLastCalibratedDeviceName(), juce::String::fromUTF8 (u8"RME Babyface Pro / Pro FS \u00e9"));
}

TEST_F (CalibrationFile, SaveReplacesAnOlderFileAndClearsTheDevice)
{
    writeCalibrationText (R"({"source": 1, "level": 30.0, "device": "Old device with a long name"})");
    {
        ChorusQuorvelProcessor processor;
        // Clearing the device here checks that an empty name is written rather than the old file's
        // name being kept.
        setSource (processor, 0);
        setLevel (processor, -3.5f);
        processor.setLastCalibratedDeviceName ({});
        processor.saveCalibration();
    }

    const auto parsed = juce::JSON::parse (calibrationFile().loadFileAsString());
    EXPECT_EQ ((int) parsed["source"], 0);
    EXPECT_NEAR ((double) parsed["level"], -3.5, 1e-5);
    EXPECT_EQ (parsed["device"].toString(), "");
    // Exactly one entry remains in the folder, so neither a temporary nor a second file is left.
    EXPECT_EQ (chorusquorvel::getProductFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (CalibrationFile, FailedSaveLeavesThePreviousFileIntact)
{
    const juce::String previous = R"({"source": 1, "level": 30.0, "device": "Previous"})";

    struct Case
    {
        const char* what;
        std::function<void()> arrange;
    };

    // Each case makes the save fail at a different step. In the first, a folder holds the
    // temporary path. In the second, the temporary path links to a device that reports a full disk
    // on write. In the third, the folder refuses new entries.
    const Case cases[] = {
        { "the temporary file's place is taken by a folder",
          [] { chorusquorvel::temporarySiblingOf (calibrationFile()).createDirectory(); } },
       #if ! JUCE_WINDOWS
        { "the temporary file cannot be written (the disk is full)",
          [] { ::symlink ("/dev/full", chorusquorvel::temporarySiblingOf (calibrationFile()).getFullPathName().toRawUTF8()); } },
        { "the folder is read-only (for users other than root)",
          [] { chorusquorvel::getProductFolder().setReadOnly (true); } },
       #endif
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        removeProductFolder();
        writeCalibrationText (previous);

        ChorusQuorvelProcessor processor;
        c.arrange();
        // The new level and device differ from the previous file, so any save that got through
        // would show in the file's text.
        setLevel (processor, -10.0f);
        processor.setLastCalibratedDeviceName ("New");
        processor.saveCalibration();

        // Write permission is restored before checking, so the reads and the next case's cleanup
        // can work.
        chorusquorvel::getProductFolder().setReadOnly (false);
       #if ! JUCE_WINDOWS
        // Root ignores the folder's permissions, so the save may succeed there and the previous
        // text need not survive.
        if (::geteuid() == 0 && juce::String (c.what).contains ("read-only"))
            continue; // root writes anyway: nothing to check
       #endif
        EXPECT_EQ (calibrationFile().loadFileAsString(), previous);
        EXPECT_FALSE (chorusquorvel::temporarySiblingOf (calibrationFile()).existsAsFile());
        // Checks both a regular leftover file and the symbolic link made by the disk-full case.
        EXPECT_FALSE (chorusquorvel::temporarySiblingOf (calibrationFile()).isSymbolicLink());
    }
}

TEST_F (CalibrationFile, SaveIntoAFolderThatCannotBeCreatedDoesNothing)
{
    const auto folder = chorusquorvel::getProductFolder();
    ASSERT_TRUE (folder.getParentDirectory().createDirectory());
    // A plain file at the product folder's path stops the folder being created, and the save must
    // neither replace nor delete that file.
    ASSERT_TRUE (folder.replaceWithText ("a file where the product folder should be"));

    {
        ChorusQuorvelProcessor processor;
        setSource (processor, 1);
        processor.saveCalibration();
    }

    EXPECT_TRUE (folder.existsAsFile());
    EXPECT_EQ (folder.loadFileAsString(), "a file where the product folder should be");
    folder.deleteFile();
}

TEST_F (CalibrationFile, ReadAndWriteFunctionsRoundTrip)
{
    const auto file = calibrationFile();
    chorusquorvel::CalibrationRecord record;
    record.source = 1;
    record.levelDbu = 12.3;
    record.device = "Zoom U-22";
    ASSERT_TRUE (chorusquorvel::writeCalibrationFile (file, record));

    const auto read = chorusquorvel::readCalibrationFile (file);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->source, 1);
    EXPECT_DOUBLE_EQ (read->levelDbu, 12.3);
    EXPECT_EQ (read->device, "Zoom U-22");

    // Whatever the device name holds, the file the plug-in writes reads back the same: JUCE's
    // writer escapes control characters, the bell as \a, which plain JSON does not know.
    record.device = juce::String::fromUTF8 ("Bell\a Tab\t Back\b Feed\f CR\r LF\n \x01\x1f \"q\" \\a \xc3\xa9");
    ASSERT_TRUE (chorusquorvel::writeCalibrationFile (file, record));
    const auto withControls = chorusquorvel::readCalibrationFile (file);
    ASSERT_TRUE (withControls.has_value());
    EXPECT_EQ (withControls->device, record.device);

    // An unset file and a missing file both read as no record, and writing to an unset file
    // reports failure.
    EXPECT_FALSE (chorusquorvel::readCalibrationFile (juce::File()).has_value());
    EXPECT_FALSE (chorusquorvel::readCalibrationFile (file.getSiblingFile ("missing.json")).has_value());
    EXPECT_FALSE (chorusquorvel::writeCalibrationFile (juce::File(), record));
}
