/*
 * These tests check replaceFileAtomically, which writes text, raw bytes or a memory block to a
 * temporary file in the target's folder and then puts it in place of the target.
 * temporarySiblingOf gives that temporary path. After each successful call the tests compare the
 * target's bytes and size and list the folder to show that no temporary file is left. The failure
 * cases set up a folder, a full device, a blocked rename, a blocked parent folder or a read-only
 * folder. Each expects false, the old content unchanged and no temporary file of its own left
 * behind. Every case works in its own TemporaryFolder.
 */
#include "engine/AtomicFileWriter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

#if ! JUCE_WINDOWS
 #include <unistd.h>
#endif

using chorusquorvel::replaceFileAtomically;
using chorusquorvel::temporarySiblingOf;

namespace
{
// Reads the raw bytes and turns them into a String through MemoryBlock::toString, which reads them
// as UTF-8.
juce::String readText (const juce::File& file)
{
    juce::MemoryBlock bytes; // loadFileAsData appends, so always a fresh block
    file.loadFileAsData (bytes);
    return bytes.toString();
}

// Lists files and folders directly in the folder, without going into subfolders, sorted
// case-sensitively so the result does not depend on the order the directory is read in.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    return names;
}
} // namespace

TEST (AtomicFileWriter, TemporarySiblingIsTheTargetNameWithTheSuffixInTheSameFolder)
{
    // The path need not exist; only the name is worked out. The suffix is ".tmp" unless a second
    // argument replaces it.
    const juce::File target ("/some/folder/calibration.json");
    EXPECT_EQ (temporarySiblingOf (target).getFullPathName(), "/some/folder/calibration.json.tmp");
    EXPECT_EQ (temporarySiblingOf (target, ".part").getFullPathName(), "/some/folder/calibration.json.part");
}

TEST (AtomicFileWriter, WritesNewFilesAndReplacesOldOnesWhole)
{
    quorveltest::TemporaryFolder folder;
    // Neither a nor b exists yet, so the first step also needs the parent folders created.
    const auto target = folder.file.getChildFile ("a/b/settings.json");
    const auto temporary = temporarySiblingOf (target);

    struct Step
    {
        const char* what;
        juce::String content;
    };
    // The steps run in order against the same target, so each one replaces the one before it. The
    // second, at 6 bytes, is much shorter than the first.
    const Step steps[] = {
        { "new file in folders that do not exist yet", "first content, rather long so that the next one is shorter" },
        { "shorter content leaves no tail of the old", "second" },
        { "empty content", "" },
        { "non-ASCII text is written as UTF-8", juce::String::fromUTF8 (u8"Ger\u00e4t \u00e9t\u00e9") },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        ASSERT_TRUE (replaceFileAtomically (target, step.content, temporary));
        EXPECT_EQ (readText (target), step.content);
        // For the non-ASCII step the UTF-8 byte count is larger than the character count, so this
        // also checks the encoding.
        EXPECT_EQ (target.getSize(), (juce::int64) step.content.getNumBytesAsUTF8()); // no byte-order mark
        EXPECT_FALSE (temporary.exists());
        // Only the target is left in its folder after every step.
        EXPECT_EQ (namesIn (target.getParentDirectory()), juce::StringArray ("settings.json"));
    }
}

TEST (AtomicFileWriter, WritesBytesAndMemoryBlocks)
{
    quorveltest::TemporaryFolder folder;
    const auto target = folder.file.getChildFile ("capture.bin");
    // The zero bytes, one of them at the start, show that the raw overload takes the given length
    // and does not stop at a zero.
    const unsigned char bytes[] = { 0, 1, 2, 255, 0, 7 };

    // The temporary has a name of its own rather than the default suffix; it only has to share the
    // target's folder.
    ASSERT_TRUE (replaceFileAtomically (target, bytes, sizeof (bytes), folder.file.getChildFile ("saving_capture.bin")));
    juce::MemoryBlock read;
    target.loadFileAsData (read);
    EXPECT_EQ (read, juce::MemoryBlock (bytes, sizeof (bytes)));

    const juce::MemoryBlock block ("xyz", 3);
    ASSERT_TRUE (replaceFileAtomically (target, block, folder.file.getChildFile ("saving_capture.bin")));
    // Emptied first because loadFileAsData appends to what the block already holds.
    read.reset();
    target.loadFileAsData (read);
    EXPECT_EQ (read, block);
    EXPECT_FALSE (folder.file.getChildFile ("saving_capture.bin").exists());
}

