#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace chorusquorvel
{

/** Replaces the whole content of a file so that the file is never seen half-written.

    The new bytes go into `temporarySibling` first: it is opened, emptied, written, flushed to
    the disk and checked (its size must equal the number of bytes given). Only then is it
    renamed over `target` in one step (rename() on POSIX, MoveFileEx with
    MOVEFILE_REPLACE_EXISTING on Windows), so a reader, a crash or a full disk leaves either the
    old file whole or the new file whole. JUCE's File::moveFileTo deletes the target before it
    moves, which opens exactly the window this function exists to close.

    - `temporarySibling` must be a different file in the same folder as `target`: a rename is
      only atomic within one file system. Name it after the target (see temporarySiblingOf) or
      with a prefix of the caller's choosing ("saving_..."). A leftover file of that name from
      an earlier crash is overwritten.
    - The target's folder is created, with any missing parents, when it does not exist yet.
    - On any failure (folder cannot be created, temporary cannot be opened or written, rename
      refused) nothing is reported beyond the return value: `target` keeps its previous content
      (or stays absent) and the temporary file is removed. A `temporarySibling` that is a folder
      is never touched: the call just fails.

    Blocking file I/O: call it from the message thread or a worker, never the audio thread.

    @returns true when `target` now holds exactly the given bytes.
*/
bool replaceFileAtomically (const juce::File& target, const void* data, std::size_t numBytes,
                            const juce::File& temporarySibling);

/** The same for a memory block (a rendered WAV file, a serialised preset...). */
bool replaceFileAtomically (const juce::File& target, const juce::MemoryBlock& bytes,
                            const juce::File& temporarySibling);

/** The same for text, written as UTF-8 without a byte-order mark. */
bool replaceFileAtomically (const juce::File& target, const juce::String& text,
                            const juce::File& temporarySibling);

/** The file beside `target` whose name is target's name followed by `suffix`:
    ".../calibration.json" gives ".../calibration.json.tmp". */
juce::File temporarySiblingOf (const juce::File& target, const juce::String& suffix = ".tmp");

} // namespace chorusquorvel
