/*
 * An in-memory VST3 stream: a byte vector with one position that reads, writes and seeks all
 * share. Writes past the end grow the vector, reads stop at the end, and seeks stay within zero
 * and the size. Reference counting always returns 1 and never deletes, so the code that declares
 * the stream owns it and must outlive every use the plug-in makes of it. The fields are public, so
 * a test can preload bytes, or inspect them after the plug-in writes.
 */
#pragma once

#include <juce_core/juce_core.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wunused-parameter")
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/base/ibstream.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace quorveltest
{
// A host's stream over memory that also answers ISizeableStream, as DAWs' streams do: JUCE's
// VST3 client then takes the block in one piece of the size the stream reports.
struct Vst3MemoryStream final : Steinberg::IBStream, Steinberg::ISizeableStream
{
    // Preloaded content is read from the start, because position begins at 0.
    explicit Vst3MemoryStream (std::vector<uint8_t> content = {}) : bytes (std::move (content)) {}

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
    {
        // An FUnknown query is answered with the IBStream face.
        if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::IBStream::iid)
            || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid))
            *object = static_cast<Steinberg::IBStream*> (this);
        else if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::ISizeableStream::iid))
            *object = static_cast<Steinberg::ISizeableStream*> (this);
        else
            *object = nullptr;
        return *object != nullptr ? Steinberg::kResultOk : Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        // A read near the end returns fewer bytes and still succeeds: with 10 bytes at position 8,
        // a request for 4 copies 2. A negative request copies nothing.
        const auto n = (std::size_t) juce::jlimit<Steinberg::int64> (0, (Steinberg::int64) (bytes.size() - position), numBytes);
        std::copy_n (bytes.data() + position, n, static_cast<uint8_t*> (buffer));
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = (Steinberg::int32) n;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return Steinberg::kInvalidArgument;
        // The vector only grows: with 4 bytes at position 2, writing 5 gives 7 bytes and
        // overwrites the last 2.
        bytes.resize (std::max (bytes.size(), position + (std::size_t) numBytes));
        std::copy_n (static_cast<const uint8_t*> (buffer), numBytes, bytes.data() + position);
        position += (std::size_t) numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        // Any mode other than set or current is measured from the end: seeking -3 from the end of
        // 10 bytes lands at 7. A target out of range leaves the position unchanged.
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (Steinberg::int64) position : (Steinberg::int64) bytes.size();
        if (base + pos < 0 || base + pos > (Steinberg::int64) bytes.size())
            return Steinberg::kResultFalse;
        position = (std::size_t) (base + pos);
        if (result != nullptr)
            *result = (Steinberg::int64) position;
        return Steinberg::kResultTrue;
    }

    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
    {
        if (pos == nullptr)
            return Steinberg::kInvalidArgument;
        *pos = (Steinberg::int64) position;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override
    {
        size = (Steinberg::int64) bytes.size();
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64 size) override
    {
        // A negative size empties the stream, and the position is pulled back so that the next
        // read or write starts inside the bytes.
        bytes.resize ((std::size_t) std::max<Steinberg::int64> (0, size));
        position = std::min (position, bytes.size());
        return Steinberg::kResultOk;
    }

    std::vector<uint8_t> bytes;
    std::size_t position = 0;
};
} // namespace quorveltest
