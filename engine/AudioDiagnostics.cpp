#include "engine/AudioDiagnostics.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <locale>
#include <new>
#include <sstream>
#include <string>
#include <thread>

namespace chorusquorvel
{

namespace
{
// Every instance in the module appends to the same log file. One lock for all of them keeps
// each line whole; the file is also opened in append mode, so a write always lands at the
// current end even when another module (the other plug-in format) appends to it as well.
juce::CriticalSection& sharedLogLock()
{
    static juce::CriticalSection lock;
    return lock;
}

// Numbers in the log are written the same way whatever locale the host has set.
juce::String g6 (double value)
{
    std::ostringstream text;
    text.imbue (std::locale::classic());
    text.precision (6);
    text << value;
    return juce::String (text.str());
}

juce::String f1 (double value)
{
    std::ostringstream text;
    text.imbue (std::locale::classic());
    text.setf (std::ios::fixed, std::ios::floatfield);
    text.precision (1);
    text << value;
    return juce::String (text.str());
}

juce::String integerText (uint64_t value)
{
    return juce::String (std::to_string (value));
}

// The log and the info file use Windows line ends everywhere, so they read the same in any
// editor a user sends them from. A CR LF already in the text stays as it is.
std::string withCrLf (const juce::String& text)
{
    const std::string utf8 = text.toStdString();
    std::string result;
    result.reserve (utf8.size() + 16);
    for (size_t i = 0; i < utf8.size(); ++i)
    {
        if (utf8[i] == '\n' && (i == 0 || utf8[i - 1] != '\r'))
            result += '\r';
        result += utf8[i];
    }
    return result;
}

std::FILE* openFile (const juce::File& file, bool append)
{
#if JUCE_WINDOWS
    return _wfopen (file.getFullPathName().toWideCharPointer(), append ? L"ab" : L"wb");
#else
    return std::fopen (file.getFullPathName().toRawUTF8(), append ? "ab" : "wb");
#endif
}

// Moves a finished temporary file over its target in one step, so whoever looks (or a crash
// half-way through writing) sees either the old complete file or the new complete one.
bool replaceWithTemporary (const juce::File& temporary, const juce::File& target)
{
    std::error_code error;
    std::filesystem::rename (std::filesystem::u8path (temporary.getFullPathName().toStdString()),
                             std::filesystem::u8path (target.getFullPathName().toStdString()),
                             error);
    if (error)
    {
        temporary.deleteFile();
        return false;
    }
    return true;
}


// The silence test looks at every seventh input sample of the span; below this peak the span
// is taken as silence and the files of an earlier capture are kept.
constexpr float captureSilencePeak = 0.003f;
constexpr double captureRingSeconds = 8.0;
constexpr double captureSpanSeconds = 6.0;
constexpr double heartbeatIntervalMs = 30000.0;
} // namespace

//==============================================================================
void AudioDiagnostics::BlockStats::mergeFrom (const BlockStats& window) noexcept
{
    blocks += window.blocks;
    samples += window.samples;
    sizeChanges += window.sizeChanges;
    oversizeBlocks += window.oversizeBlocks;
    overruns += window.overruns;
    stereoEqualSamples += window.stereoEqualSamples;
    stereoComparedSamples += window.stereoComparedSamples;
    minBlockSize = std::min (minBlockSize, window.minBlockSize);
    maxBlockSize = std::max (maxBlockSize, window.maxBlockSize);
    lastBlockSize = window.lastBlockSize;
    lastChannelCount = window.lastChannelCount;

    for (int c = 0; c < 2; ++c)
    {
        inputPeak[c] = std::max (inputPeak[c], window.inputPeak[c]);
        outputPeak[c] = std::max (outputPeak[c], window.outputPeak[c]);
        inputSumSquares[c] += window.inputSumSquares[c];
        outputSumSquares[c] += window.outputSumSquares[c];
        inputBad[c] += window.inputBad[c];
        outputBad[c] += window.outputBad[c];
        inputClicks[c] += window.inputClicks[c];
        outputClicks[c] += window.outputClicks[c];
        inputHoles[c] += window.inputHoles[c];
        outputHoles[c] += window.outputHoles[c];
    }

    maxLoadRatio = std::max (maxLoadRatio, window.maxLoadRatio);
    cpuSeconds += window.cpuSeconds;
}

//==============================================================================
AudioDiagnostics::AudioDiagnostics (juce::String prefix, Clock clockToUse)
    : namePrefix (std::move (prefix)),
      clock (std::move (clockToUse))
{
    logFolder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                    .getChildFile ("Logs")
                    .getChildFile ("Halvane Studio LLC");
    logFolder.createDirectory();

    logFile = logFolder.getChildFile (namePrefix + "-diagnostics.log");

    {
        // Under the shared lock: another instance may be appending to this file right now.
        const juce::ScopedLock lineLock (sharedLogLock());
        if (logFile.existsAsFile() && logFile.getSize() > maximumLogBytes)
            logFile.deleteFile();
    }

    startTimer (1000);
}

AudioDiagnostics::~AudioDiagnostics()
{
    stopTimer();
}

void AudioDiagnostics::setClock (Clock clockToUse)
{
    clock = std::move (clockToUse);
}

juce::Time AudioDiagnostics::localTimeNow() const
{
    return clock.localTime ? clock.localTime() : juce::Time::getCurrentTime();
}

double AudioDiagnostics::millisecondsNow() const
{
    return clock.milliseconds ? clock.milliseconds() : juce::Time::getMillisecondCounterHiRes();
}

juce::String AudioDiagnostics::numberText (double value)
{
    return g6 (value);
}

juce::String AudioDiagnostics::getInstanceTag() const
{
    const auto address = juce::String::toHexString ((juce::int64) reinterpret_cast<uintptr_t> (this));
    return address.getLastCharacters (5);
}

// Each instance writes its own temporary (named with its tag): two hosts capturing at once
// then never write into, or move away, each other's half-finished file.
juce::File AudioDiagnostics::temporarySibling (const juce::File& target) const
{
    return target.getSiblingFile (target.getFileName() + "." + getInstanceTag() + ".tmp");
}

//==============================================================================
bool AudioDiagnostics::tryLockStats() noexcept
{
    int32_t expected = 0;
    return statsLock.compare_exchange_strong (expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

void AudioDiagnostics::unlockStats() noexcept
{
    statsLock.store (0, std::memory_order_release);
}

void AudioDiagnostics::lockStatsWaiting() noexcept
{
    // The audio thread holds the flag only for one block's arithmetic, so a few quick retries
    // nearly always succeed; after that, give the audio thread the core.
    for (int attempt = 0; ! tryLockStats(); ++attempt)
        if (attempt >= 16)
            std::this_thread::yield();
}

//==============================================================================
void AudioDiagnostics::writeLogLine (const juce::String& text)
{
    const juce::ScopedLock lineLock (sharedLogLock());

    if (logFile.getSize() > maximumLogBytes)
        logFile.deleteFile();

    const auto line = localTimeNow().formatted ("%Y-%m-%d %H:%M:%S ") + "[" + getInstanceTag() + "] " + text + "\n";
    const auto bytes = withCrLf (line);

    auto* file = openFile (logFile, true);
    if (file == nullptr)
        return;

    std::setvbuf (file, nullptr, _IOFBF, 16384);
    std::fwrite (bytes.data(), 1, bytes.size(), file);
    std::fclose (file);
}

void AudioDiagnostics::logPrepare (double sampleRate, int maximumBlockSize, int numInputChannels,
                                   int numOutputChannels, int latencySamples)
{
    const auto oldRate = announcedSampleRate.load();
    const auto oldBlock = announcedBlockSize.load();
    const auto host = juce::PluginHostType().getHostDescription();

    const juce::ScopedLock lock (fileLock);

    juce::String notes;
    if (oldRate > 0.0 && sampleRate != oldRate)
        notes << " [SAMPLE RATE CHANGED " << g6 (oldRate) << " -> " << g6 (sampleRate) << "]";
    if (oldBlock > 0 && maximumBlockSize != oldBlock)
        notes << " [BUFFER SIZE CHANGED " << oldBlock << " -> " << maximumBlockSize << "]";

    announcedSampleRate.store (sampleRate);
    announcedBlockSize.store (maximumBlockSize);
    inputContinuous.store (false);
    outputContinuous.store (false);

    writeLogLine ("PREPARE  sr=" + g6 (sampleRate) + " block=" + juce::String (maximumBlockSize)
                  + " in/out ch=" + juce::String (numInputChannels) + "/" + juce::String (numOutputChannels)
                  + " latency=" + juce::String (latencySamples) + " host=" + host + notes);

    configureCapture (sampleRate);

    lastHeartbeatMs = millisecondsNow();
    heartbeatStats.clear();
}

//==============================================================================
void AudioDiagnostics::analyseChannel (const float* x, int numSamples, ClickHistory& history,
                                       ChannelCounters counters, bool fresh) noexcept
{
    // A hole is a run of at least 16 exact zeros with real signal on both sides: what a
    // dropped buffer looks like. Silence at either end of the block is not a hole.
    constexpr int shortestHole = 16;
    int run = 0;
    bool seen = false;
    for (int i = 0; i < numSamples; ++i)
    {
        if (x[i] == 0.0f)
        {
            ++run;
        }
        else
        {
            if (run >= shortestHole && seen)
                ++counters.holes;
            run = 0;
            seen = true;
        }
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const float sample = x[i];
        if (! std::isfinite (sample))
        {
            ++counters.bad;
            history.count = 0;
            continue;
        }

        counters.peak = std::max (counters.peak, std::abs (sample));
        counters.sumSquares += (double) sample * (double) sample;

        if (history.count < 3)
        {
            (history.count == 0 ? history.h0 : history.count == 1 ? history.h1 : history.h2) = sample;
            ++history.count;
            continue;
        }

        // The first block after a gap starts against stale history, so it is not tested.
        if (! fresh)
        {
            const float d1 = std::abs (history.h1 - history.h0);
            const float d2 = std::abs (history.h2 - history.h1);
            const float d3 = std::abs (sample - history.h2);

            const bool isolatedJump = d2 > 0.5f && d2 > 8.0f * d1 + 0.05f && d2 > 8.0f * d3 + 0.05f;
            const bool spikeThatReturns = d2 > 0.5f && d3 > 0.5f && d2 > 4.0f * d1
                                          && std::abs (sample - history.h1) < 0.25f * d2;
            if (isolatedJump || spikeThatReturns)
                ++counters.clicks;
        }

        history.h0 = history.h1;
        history.h1 = history.h2;
        history.h2 = sample;
    }
}

void AudioDiagnostics::recordInputBlock (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (! tryLockStats())
    {
        // Skipped: the next analysed block must not be tested against this gap.
        inputContinuous.store (false);
        return;
    }

    const bool fresh = ! inputContinuous.exchange (true);
    if (fresh)
        inputHistory[0] = inputHistory[1] = ClickHistory();

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    auto& stats = blockStats;

    ++stats.blocks;
    stats.samples += (uint64_t) std::max (0, numSamples);
    stats.minBlockSize = std::min (stats.minBlockSize, (int32_t) numSamples);
    stats.maxBlockSize = std::max (stats.maxBlockSize, (int32_t) numSamples);
    if (stats.lastBlockSize != 0 && stats.lastBlockSize != numSamples)
        ++stats.sizeChanges;
    const auto announced = announcedBlockSize.load (std::memory_order_relaxed);
    if (announced > 0 && numSamples > announced)
        ++stats.oversizeBlocks;
    stats.lastBlockSize = numSamples;
    stats.lastChannelCount = numChannels;

    // Capture: the input lands at the positions the output of this block will take; the
    // position only moves on with the output, so input and output stay sample-aligned.
    captureChannels.store (std::min (numChannels, 2), std::memory_order_relaxed);
    lastBlockSamples.store (numSamples, std::memory_order_relaxed);
    if (captureLength > 0 && numChannels > 0 && numSamples > 0)
    {
        const auto first = (int) (captureWritePos.load (std::memory_order_relaxed) % captureLength);
        for (int c = 0; c < std::min (numChannels, 2); ++c)
        {
            const float* source = buffer.getReadPointer (c);
            float* ring = captureInput[c].data();
            for (int i = 0, index = first; i < numSamples; ++i)
            {
                ring[index] = source[i];
                if (++index == captureLength)
                    index = 0;
            }
        }
    }

    if (numChannels >= 1 && numSamples >= 1)
    {
        for (int c = 0; c < std::min (numChannels, 2); ++c)
            analyseChannel (buffer.getReadPointer (c), numSamples, inputHistory[c],
                            { stats.inputPeak[c], stats.inputSumSquares[c], stats.inputBad[c], stats.inputClicks[c],
                              stats.inputHoles[c] },
                            fresh);
    }

    if (numChannels >= 2)
    {
        const float* left = buffer.getReadPointer (0);
        const float* right = buffer.getReadPointer (1);
        uint64_t equal = 0;
        for (int i = 0; i < numSamples; ++i)
            equal += (right[i] == left[i]) ? 1u : 0u;
        stats.stereoEqualSamples += equal;
        stats.stereoComparedSamples += (uint64_t) std::max (0, numSamples);
    }

    unlockStats();
}

void AudioDiagnostics::noteOversizeBlock (int numSamples, int preparedBlockSize) noexcept
{
    if (! tryLockStats())
        return;

    if (! oversizeNoted)
    {
        oversizeNoted = true;
        oversizeNotePending = true;
        oversizeActual = numSamples;
        oversizePrepared = preparedBlockSize;
    }

    unlockStats();
}

void AudioDiagnostics::recordOutputBlock (const juce::AudioBuffer<float>& buffer, double elapsedSeconds) noexcept
{
    if (! tryLockStats())
    {
        outputContinuous.store (false);
        return;
    }

    const bool fresh = ! outputContinuous.exchange (true);
    if (fresh)
        outputHistory[0] = outputHistory[1] = ClickHistory();

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    auto& stats = blockStats;

    if (captureLength > 0)
    {
        const auto position = captureWritePos.load (std::memory_order_relaxed);
        if (numChannels > 0 && numSamples > 0)
        {
            const auto first = (int) (position % captureLength);
            for (int c = 0; c < std::min (numChannels, 2); ++c)
            {
                const float* source = buffer.getReadPointer (c);
                float* ring = captureOutput[c].data();
                for (int i = 0, index = first; i < numSamples; ++i)
                {
                    ring[index] = source[i];
                    if (++index == captureLength)
                        index = 0;
                }
            }
        }
        captureWritePos.store (position + std::max (0, numSamples), std::memory_order_release);
    }

    if (numChannels >= 1 && numSamples >= 1)
    {
        for (int c = 0; c < std::min (numChannels, 2); ++c)
            analyseChannel (buffer.getReadPointer (c), numSamples, outputHistory[c],
                            { stats.outputPeak[c], stats.outputSumSquares[c], stats.outputBad[c],
                              stats.outputClicks[c], stats.outputHoles[c] },
                            fresh);
    }

    const auto rate = announcedSampleRate.load (std::memory_order_relaxed);
    const double deadline = rate > 0.0 ? numSamples / rate : 0.0;
    if (deadline > 0.0)
    {
        stats.maxLoadRatio = std::max (stats.maxLoadRatio, elapsedSeconds / deadline);
        if (elapsedSeconds > deadline)
            ++stats.overruns;
    }
    stats.cpuSeconds += elapsedSeconds;

    unlockStats();
}

//==============================================================================
void AudioDiagnostics::timerCallback()
{
    // The capture files are written outside both locks: the WAV writing is slow, and nothing
    // the audio thread needs must wait for it.
    if (captureEnabled.load())
    {
        ++captureTicks;
        if (captureTicks % 10 == 0)
            writeCapture();
    }

    lockStatsWaiting();
    const BlockStats window = blockStats;
    blockStats.clear();
    const bool notePending = oversizeNotePending;
    const int noteActual = oversizeActual;
    const int notePrepared = oversizePrepared;
    oversizeNotePending = false;
    unlockStats();

    // While no audio flows nothing is written at all.
    if (! notePending && window.blocks == 0)
        return;

    const juce::ScopedLock lock (fileLock);

    if (notePending)
        writeLogLine ("NOTE  host sent a block of " + juce::String (noteActual) + " samples but announced "
                      + juce::String (notePrepared) + " (handled safely by slicing)");

    if (window.blocks == 0)
        return;

    if (hasProblems (window))
        writeLogLine ("WARN  " + formatStatsLine (window));

    heartbeatStats.mergeFrom (window);

    const auto now = millisecondsNow();
    if (now - lastHeartbeatMs >= heartbeatIntervalMs)
    {
        juce::String speedText;
        const auto rate = announcedSampleRate.load();
        if (rate > 0.0 && heartbeatStats.samples > 0)
        {
            // Measured over wall-clock time, idle time included: a host that stalls, or
            // renders offline faster than real time, shows up here.
            const double speed = (double) heartbeatStats.samples / ((now - lastHeartbeatMs) / 1000.0);
            speedText << " | speed " << g6 (speed) << " samples/s vs announced " << g6 (rate);
            const double ratio = speed / rate;
            if (ratio < 0.95 || ratio > 1.05)
                speedText << "  <-- MISMATCH (host rate differs from announced, or playback stalled / offline render)";
        }

        writeLogLine ((hasProblems (heartbeatStats) ? "HEARTBEAT (see WARN lines) " : "OK  ")
                      + formatStatsLine (heartbeatStats) + speedText);

        heartbeatStats.clear();
        lastHeartbeatMs = now;
    }
}

bool AudioDiagnostics::hasProblems (const BlockStats& s) noexcept
{
    for (int c = 0; c < 2; ++c)
        if (s.inputBad[c] != 0 || s.outputBad[c] != 0 || s.inputClicks[c] != 0 || s.outputClicks[c] != 0
            || s.inputHoles[c] != 0 || s.outputHoles[c] != 0)
            return true;

    return s.overruns > 0 || s.sizeChanges > 0 || s.oversizeBlocks > 0;
}

juce::String AudioDiagnostics::decibelText (double value)
{
    if (value > 1e-9)
        return f1 (20.0 * std::log10 (value)) + "dB";
    return "-inf";
}

juce::String AudioDiagnostics::formatStatsLine (const BlockStats& s) const
{
    juce::String text;
    text << "calls=" << integerText (s.blocks) << " block " << (int) s.minBlockSize << ".." << (int) s.maxBlockSize
         << " (announced " << announcedBlockSize.load() << ", changes " << integerText (s.sizeChanges) << ", oversize "
         << integerText (s.oversizeBlocks) << ") ch=" << (int) s.lastChannelCount;

    const double divisor = (double) std::max<uint64_t> (s.samples, 1);
    const char* const labels[] = { "L", "R" };
    for (int c = 0; c < std::min<int> (s.lastChannelCount, 2); ++c)
    {
        text << " | " << labels[c] << " in pk " << decibelText (s.inputPeak[c]) << " rms "
             << decibelText (std::sqrt (s.inputSumSquares[c] / divisor)) << " bad " << integerText (s.inputBad[c])
             << " clicks " << integerText (s.inputClicks[c]) << " holes " << integerText (s.inputHoles[c])
             << " -> out pk " << decibelText (s.outputPeak[c]) << " rms "
             << decibelText (std::sqrt (s.outputSumSquares[c] / divisor)) << " bad " << integerText (s.outputBad[c])
             << " clicks " << integerText (s.outputClicks[c]) << " holes " << integerText (s.outputHoles[c]);
    }

    if (s.stereoComparedSamples > 0)
        text << " | R==L " << g6 (100.0 * (double) s.stereoEqualSamples / (double) s.stereoComparedSamples) << "%";

    if (instanceCounter != nullptr)
        text << " | instances=" << (int) instanceCounter->load();

    if (isEditorOpen)
        text << " | editor=" << (isEditorOpen() ? "open" : "closed");

    const double rate = announcedSampleRate.load();
    const double averageLoad = 100.0 * s.cpuSeconds / (divisor / std::max (rate, 1.0));
    text << " | cpu max " << g6 (100.0 * s.maxLoadRatio) << "% of deadline avg " << f1 (averageLoad) << "% overruns "
         << integerText (s.overruns);

    return text;
}

//==============================================================================
void AudioDiagnostics::configureCapture (double sampleRate)
{
    const bool enabled = logFolder.getChildFile ("capture.enable").existsAsFile();

    int length = 0;
    if (enabled && std::isfinite (sampleRate) && sampleRate > 0.0 && sampleRate * captureRingSeconds < (double) INT_MAX)
        length = (int) (sampleRate * captureRingSeconds);

    // The new rings are built before the flag is taken, so the flag is held only for the swap.
    std::vector<float> freshInput[2], freshOutput[2];
    try
    {
        for (int c = 0; c < 2; ++c)
        {
            freshInput[c].assign ((size_t) length, 0.0f);
            freshOutput[c].assign ((size_t) length, 0.0f);
        }
    }
    catch (const std::bad_alloc&)
    {
        length = 0;
        for (int c = 0; c < 2; ++c)
        {
            freshInput[c] = {};
            freshOutput[c] = {};
        }
    }

    // The audio thread writes the rings under the statistics flag. A host should not process
    // while it prepares, but if one does, the swap below keeps it from writing into a ring that
    // is changing size. The flag is never held while anything waits for fileLock, so taking it
    // here, inside fileLock, cannot deadlock.
    lockStatsWaiting();
    for (int c = 0; c < 2; ++c)
    {
        captureInput[c].swap (freshInput[c]);
        captureOutput[c].swap (freshOutput[c]);
    }
    captureLength = length;
    captureWritePos.store (0);
    unlockStats();

    captureEnabled.store (enabled);
    // The old rings are released here, with the flag free again.
}

void AudioDiagnostics::writeCapture()
{
    juce::AudioBuffer<float> inputSpan, outputSpan;
    double sampleRate = 0.0;
    int64_t spanLength = 0, spanStart = 0;

    {
        // Held only while the span is measured and both spans are copied: a preparation on
        // another thread can then never resize a ring under the copy, and the input and output
        // files always come from the same positions. The files are written after it is released.
        const juce::ScopedLock lock (fileLock);

        const int channels = captureChannels.load();
        if (captureLength <= 0 || channels == 0)
            return;

        sampleRate = announcedSampleRate.load();
        const auto position = captureWritePos.load (std::memory_order_acquire);

        spanLength = std::min ((int64_t) (captureSpanSeconds * sampleRate), position - (int64_t) (0.5 * sampleRate));
        if (spanLength < (int64_t) sampleRate || spanLength <= 0)
            return;

        // A quarter second behind the newest sample: in an eight-second ring the audio thread
        // has to record 1.75 s more before it reaches the first sample of the span.
        spanStart = position - spanLength - (int64_t) (0.25 * sampleRate);

        const auto ringIndex = [this] (int64_t p) { return (size_t) (p % captureLength); };

        float peak = 0.0f;
        for (int c = 0; c < channels; ++c)
            for (int64_t i = 0; i < spanLength; i += 7)
                peak = std::max (peak, std::abs (captureInput[c][ringIndex (spanStart + i)]));
        if (peak < captureSilencePeak)
            return;

        try
        {
            inputSpan.setSize (channels, (int) spanLength);
            outputSpan.setSize (channels, (int) spanLength);
        }
        catch (const std::bad_alloc&)
        {
            return; // tried again ten ticks later
        }
        for (int c = 0; c < channels; ++c)
        {
            float* in = inputSpan.getWritePointer (c);
            float* out = outputSpan.getWritePointer (c);
            for (int64_t i = 0; i < spanLength; ++i)
            {
                const auto index = ringIndex (spanStart + i);
                in[i] = captureInput[c][index];
                out[i] = captureOutput[c][index];
            }
        }
    }

    writeCaptureFile ("-live-input.wav", inputSpan, sampleRate);
    writeCaptureFile ("-live-output.wav", outputSpan, sampleRate);

    juce::String info;
    info << "sampleRate=" << g6 (announcedSampleRate.load()) << "\n"
         << "block=" << lastBlockSamples.load() << "\n"
         << "channels=" << captureChannels.load() << "\n"
         << "capturedSamples=" << juce::String ((juce::int64) spanLength) << "\n"
         << "startSampleIndex=" << juce::String ((juce::int64) spanStart) << "\n"
         << (describeState ? describeState() : juce::String()) << "\n";

    const auto infoFile = logFolder.getChildFile (namePrefix + "-live-info.txt");
    const auto temporary = temporarySibling (infoFile);
    const auto bytes = withCrLf (info);
    if (auto* file = openFile (temporary, false))
    {
        const bool written = std::fwrite (bytes.data(), 1, bytes.size(), file) == bytes.size();
        const bool closed = std::fclose (file) == 0;
        if (written && closed)
            replaceWithTemporary (temporary, infoFile);
        else
            temporary.deleteFile();
    }
}

bool AudioDiagnostics::writeCaptureFile (const juce::String& suffix, const juce::AudioBuffer<float>& span,
                                         double sampleRate) const
{
    // Written beside the target and moved over it only when complete: a crash while writing
    // leaves the previous capture intact instead of a truncated WAV in its place.
    const auto target = logFolder.getChildFile (namePrefix + suffix);
    const auto temporary = temporarySibling (target);
    temporary.deleteFile();

    bool written = false;
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary, 32768);
        if (! stream->openedOk())
            return false;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) span.getNumChannels(), 32, {}, 0));
        if (writer == nullptr)
        {
            stream.reset();
            temporary.deleteFile();
            return false;
        }

        stream.release(); // now owned by the writer
        written = writer->writeFromAudioSampleBuffer (span, 0, span.getNumSamples());
        // Destroying the writer completes the header and closes the file.
    }

    const auto expectedBytes = (juce::int64) span.getNumChannels() * span.getNumSamples() * (juce::int64) sizeof (float);
    if (! written || temporary.getSize() < expectedBytes)
    {
        temporary.deleteFile();
        return false;
    }

    return replaceWithTemporary (temporary, target);
}

} // namespace chorusquorvel
