#include "engine/AtomicFileWriter.h"

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #ifndef WIN32_LEAN_AND_MEAN
  #define WIN32_LEAN_AND_MEAN
 #endif
 #include <windows.h>
#else
 #include <cstdio>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace chorusquorvel
{
namespace
{
// Large enough that a settings file or a preset goes to the disk in one write() call.
constexpr std::size_t writeBufferBytes = 16384;

/** Writes the bytes into `file` from empty and makes sure they reached the disk. */
bool writeFromEmpty (const juce::File& file, const void* data, std::size_t numBytes)
{
    {
        juce::FileOutputStream out (file, writeBufferBytes);

        if (out.failedToOpen())
            return false;

        // The stream opens an existing file at its end; a leftover from an earlier attempt
        // must not survive underneath the new bytes.
        if (! out.setPosition (0) || out.truncate().failed())
            return false;

        if (numBytes > 0 && ! out.write (data, numBytes))
            return false;

        out.flush(); // also asks the system to put the bytes on the disk (fsync)

        if (out.getStatus().failed())
            return false;
    }

    // A short write leaves no error status behind, so the size is the final word.
    return file.getSize() == (juce::int64) numBytes;
}

bool renameOver (const juce::File& source, const juce::File& target)
{
#if JUCE_WINDOWS
    return MoveFileExW (source.getFullPathName().toWideCharPointer(),
                        target.getFullPathName().toWideCharPointer(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    if (std::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return false;

    // Make the new directory entry itself durable; the rename has already happened either
    // way, so a failure here changes nothing for the caller.
    const auto folder = ::open (target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY);
    if (folder >= 0)
    {
        ::fsync (folder);
        ::close (folder);
    }
    return true;
#endif
}
} // namespace

bool replaceFileAtomically (const juce::File& target, const void* data, std::size_t numBytes,
                            const juce::File& temporarySibling)
{
    const auto folder = target.getParentDirectory();

    if (target.getFullPathName().isEmpty() || temporarySibling.getFullPathName().isEmpty()
        || temporarySibling == target || temporarySibling.getParentDirectory() != folder)
        return false; // the temporary file must be a different file beside the target

    if (data == nullptr && numBytes > 0)
        return false;

    if (folder.createDirectory().failed())
        return false;

    // Not a file of ours: leave it alone rather than delete someone's folder.
    if (temporarySibling.isDirectory())
        return false;

    if (writeFromEmpty (temporarySibling, data, numBytes) && renameOver (temporarySibling, target))
        return true;

    temporarySibling.deleteFile();
    return false;
}

bool replaceFileAtomically (const juce::File& target, const juce::MemoryBlock& bytes,
                            const juce::File& temporarySibling)
{
    return replaceFileAtomically (target, bytes.getData(), bytes.getSize(), temporarySibling);
}

bool replaceFileAtomically (const juce::File& target, const juce::String& text,
                            const juce::File& temporarySibling)
{
    const auto utf8 = text.toUTF8();
    return replaceFileAtomically (target, utf8.getAddress(), utf8.sizeInBytes() - 1, temporarySibling);
}

juce::File temporarySiblingOf (const juce::File& target, const juce::String& suffix)
{
    return target.getSiblingFile (target.getFileName() + suffix);
}

} // namespace chorusquorvel
