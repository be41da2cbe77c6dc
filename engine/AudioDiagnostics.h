#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace chorusquorvel
{

/** The diagnostics log of one processor, its block statistics and the optional live capture.

    The audio thread only counts: it tries the statistics flag once per call and skips the
    block when the message thread holds it, so it never waits, allocates or touches a file.
    Once a second the timer turns the counts into log lines. Every tenth tick, while a
    "capture.enable" marker was present at the last preparation, the latest seconds of input
    and output are written as WAV files beside the log.

    Locks: `fileLock` (per object) covers the log lines, the heartbeat bookkeeping and the
    capture set-up; the statistics flag covers what the audio thread writes. A line is written
    under a further process-wide lock, so the lines of several instances sharing one log file
    never interleave. */
class AudioDiagnostics : public juce::Timer
{
public:
    /** Where the time comes from. Empty functions mean the real clocks; tests inject their own
        so that the one-second tick and the thirty-second heartbeat run without waiting. */
    struct Clock
    {
        std::function<juce::Time()> localTime;   // time stamp of each log line
        std::function<double()> milliseconds;    // high-resolution counter for the heartbeat
    };

    explicit AudioDiagnostics (juce::String namePrefix, Clock clockToUse = {});
    ~AudioDiagnostics() override;

    /** Every 1000 ms on the message thread; public so tests can tick it themselves. */
    void timerCallback() override;

    /** Appends one line to the log. The caller holds `fileLock`. */
    void writeLogLine (const juce::String& text);

    /** The PREPARE line, the capture set-up and a new heartbeat interval. Takes `fileLock`. */
    void logPrepare (double sampleRate, int maximumBlockSize, int numInputChannels, int numOutputChannels,
                     int latencySamples);

    // Audio thread. Each tries the statistics flag once and never waits for it.
    void recordInputBlock (const juce::AudioBuffer<float>& buffer) noexcept;
    void noteOversizeBlock (int numSamples, int preparedBlockSize) noexcept;
    void recordOutputBlock (const juce::AudioBuffer<float>& buffer, double elapsedSeconds) noexcept;

    /** Replaces the clocks; only while nothing else uses the object (tests). */
    void setClock (Clock clockToUse);

    juce::File getLogFolder() const { return logFolder; }
    juce::File getLogFile() const { return logFile; }

    /** A number as the log writes it: six significant digits as "%g" gives, in any locale. */
    static juce::String numberText (double value);

    /** The tag written into every line: the last five hex digits of this object's address. */
    juce::String getInstanceTag() const;

    /** Statistics of one window (one second, or a heartbeat interval). */
    struct BlockStats
    {
        uint64_t blocks = 0;
        uint64_t samples = 0;
        uint64_t sizeChanges = 0;
        uint64_t oversizeBlocks = 0;
        uint64_t overruns = 0;
        uint64_t stereoEqualSamples = 0;
        uint64_t stereoComparedSamples = 0;
        int32_t minBlockSize = noBlockYet;
        int32_t maxBlockSize = 0;
        int32_t lastBlockSize = 0;
        int32_t lastChannelCount = 0;
        float inputPeak[2] {};
        float outputPeak[2] {};
        double inputSumSquares[2] {};
        double outputSumSquares[2] {};
        uint64_t inputBad[2] {};
        uint64_t outputBad[2] {};
        uint64_t inputClicks[2] {};
        uint64_t outputClicks[2] {};
        uint64_t inputHoles[2] {};
        uint64_t outputHoles[2] {};
        double maxLoadRatio = 0.0;
        double cpuSeconds = 0.0;

        // Large enough that the first block of a window always becomes the smallest.
        static constexpr int32_t noBlockYet = 1073741824;

        void clear() noexcept { *this = BlockStats(); }
        void mergeFrom (const BlockStats& window) noexcept;
    };

    /** The click detector's memory of one channel: the last three finite samples. */
    struct ClickHistory
    {
        float h0 = 0.0f, h1 = 0.0f, h2 = 0.0f;
        int count = 0;
    };

    /** Log size above which the log is deleted and begun afresh. */
    static constexpr juce::int64 maximumLogBytes = 2097152;

private:
    juce::String namePrefix;
    juce::File logFolder;
    juce::File logFile;
    std::atomic<int32_t> statsLock { 0 };   // 0 free, 1 held; the audio thread only ever tries it

public:
    /** Held around every log line, the heartbeat bookkeeping and the capture set-up. */
    juce::CriticalSection fileLock;

private:
    BlockStats blockStats;
    BlockStats heartbeatStats;
    std::atomic<double> announcedSampleRate { 0.0 };
    double lastHeartbeatMs = 0.0;
    std::atomic<int> announcedBlockSize { 0 };
    bool oversizeNoted = false;
    bool oversizeNotePending = false;
    // Written under fileLock by a preparation on whatever thread the host uses, read by the timer.
    std::atomic<bool> captureEnabled { false };
    int oversizeActual = 0;
    int oversizePrepared = 0;
    ClickHistory inputHistory[2];
    ClickHistory outputHistory[2];
    std::atomic<bool> inputContinuous { true };
    std::atomic<bool> outputContinuous { true };

public:
    std::atomic<int32_t>* instanceCounter = nullptr;
    std::function<juce::String()> describeState;
    std::function<bool()> isEditorOpen;

private:
    std::vector<float> captureInput[2];
    std::vector<float> captureOutput[2];
    int captureLength = 0;
    std::atomic<int> captureChannels { 0 };
    std::atomic<int> lastBlockSamples { 0 };
    int captureTicks = 0;
    std::atomic<int64_t> captureWritePos { 0 };

    Clock clock;

    struct ChannelCounters
    {
        float& peak;
        double& sumSquares;
        uint64_t& bad;
        uint64_t& clicks;
        uint64_t& holes;
    };

    bool tryLockStats() noexcept;
    void unlockStats() noexcept;
    void lockStatsWaiting() noexcept;
    static void analyseChannel (const float* samples, int numSamples, ClickHistory& history,
                                ChannelCounters counters, bool fresh) noexcept;

    juce::String formatStatsLine (const BlockStats& stats) const;
    static bool hasProblems (const BlockStats& stats) noexcept;
    static juce::String decibelText (double value);

    void configureCapture (double sampleRate);
    void writeCapture();
    bool writeCaptureFile (const juce::String& suffix, const juce::AudioBuffer<float>& span, double sampleRate) const;
    juce::File temporarySibling (const juce::File& target) const;

    juce::Time localTimeNow() const;
    double millisecondsNow() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioDiagnostics)
};

} // namespace chorusquorvel