TEST (AtomicFileWriter, LeftoverTemporaryFromACrashIsWrittenFromEmpty)
{
    quorveltest::TemporaryFolder folder;
    const auto target = folder.file.getChildFile ("calibration.json");
    const auto temporary = temporarySiblingOf (target);
    // The stale temporary holds 30000 bytes, so a result of exactly "{}" shows the file was cut to
    // empty rather than written over from the start.
    ASSERT_TRUE (temporary.replaceWithText (juce::String::repeatedString ("stale ", 5000)));

    ASSERT_TRUE (replaceFileAtomically (target, juce::String ("{}"), temporary));
    EXPECT_EQ (target.loadFileAsString(), "{}");
    EXPECT_FALSE (temporary.exists());
}

TEST (AtomicFileWriter, RefusesATemporaryFileOutsideTheTargetsFolderOrEqualToIt)
{
    quorveltest::TemporaryFolder folder;
    const auto target = folder.file.getChildFile ("calibration.json");
    ASSERT_TRUE (target.replaceWithText ("old"));

    // These three calls are refused for a temporary in another folder, a temporary equal to the
    // target, and an empty target.
    EXPECT_FALSE (replaceFileAtomically (target, juce::String ("new"), folder.file.getChildFile ("sub/calibration.json.tmp")));
    EXPECT_FALSE (replaceFileAtomically (target, juce::String ("new"), target));
    EXPECT_FALSE (replaceFileAtomically (juce::File(), juce::String ("new"), target));
    EXPECT_EQ (target.loadFileAsString(), "old");
    // The refusal comes before any folder is created, so the missing "sub" folder never appears.
    EXPECT_FALSE (folder.file.getChildFile ("sub").exists());
}

// Every way a replacement can fail leaves the old file as it was and no temporary behind.
TEST (AtomicFileWriter, FailureLeavesTheOldFileWholeAndNoTemporaryFile)
{
    struct Case
    {
        const char* what;
        // Arranges the failure inside a fresh folder; returns the target to replace.
        std::function<juce::File (const juce::File& folder)> arrange;
        bool temporaryWasOurs; // false when the temporary path was taken by something else
    };

    // Puts a file holding "old content" at the target and returns it, for the cases that need an
    // existing file.
    const auto withOldFile = [] (const juce::File& folder)
    {
        const auto target = folder.getChildFile ("settings.json");
        target.replaceWithText ("old content");
        return target;
    };

    const Case cases[] = {
        { "the temporary path is a folder",
          [&] (const juce::File& folder)
          {
              // The folder at the temporary path was put there by the test, so it is expected to
              // remain afterwards.
              folder.getChildFile ("settings.json.tmp").createDirectory();
              return withOldFile (folder);
          },
          false },
       #if ! JUCE_WINDOWS
        { "the temporary file cannot take the bytes (a device that is always full)",
          [&] (const juce::File& folder)
          {
              // Opening /dev/full works but every write to it fails, so the failure only shows
              // once the bytes are written. The link counts as the temporary, which must then be
              // gone.
              EXPECT_EQ (::symlink ("/dev/full", folder.getChildFile ("settings.json.tmp").getFullPathName().toRawUTF8()), 0);
              return withOldFile (folder);
          },
          true },
       #endif
        { "the rename is refused (a non-empty folder stands at the target)",
          [] (const juce::File& folder)
          {
              // Making "keep" creates settings.json as a folder with a file in it, so no file can
              // be renamed onto it. Because the target is not a file, the content check below is
              // skipped.
              folder.getChildFile ("settings.json/keep").create();
              return folder.getChildFile ("settings.json");
          },
          true },
        { "the target's folder cannot be created (a file stands in its way)",
          [] (const juce::File& folder)
          {
              // Here the target's parent is a plain file, so it cannot become a folder and the
              // temporary cannot be created either.
              folder.getChildFile ("blocked").replaceWithText ("a file, not a folder");
              return folder.getChildFile ("blocked/settings.json");
          },
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        quorveltest::TemporaryFolder folder;
        const auto target = c.arrange (folder.file);
        const auto temporary = temporarySiblingOf (target);
        // In the folder and blocked-parent cases the target is not a file, so there is no old text
        // to keep.
        const auto oldText = target.existsAsFile() ? target.loadFileAsString() : juce::String();

        // The listing is taken after the setup and before the call. When the temporary path was
        // set up as ours, it must not appear afterwards.
        auto expectedNames = namesIn (folder.file);
        if (c.temporaryWasOurs)
            expectedNames.removeString (temporary.getFileName());

        EXPECT_FALSE (replaceFileAtomically (target, juce::String ("new content"), temporary));

        if (target.existsAsFile())
            EXPECT_EQ (target.loadFileAsString(), oldText);
        EXPECT_EQ (namesIn (folder.file), expectedNames);
        if (c.temporaryWasOurs)
            EXPECT_FALSE (temporary.exists() || temporary.isSymbolicLink());
    }
}

// A file the user already has survives a failed save unchanged.
TEST (AtomicFileWriter, FailedSaveOverAnExistingFileKeepsItsContent)
{
    quorveltest::TemporaryFolder folder;
    const auto target = folder.file.getChildFile ("settings.json");
    ASSERT_TRUE (target.replaceWithText ("old content"));
    // A folder at the temporary path makes the first save fail before anything is written.
    ASSERT_TRUE (temporarySiblingOf (target).createDirectory());

    EXPECT_FALSE (replaceFileAtomically (target, juce::String ("new content"), temporarySiblingOf (target)));
    EXPECT_EQ (target.loadFileAsString(), "old content");

   #if ! JUCE_WINDOWS
    // The same target is tried again with the second failure, a temporary that cannot take the
    // bytes.
    ASSERT_TRUE (temporarySiblingOf (target).deleteRecursively());
    ASSERT_EQ (::symlink ("/dev/full", temporarySiblingOf (target).getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (replaceFileAtomically (target, juce::String ("new content"), temporarySiblingOf (target)));
    EXPECT_EQ (target.loadFileAsString(), "old content");
    EXPECT_FALSE (temporarySiblingOf (target).isSymbolicLink());
    EXPECT_EQ (namesIn (folder.file), juce::StringArray ("settings.json"));
   #endif
}

#if ! JUCE_WINDOWS
TEST (AtomicFileWriter, ReadOnlyFolderKeepsTheOldFile)
{
    // Root can write into a read-only folder, so the failure this test needs would not happen.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders; the other failure cases cover this path";

    quorveltest::TemporaryFolder folder;
    const auto target = folder.file.getChildFile ("settings.json");
    ASSERT_TRUE (target.replaceWithText ("old content"));
    // In a read-only folder the temporary file cannot be created.
    ASSERT_TRUE (folder.file.setReadOnly (true));

    EXPECT_FALSE (replaceFileAtomically (target, juce::String ("new content"), temporarySiblingOf (target)));

    // Write permission is given back before the checks, so the folder is writable again when the
    // test ends.
    folder.file.setReadOnly (false);
    EXPECT_EQ (target.loadFileAsString(), "old content");
    EXPECT_FALSE (temporarySiblingOf (target).exists());
}
#endif
