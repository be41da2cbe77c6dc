/*
 * Unit tests for the plugin's audio diagnostics: a log of timestamped CR LF lines, per-second
 * audio statistics with heartbeat lines, and an optional capture of recent input and output to WAV
 * files. Each test points HOME at a fresh temporary folder, builds the object on a fixed wall
 * clock and a millisecond counter the test moves by hand, and stops its timer. The test then calls
 * recordInputBlock and recordOutputBlock as the audio thread would, and timerCallback in place of
 * the timer. It reads the files back, sorting log lines by the word that follows the instance tag.
 * The last tests repeat this through ChorusQuorvelProcessor.
 */
#include "engine/AudioDiagnostics.h"
#include "engine/ChorusQuorvelProcessor.h"
#include "engine/ParameterIds.h"
#include "support/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using chorusquorvel::AudioDiagnostics;

namespace
{
// A quiet NaN and positive infinity, used as the non-finite samples that the statistics count as
// bad.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Builds a buffer with one channel per inner vector; its length comes from the first channel, so
// every channel is expected to be that long, and an empty list gives a buffer with no channels and
// no samples.
juce::AudioBuffer<float> makeBlock (const std::vector<std::vector<float>>& channels)
{
    juce::AudioBuffer<float> buffer ((int) channels.size(), channels.empty() ? 0 : (int) channels[0].size());
    for (int c = 0; c < (int) channels.size(); ++c)
        for (int i = 0; i < (int) channels[(size_t) c].size(); ++i)
            buffer.setSample (c, i, channels[(size_t) c][(size_t) i]);
    return buffer;
}

// Every sample of every channel holds the same value; a value of zero gives the silent blocks the
// tests use to start a history without any problems.
juce::AudioBuffer<float> constantBlock (int numChannels, int numSamples, float value)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, numSamples);
    return buffer;
}

// Joins head, a run of zeros and tail; for example, withZeros ({ 0.1f }, 16, { 0.1f }) gives 18
// samples with 16 zeros between two non-zero values.
std::vector<float> withZeros (std::vector<float> head, int zeros, std::vector<float> tail)
{
    head.insert (head.end(), (size_t) zeros, 0.0f);
    head.insert (head.end(), tail.begin(), tail.end());
    return head;
}

/** The counters of one channel as the statistics text prints them. */
struct ChannelReport
{
    // Starting at -1 means a line without this channel's section leaves every field at -1, which
    // fails any comparison with an expected count of zero or more.
    int inBad = -1, inClicks = -1, inHoles = -1, outBad = -1, outClicks = -1, outHoles = -1;
};

// Reads the six counters of the channel section that begins with "| " and the label; peak and rms
// are matched as any non-blank text, so the caller gets only the bad, click and hole counts, input
// first, then output.
ChannelReport parseChannel (const std::string& line, const std::string& label)
{
    const std::regex pattern ("\\| " + label
                              + " in pk \\S+ rms \\S+ bad (\\d+) clicks (\\d+) holes (\\d+) -> out pk \\S+ rms \\S+ "
                                "bad (\\d+) clicks (\\d+) holes (\\d+)");
    std::smatch match;
    ChannelReport report;
    if (std::regex_search (line, match, pattern))
    {
        report.inBad = std::stoi (match[1]);
        report.inClicks = std::stoi (match[2]);
        report.inHoles = std::stoi (match[3]);
        report.outBad = std::stoi (match[4]);
        report.outClicks = std::stoi (match[5]);
        report.outHoles = std::stoi (match[6]);
    }
    return report;
}

std::string afterTag (const std::string& line)
{
    // The instance tag closes with "] ", so everything after it is the line's text; a line with no
    // tag gives an empty string, which matches no kind prefix.
    const auto end = line.find ("] ");
    return end == std::string::npos ? std::string() : line.substr (end + 2);
}

/** Each test runs with a home folder of its own, so the log and the capture start empty. */
class AudioDiagnosticsTest : public ::testing::Test
{
protected:
    // The diagnostics object looks for its log folder under HOME, so it must be redirected before
    // any object is constructed; the old value is kept so TearDown can restore it.
    void SetUp() override
    {
        if (const char* previous = std::getenv ("HOME"))
            previousHome = previous;
        ::setenv ("HOME", home.file.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override { ::setenv ("HOME", previousHome.c_str(), 1); }

    // The first function supplies the wall time printed on every line; juce::Time takes a
    // zero-based month, so the printed month is one higher than the argument. The second function
    // supplies the millisecond counter read from nowMs, which tests set to place heartbeats.
    AudioDiagnostics::Clock testClock()
    {
        return { [] { return juce::Time (2026, 2, 1, 14, 5, 9, 0, true); }, [this] { return nowMs; } };
    }

    /** A diagnostics object on the test clock, its own timer stopped: the tests tick it. */
    std::unique_ptr<AudioDiagnostics> makeDiagnostics()
    {
        // Stopping the timer means only explicit timerCallback calls advance the statistics, so a
        // real tick can never split a test's window.
        auto diagnostics = std::make_unique<AudioDiagnostics> ("Quorvel", testClock());
        diagnostics->stopTimer();
        return diagnostics;
    }

    juce::File logFolder() const
    {
        // The path the object under test is expected to use for its log and capture files: HOME,
        // then .config, then Logs, then the vendor folder.
        return home.file.getChildFile (".config").getChildFile ("Logs").getChildFile ("Halvane Studio LLC");
    }

    juce::File logFile() const { return logFolder().getChildFile ("Quorvel-diagnostics.log"); }

    // Returns an empty string when the log file does not exist, so tests that expect nothing
    // written see no lines.
    std::string logText() const { return logFile().loadFileAsString().toStdString(); }

    /** The log's lines without their CR LF; every line must have one. */
    std::vector<std::string> logLines() const
    {
        // Splits on CR LF only, so a bare LF stays inside a line; after the loop, start must equal
        // the text length, or the last line lacked its terminator.
        std::vector<std::string> lines;
        const auto text = logText();
        size_t start = 0;
        for (auto end = text.find ("\r\n"); end != std::string::npos; end = text.find ("\r\n", start))
        {
            lines.push_back (text.substr (start, end - start));
            start = end + 2;
        }
        EXPECT_EQ (start, text.size()) << "the log does not end with CR LF";
        return lines;
    }

    // rfind with position 0 is a prefix test on the text after the tag, so "OK" also matches "OK
    // calls=1"; the returned strings have the timestamp and tag removed.
    std::vector<std::string> linesOfKind (const std::string& kind) const
    {
        std::vector<std::string> result;
        for (const auto& line : logLines())
            if (afterTag (line).rfind (kind, 0) == 0)
                result.push_back (afterTag (line));
        return result;
    }

    // capture.enable in the log folder turns capture on; its contents do not matter to these
    // tests, and the folder is created first because a fresh HOME has none.
    void createMarker() const
    {
        logFolder().createDirectory();
        ASSERT_TRUE (logFolder().getChildFile ("capture.enable").replaceWithText ("on"));
    }

    // Input and output receive the same block, so every input counter in the statistics text
    // should equal the matching output counter; elapsed is the processing time in seconds that cpu
    // load is measured against.
    static void feed (AudioDiagnostics& diagnostics, const juce::AudioBuffer<float>& block, double elapsed = 0.0)
    {
        diagnostics.recordInputBlock (block);
        diagnostics.recordOutputBlock (block, elapsed);
    }

    // Each call stands for one tick of the object's own timer; capture is written every tenth
    // tick.
    static void tickTimes (AudioDiagnostics& diagnostics, int ticks)
    {
        for (int i = 0; i < ticks; ++i)
            diagnostics.timerCallback();
    }

    // A fresh folder per test serves as HOME, so the log and the capture files begin absent.
    quorveltest::TemporaryFolder home;
    std::string previousHome;
    // Milliseconds read by the test clock; heartbeats come from differences of this value, not
    // from real time.
    double nowMs = 0.0;
};

// The tag the log is expected to show: the object's address in lowercase hex, cut to its last five
// digits, or the whole hex text when it is five digits or shorter.
std::string expectedTag (const void* address)
{
    char text[32];
    // %llx with an unsigned long long cast prints the address the same way however wide uintptr_t
    // is on the platform.
    std::snprintf (text, sizeof (text), "%llx", (unsigned long long) reinterpret_cast<uintptr_t> (address));
    const std::string hex (text);
    return hex.size() > 5 ? hex.substr (hex.size() - 5) : hex;
}

//==============================================================================
// Line format
TEST_F (AudioDiagnosticsTest, LineIsLocalTimeBlankTagInBracketsTextAndCrLf)
{
    auto diagnostics = makeDiagnostics();
    {
        // writeLogLine is called with fileLock held, as the tests do throughout; the method itself
        // does not take the lock here.
        const juce::ScopedLock lock (diagnostics->fileLock);
        diagnostics->writeLogLine ("RELEASE");
    }

    const auto tag = expectedTag (diagnostics.get());
    EXPECT_EQ (diagnostics->getInstanceTag().toStdString(), tag);
    // The expected line is date, time, the tag in brackets, a blank, the text and CR LF, with
    // nothing else in the file.
    EXPECT_EQ (logText(), "2026-03-01 14:05:09 [" + tag + "] RELEASE\r\n");
}

TEST_F (AudioDiagnosticsTest, LineFeedsInsideTheTextBecomeCrLf)
{
    struct Case
    {
        const char* text;
        const char* written;
    };
    // A bare LF inside the text becomes CR LF, an existing CR LF is not doubled, and a trailing LF
    // leaves an empty line after the text's own terminator.
    const Case cases[] = {
        { "OK  one", "OK  one\r\n" },
        { "WARN  a\nb", "WARN  a\r\nb\r\n" },
        { "WARN  a\r\nb", "WARN  a\r\nb\r\n" },
        { "NOTE  end\n", "NOTE  end\r\n\r\n" },
    };

    auto diagnostics = makeDiagnostics();
    const std::string prefix = "2026-03-01 14:05:09 [" + expectedTag (diagnostics.get()) + "] ";
    for (const auto& testCase : cases)
    {
        // Deleting the log before each case makes the comparison cover only the line written for
        // that case.
        logFile().deleteFile();
        {
            const juce::ScopedLock lock (diagnostics->fileLock);
            diagnostics->writeLogLine (testCase.text);
        }
        EXPECT_EQ (logText(), prefix + testCase.written) << testCase.text;
    }
}

TEST_F (AudioDiagnosticsTest, LinesAreAppendedOneAfterAnother)
{
    auto diagnostics = makeDiagnostics();
    // Each pass takes and releases the lock, so the three lines come from three separate writes
    // appended to the same file.
    for (const char* text : { "RELEASE", "RELEASE", "RELEASE" })
    {
        const juce::ScopedLock lock (diagnostics->fileLock);
        diagnostics->writeLogLine (text);
    }
    EXPECT_EQ (logLines().size(), 3u);
}

TEST_F (AudioDiagnosticsTest, PrepareLineAndItsChangeNotes)
{
    struct Step
    {
        double rate;
        int block;
        const char* notes;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    // Notes appear only when a value differs from the previous preparation, rate first and then
    // block size, and a first preparation has nothing to compare against.
    const Case cases[] = {
        { "first preparation has no note", { { 48000, 512, "" } } },
        { "rate change", { { 44100, 512, "" }, { 48000, 512, " [SAMPLE RATE CHANGED 44100 -> 48000]" } } },
        { "block change", { { 48000, 512, "" }, { 48000, 256, " [BUFFER SIZE CHANGED 512 -> 256]" } } },
        { "both, rate first",
          { { 44100, 512, "" },
            { 96000, 1024, " [SAMPLE RATE CHANGED 44100 -> 96000] [BUFFER SIZE CHANGED 512 -> 1024]" } } },
        { "same values again", { { 48000, 512, "" }, { 48000, 512, "" } } },
        { "fractional rate in g6", { { 88200.5, 64, "" }, { 1.0e6, 64, " [SAMPLE RATE CHANGED 88200.5 -> 1e+06]" } } },
    };

    // The host description comes from JUCE's detection of the running host, so the expected line
    // uses the same call instead of a fixed name.
    const std::string host = juce::PluginHostType().getHostDescription();
    for (const auto& testCase : cases)
    {
        logFile().deleteFile();
        auto diagnostics = makeDiagnostics();
        for (const auto& step : testCase.steps)
            diagnostics->logPrepare (step.rate, step.block, 1, 2, 21);

        const auto lines = linesOfKind ("PREPARE");
        ASSERT_EQ (lines.size(), testCase.steps.size()) << testCase.name;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            char rateText[32];
            // %g prints 88200.5 as "88200.5" and one million as "1e+06", the same form the PREPARE
            // line must use for the rate.
            std::snprintf (rateText, sizeof (rateText), "%g", testCase.steps[i].rate);
            EXPECT_EQ (lines[i], std::string ("PREPARE  sr=") + rateText + " block=" + std::to_string (testCase.steps[i].block)
                                     + " in/out ch=1/2 latency=21 host=" + host + testCase.steps[i].notes)
                << testCase.name;
        }
    }
}

TEST_F (AudioDiagnosticsTest, TicksWithoutAudioWriteNothing)
{
    auto diagnostics = makeDiagnostics();
    diagnostics->logPrepare (48000, 512, 2, 2, 21);
    // Five ticks a long time after preparation still add no line, so heartbeats need audio in the
    // interval.
    nowMs = 100000.0;
    tickTimes (*diagnostics, 5);
    EXPECT_EQ (logLines().size(), 1u); // the PREPARE line only
}

//==============================================================================
// Size limit
TEST_F (AudioDiagnosticsTest, LogBeyondTwoMebibytesIsDeletedAtConstruction)
{
    struct Case
    {
        juce::int64 size;
        bool deleted;
    };
    // The limit is 2097152 bytes: a log of exactly that size survives construction, and one byte
    // more is deleted.
    const Case cases[] = { { 1000, false }, { 2097152, false }, { 2097153, true }, { 3000000, true } };

    for (const auto& testCase : cases)
    {
        logFolder().createDirectory();
        // The log is filled with filler bytes of the given size before the object exists, so the
        // check happens in the constructor.
        logFile().replaceWithData (std::string ((size_t) testCase.size, 'x').data(), (size_t) testCase.size);
        auto diagnostics = makeDiagnostics();
        EXPECT_EQ (! logFile().existsAsFile(), testCase.deleted) << testCase.size;
        logFile().deleteFile();
    }
}

TEST_F (AudioDiagnosticsTest, LogThatGrewBeyondTwoMebibytesIsBegunAfreshBeforeTheNextLine)
{
    struct Case
    {
        juce::int64 size;
        bool startsAfresh;
    };
    const Case cases[] = { { 2097152, false }, { 2097153, true } };

    for (const auto& testCase : cases)
    {
        auto diagnostics = makeDiagnostics();
        // The file grows after construction here, so the size check must happen on each write
        // rather than only at startup.
        logFile().replaceWithData (std::string ((size_t) testCase.size, 'x').data(), (size_t) testCase.size);
        {
            const juce::ScopedLock lock (diagnostics->fileLock);
            diagnostics->writeLogLine ("RELEASE");
        }
        const auto lineBytes = (juce::int64) std::string ("2026-03-01 14:05:09 [" + expectedTag (diagnostics.get())
                                                          + "] RELEASE\r\n")
                                   .size();
        // An oversized log is replaced by the new line alone; otherwise the line is appended to
        // the existing bytes.
        EXPECT_EQ (logFile().getSize(), testCase.startsAfresh ? lineBytes : testCase.size + lineBytes) << testCase.size;
        logFile().deleteFile();
    }
}

//==============================================================================
// Clicks, holes and non-finite samples
TEST_F (AudioDiagnosticsTest, ClicksHolesAndBadSamplesOfSyntheticBlocks)
{
    struct Case
    {
        const char* name;
        bool continuesPreviousBlock; // false: the first block after the preparation
        std::vector<float> samples;
        int bad, clicks, holes;
    };
    // Twelve samples rising by exactly 0.5 each, from 0 to 5.5, used to show that a step of 0.5 is
    // not a click.
    std::vector<float> ramp;
    for (int i = 0; i < 12; ++i)
        ramp.push_back (0.5f * (float) i);

    // Taken together, these expectations put the click threshold between a jump of 0.5 and one of
    // 0.6. A hole needs at least 16 zeros between non-zero samples, and runs at the block edges do
    // not count. NaN and infinities are bad but are neither zeros nor click sources.
    const Case cases[] = {
        { "spike that comes back", true, { 0, 0, 0, 0.9f, 0, 0 }, 0, 1, 0 },
        { "step", true, { 0, 0, 0, 0.6f, 0.6f, 0.6f }, 0, 1, 0 },
        { "jump across the block boundary", true, { 0.8f, 0.8f, 0.8f, 0.8f }, 0, 1, 0 },
        { "ramp of steps of exactly 0.5", true, ramp, 0, 0, 0 },
        { "small step", true, { 0, 0, 0, 0.5f, 0.5f, 0.5f }, 0, 0, 0 },
        { "spike in the first block after preparation", false, { 0, 0, 0, 0.9f, 0, 0 }, 0, 0, 0 },
        { "step in the first block after preparation", false, { 0, 0, 0, 0.6f, 0.6f, 0.6f }, 0, 0, 0 },
        { "NaN is bad and empties the history", true, { 0, 0, 0, nan, 0.9f, 0, 0 }, 1, 0, 0 },
        { "infinities are bad", true, { 0.1f, inf, -inf, 0.1f }, 2, 0, 0 },
        { "NaN is not a zero", true, withZeros (withZeros ({ 0.1f }, 8, { nan }), 8, { 0.1f }), 1, 0, 0 },
        { "sixteen zeros inside make a hole", true, withZeros ({ 0.1f }, 16, { 0.1f }), 0, 0, 1 },
        { "fifteen zeros make none", true, withZeros ({ 0.1f }, 15, { 0.1f }), 0, 0, 0 },
        { "a long run is one hole", true, withZeros ({ 0.1f }, 400, { 0.1f }), 0, 0, 1 },
        { "two runs are two holes", true, withZeros (withZeros ({ 0.1f }, 40, { 0.1f }), 20, { 0.1f }), 0, 0, 2 },
        { "zeros at the start are no hole", true, withZeros ({}, 30, { 0.1f }), 0, 0, 0 },
        { "zeros at the end are no hole", true, withZeros ({ 0.1f }, 30, {}), 0, 0, 0 },
        { "a NaN ends a run", true, withZeros ({ 0.1f }, 16, { nan }), 1, 0, 1 },
    };

    for (const auto& testCase : cases)
    {
        logFile().deleteFile();
        auto diagnostics = makeDiagnostics();
        // A single-channel preparation, so the statistics text should show only the L section.
        diagnostics->logPrepare (48000, 512, 1, 1, 21);

        // A first window of quiet audio, so the case's block continues it without counting
        // as a block-size change.
        if (testCase.continuesPreviousBlock)
        {
            // Eight zeros end with a history at zero; a case's first sample of 0.8 then jumps 0.8
            // from the previous block's last sample.
            feed (*diagnostics, constantBlock (1, 8, 0.0f));
            diagnostics->timerCallback();
        }

        feed (*diagnostics, makeBlock ({ testCase.samples }));
        // One tick closes the window; at most one WARN line is expected for it, and none when the
        // case has no problems.
        diagnostics->timerCallback();

        const auto warnings = linesOfKind ("WARN");
        const bool anyProblem = testCase.bad + testCase.clicks + testCase.holes > 0;
        ASSERT_EQ (warnings.size(), anyProblem ? 1u : 0u) << testCase.name;
        if (! anyProblem)
            continue;

        const auto left = parseChannel (warnings[0], "L");
        EXPECT_EQ (left.inBad, testCase.bad) << testCase.name;
        EXPECT_EQ (left.inClicks, testCase.clicks) << testCase.name;
        EXPECT_EQ (left.inHoles, testCase.holes) << testCase.name;
        EXPECT_EQ (left.outBad, testCase.bad) << testCase.name;
        EXPECT_EQ (left.outClicks, testCase.clicks) << testCase.name;
        EXPECT_EQ (left.outHoles, testCase.holes) << testCase.name;
        // With one channel, no R section may appear in the text.
        EXPECT_EQ (warnings[0].find ("| R "), std::string::npos) << "a one-channel block shows only L";
    }
}

TEST_F (AudioDiagnosticsTest, ChannelsAreCountedSeparately)
{
    auto diagnostics = makeDiagnostics();
    diagnostics->logPrepare (48000, 512, 2, 2, 21);
    feed (*diagnostics, constantBlock (2, 8, 0.0f));
    diagnostics->timerCallback();

    // Right channel only: a step and a NaN; the output is clean.
    const auto input = makeBlock ({ { 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0.6f, 0.6f, nan } });
    diagnostics->recordInputBlock (input);
    // Output is six silent samples per channel, matching the input length, so block sizes agree
    // between the two sides.
    diagnostics->recordOutputBlock (constantBlock (2, 6, 0.0f), 0.0);
    diagnostics->timerCallback();

    const auto warnings = linesOfKind ("WARN");
    ASSERT_EQ (warnings.size(), 1u);
    const auto left = parseChannel (warnings[0], "L");
    const auto right = parseChannel (warnings[0], "R");
    EXPECT_EQ (left.inClicks + left.inBad + left.outClicks + left.outBad, 0);
    EXPECT_EQ (right.inClicks, 1);
    EXPECT_EQ (right.inBad, 1);
    EXPECT_EQ (right.outClicks + right.outBad, 0);
}

//==============================================================================
// Block sizes, oversize blocks and the oversize note
TEST_F (AudioDiagnosticsTest, BlockSizeChangesAndOversizeBlocks)
{
    struct Case
    {
        const char* name;
        int announced;
        std::vector<int> blockSizes; // within one second
        int changes, oversize;
    };
    // Changes count size differences between consecutive blocks within one window: 512, 480, 512,
    // 480 gives three. Oversize counts blocks longer than announced: 300 against 256 counts, while
    // 100 against 512 does not.
    const Case cases[] = {
        { "steady", 512, { 512, 512, 512 }, 0, 0 },
        { "alternating", 512, { 512, 480, 512, 480 }, 3, 0 },
        { "one longer than announced", 256, { 300 }, 0, 1 },
        { "shorter blocks are not oversize", 512, { 100 }, 0, 0 },
        { "oversize and changes", 256, { 256, 300, 300, 256 }, 2, 2 },
    };

    for (const auto& testCase : cases)
    {
        logFile().deleteFile();
        auto diagnostics = makeDiagnostics();
        diagnostics->logPrepare (48000, testCase.announced, 1, 1, 21);
        for (const auto size : testCase.blockSizes)
            feed (*diagnostics, constantBlock (1, size, 0.25f));
        // All blocks of a case fall before one tick, so they share one window, and no oversize
        // NOTE is expected from these fed blocks.
        diagnostics->timerCallback();

        const auto warnings = linesOfKind ("WARN");
        const bool anyProblem = testCase.changes + testCase.oversize > 0;
        ASSERT_EQ (warnings.size(), anyProblem ? 1u : 0u) << testCase.name;
        if (anyProblem)
            EXPECT_NE (warnings[0].find ("(announced " + std::to_string (testCase.announced) + ", changes "
                                         + std::to_string (testCase.changes) + ", oversize "
                                         + std::to_string (testCase.oversize) + ")"),
                       std::string::npos)
                << testCase.name << ": " << warnings[0];
        // The NOTE line comes only from noteOversizeBlock, never from feeding a long block.
        EXPECT_TRUE (linesOfKind ("NOTE").empty()) << testCase.name;
    }
}

TEST_F (AudioDiagnosticsTest, FirstBlockOfEachSecondIsNeverASizeChange)
{
    auto diagnostics = makeDiagnostics();
    diagnostics->logPrepare (48000, 512, 1, 1, 21);
    // A 512-sample block, a tick, then a 480-sample block: the size differs from the previous
    // window's last block, yet no change is counted because each window starts its comparison
    // afresh.
    feed (*diagnostics, constantBlock (1, 512, 0.25f));
    diagnostics->timerCallback();
    feed (*diagnostics, constantBlock (1, 480, 0.25f));
    diagnostics->timerCallback();
    EXPECT_TRUE (linesOfKind ("WARN").empty());
}

TEST_F (AudioDiagnosticsTest, OnlyTheFirstOversizeBlockIsNoted)
{
    auto diagnostics = makeDiagnostics();
    diagnostics->logPrepare (48000, 512, 2, 2, 21);

    // Only this first call writes a NOTE with its block size and the announced size. Later calls,
    // before or after another preparation, leave the log alone.
    diagnostics->noteOversizeBlock (1024, 512);
    diagnostics->timerCallback();
    diagnostics->noteOversizeBlock (2048, 512);
    diagnostics->logPrepare (48000, 512, 2, 2, 21); // a preparation does not clear the mark
    diagnostics->noteOversizeBlock (4096, 512);
    tickTimes (*diagnostics, 3);

    const auto notes = linesOfKind ("NOTE");
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_EQ (notes[0], "NOTE  host sent a block of 1024 samples but announced 512 (handled safely by slicing)");
}

//==============================================================================
// Heartbeat
TEST_F (AudioDiagnosticsTest, HeartbeatSpeedAndMismatchBounds)
{
    struct Case
    {
        const char* name;
        int blocksOf480; // fed within the interval
        double intervalMs;
        const char* speed;
        bool mismatch;
        bool heartbeat;
    };
    // Speed is samples fed divided by the interval in seconds: 3000 blocks of 480 in 30 s give
    // 48000. The bounds accept 45600 to 50400, i.e. 95% to 105% of the announced rate inclusive,
    // and 2850 or 3150 blocks land exactly on them. With 29999 ms the 30-second interval has not
    // passed and no heartbeat is written.
    const Case cases[] = {
        { "on time", 3000, 30000.0, "48000", false, true },
        { "just below the lower bound", 2820, 30000.0, "45120", true, true },
        { "exactly the lower bound", 2850, 30000.0, "45600", false, true },
        { "exactly the upper bound", 3150, 30000.0, "50400", false, true },
        { "just above the upper bound", 3180, 30000.0, "50880", true, true },
        { "ten seconds stalled", 2000, 30000.0, "32000", true, true },
        { "longer interval", 3000, 40000.0, "36000", true, true },
        { "before thirty seconds", 3000, 29999.0, "", false, false },
    };

    for (const auto& testCase : cases)
    {
        logFile().deleteFile();
        // The clock starts at 5000 ms before construction, so the interval is measured from the
        // object's own start and not from zero.
        nowMs = 5000.0;
        auto diagnostics = makeDiagnostics();
        diagnostics->logPrepare (48000, 480, 1, 1, 21);
        const auto block = constantBlock (1, 480, 0.25f);
        for (int i = 0; i < testCase.blocksOf480; ++i)
            feed (*diagnostics, block);
        nowMs = 5000.0 + testCase.intervalMs;
        diagnostics->timerCallback();

        const auto oks = linesOfKind ("OK");
        ASSERT_EQ (oks.size(), testCase.heartbeat ? 1u : 0u) << testCase.name;
        if (! testCase.heartbeat)
            continue;

        const std::string speedText = std::string (" | speed ") + testCase.speed + " samples/s vs announced 48000";
        const std::string mismatchText =
            "  <-- MISMATCH (host rate differs from announced, or playback stalled / offline render)";
        const auto& line = oks[0];
        // Only the end of the line is checked; the mismatch text is appended after the speed when
        // the rate is outside the bounds.
        const auto expectedEnd = speedText + (testCase.mismatch ? mismatchText : "");
        ASSERT_GE (line.size(), expectedEnd.size());
        EXPECT_EQ (line.substr (line.size() - expectedEnd.size()), expectedEnd) << testCase.name;
    }
}

TEST_F (AudioDiagnosticsTest, HeartbeatAfterProblemsPointsToTheWarnLines)
{
    auto diagnostics = makeDiagnostics();
    diagnostics->logPrepare (48000, 512, 1, 1, 21);
    feed (*diagnostics, constantBlock (1, 512, 0.0f));
    // The first tick at 1000 ms closes a clean window without a heartbeat. The second tick, at
    // 30000 ms, writes a WARN line for the spike and a HEARTBEAT line covering both windows: two
    // calls, with blocks from 6 to 512 samples.
    nowMs = 1000.0;
    diagnostics->timerCallback();
    feed (*diagnostics, makeBlock ({ { 0, 0, 0, 0.9f, 0, 0 } }));
    nowMs = 30000.0;
    diagnostics->timerCallback();

    const auto warnings = linesOfKind ("WARN");
    const auto heartbeats = linesOfKind ("HEARTBEAT (see WARN lines) calls=2 block 6..512 ");
    EXPECT_EQ (warnings.size(), 1u);
    EXPECT_EQ (heartbeats.size(), 1u);
    EXPECT_TRUE (linesOfKind ("OK").empty());

    // The interval starts again: the next heartbeat, without problems, is an OK line.
    feed (*diagnostics, constantBlock (1, 512, 0.0f));
    // Thirty seconds after the previous heartbeat, a window with one clean block gives an OK line
    // with calls=1, so the heartbeat counters were reset.
    nowMs = 60000.0;
    diagnostics->timerCallback();
    EXPECT_EQ (linesOfKind ("OK  calls=1 ").size(), 1u);
}

TEST_F (AudioDiagnosticsTest, StatisticsTextInFull)
{
    auto diagnostics = makeDiagnostics();
    // The object reads the live instance count through this pointer and the editor state through
    // the function set next; both show up in the text only when set.
    std::atomic<int32_t> instances { 2 };
    diagnostics->instanceCounter = &instances;
    diagnostics->isEditorOpen = [] { return true; };
    diagnostics->logPrepare (48000, 480, 2, 2, 21);

    // Left at half scale, right at a quarter, inverted; each block takes half its deadline.
    const auto block = makeBlock ({ std::vector<float> (480, 0.5f), std::vector<float> (480, -0.25f) });
    // 0.5 is -6.0 dB and 0.25 is -12.0 dB, peak and rms alike since the blocks are constant. 0.005
    // s against a 480/48000 = 0.01 s deadline is 50% load. The channels differ, so R==L is 0%.
    for (int i = 0; i < 3000; ++i)
        feed (*diagnostics, block, 0.005);
    nowMs = 30000.0;
    diagnostics->timerCallback();

    const auto oks = linesOfKind ("OK");
    ASSERT_EQ (oks.size(), 1u);
    EXPECT_EQ (oks[0],
               "OK  calls=3000 block 480..480 (announced 480, changes 0, oversize 0) ch=2"
               " | L in pk -6.0dB rms -6.0dB bad 0 clicks 0 holes 0 -> out pk -6.0dB rms -6.0dB bad 0 clicks 0 holes 0"
               " | R in pk -12.0dB rms -12.0dB bad 0 clicks 0 holes 0 -> out pk -12.0dB rms -12.0dB bad 0 clicks 0 holes 0"
               " | R==L 0% | instances=2 | editor=open | cpu max 50% of deadline avg 50.0% overruns 0"
               " | speed 48000 samples/s vs announced 48000");
}

TEST_F (AudioDiagnosticsTest, StatisticsTextPartsFollowWhatIsKnown)
{
    struct Case
    {
        const char* name;
        int channels;
        bool identicalChannels;
        bool queriesSet;
        bool editorOpen;
        double elapsed;
        std::vector<std::string> present, absent;
    };
    // Silence prints as -inf dB, and the R==L, instances and editor parts appear only when there
    // are two channels or the queries are set. An elapsed time of 0.02 s is twice the 0.01 s
    // deadline, an overrun.
    const Case cases[] = {
        { "mono, nothing set", 1, false, false, false, 0.0, { " ch=1 | L in pk -inf rms -inf " }, { "| R ", "R==L", "instances=", "editor=" } },
        { "identical channels", 2, true, true, false, 0.0, { "| R==L 100% | instances=7 | editor=closed | cpu max 0% of deadline avg 0.0% overruns 0" }, {} },
        { "an overrun", 1, false, false, false, 0.02, { "cpu max 200% of deadline avg 200.0% overruns 1" }, {} },
    };

    for (const auto& testCase : cases)
    {
        logFile().deleteFile();
        nowMs = 0.0;
        auto diagnostics = makeDiagnostics();
        std::atomic<int32_t> instances { 7 };
        if (testCase.queriesSet)
        {
            diagnostics->instanceCounter = &instances;
            const bool open = testCase.editorOpen;
            diagnostics->isEditorOpen = [open] { return open; };
        }
        diagnostics->logPrepare (48000, 480, testCase.channels, testCase.channels, 21);
        // Two-channel cases set one right-channel sample to 0.1 so the channels differ, except in
        // the identical case, where both stay silent.
        auto block = constantBlock (testCase.channels, 480, 0.0f);
        if (testCase.channels == 2 && ! testCase.identicalChannels)
            block.setSample (1, 0, 0.1f);
        feed (*diagnostics, block, testCase.elapsed);
        nowMs = 30000.0;
        diagnostics->timerCallback();

        // An overrun is a problem, so that case's heartbeat is a HEARTBEAT line rather than an OK
        // line.
        const auto lines = linesOfKind (testCase.elapsed > 0.01 ? "HEARTBEAT" : "OK");
        ASSERT_EQ (lines.size(), 1u) << testCase.name;
        for (const auto& text : testCase.present)
            EXPECT_NE (lines[0].find (text), std::string::npos) << testCase.name << ": " << lines[0];
        for (const auto& text : testCase.absent)
            EXPECT_EQ (lines[0].find (text), std::string::npos) << testCase.name << ": " << lines[0];
    }
}

TEST_F (AudioDiagnosticsTest, BlocksSkippedWhileTheTimerHoldsTheFlagInventNoClicks)
{
    // A triangle wave with small steps: every analysed block continues the one before it,
    // unless a block is skipped because the timer holds the statistics flag. Then the next
    // block jumps against the remembered history and would look like a click, were it not
    // treated as a fresh start. Ticks on a second thread make such skips happen.
    auto diagnostics = makeDiagnostics();
    diagnostics->logPrepare (48000, 64, 1, 1, 21);

    std::atomic<bool> done { false };
    // This thread calls timerCallback as fast as it can while the main thread feeds blocks, making
    // it likely that some blocks arrive while the statistics are held by a tick.
    std::thread ticker ([&] {
        while (! done.load())
            diagnostics->timerCallback();
    });

    juce::AudioBuffer<float> block (1, 64);
    // Each sample moves 0.01 and the direction flips near ±5, so consecutive samples never differ
    // by more than 0.01. One skipped 64-sample block would leave a gap of 0.64, above the 0.6 that
    // counts as a click.
    float value = 0.0f, step = 0.01f;
    for (int b = 0; b < 20000; ++b)
    {
        for (int i = 0; i < 64; ++i)
        {
            block.setSample (0, i, value);
            if (std::abs (value + step) > 5.0f)
                step = -step;
            value += step;
        }
        feed (*diagnostics, block);
    }
    done = true;
    ticker.join();

    // No WARN line means no skipped block was compared against stale history.
    EXPECT_TRUE (linesOfKind ("WARN").empty());
}

//==============================================================================
// Capture
class AudioCaptureTest : public AudioDiagnosticsTest
{
protected:
    static float inputSignal (int channel, int64_t position)
    {
        // The signal is a function of channel and absolute sample position, so any span of a
        // capture can be recomputed exactly for comparison.
        return 0.5f * std::sin (0.001f * (float) position + (float) channel) + 0.01f * (float) channel;
    }

    static float outputSignal (int channel, int64_t position)
    {
        return -0.25f * std::cos (0.003f * (float) position) + 0.02f * (float) channel;
    }

    /** Feeds `total` samples in blocks, input and output from the two signals above. */
    static void feedSignal (AudioDiagnostics& diagnostics, int channels, int64_t total, int blockSize,
                            float inputScale = 1.0f)
    {
        juce::AudioBuffer<float> input (channels, blockSize), output (channels, blockSize);
        for (int64_t start = 0; start < total; start += blockSize)
        {
            // The last block is shorter when total is not a multiple of blockSize; for example,
            // 96000 in blocks of 512 ends with 256 samples.
            const int n = (int) std::min<int64_t> (blockSize, total - start);
            // Resizing with avoidReallocating set keeps the storage for the shorter final block;
            // old contents are not kept, and every sample is written below.
            input.setSize (channels, n, false, false, true);
            output.setSize (channels, n, false, false, true);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                {
                    input.setSample (c, i, inputScale * inputSignal (c, start + i));
                    output.setSample (c, i, outputSignal (c, start + i));
                }
            diagnostics.recordInputBlock (input);
            diagnostics.recordOutputBlock (output, 0.0);
        }
    }

    juce::File captureFile (const char* suffix) const { return logFolder().getChildFile (juce::String ("Quorvel") + suffix); }

    struct WavContent
    {
        bool valid = false;
        int channels = 0;
        juce::int64 length = 0;
        double sampleRate = 0.0;
        unsigned int bits = 0;
        bool floatingPoint = false;
        juce::AudioBuffer<float> samples;
    };

    WavContent readWav (const char* suffix) const
    {
        WavContent content;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (new juce::FileInputStream (captureFile (suffix)), true));
        if (reader == nullptr)
            return content;
        content.valid = true;
        content.channels = (int) reader->numChannels;
        content.length = reader->lengthInSamples;
        content.sampleRate = reader->sampleRate;
        content.bits = reader->bitsPerSample;
        content.floatingPoint = reader->usesFloatingPointData;
        content.samples.setSize (content.channels, (int) content.length);
        // Reads every sample into the buffer, using both left and right source channels.
        reader->read (&content.samples, 0, (int) content.length, 0, true, true);
        return content;
    }

    static juce::String stateSummary()
    {
        // Entries are separated by bare LF; the info file is expected to hold them with CR LF
        // endings.
        return "rate=0.975\ndepth=0.5\ncalibrationTargetDbu=4\nfootswitch(0=effect)=0\nhostBypass=0\nbufferedBypass=0\n"
               "latencyReported=21";
    }
};

TEST_F (AudioCaptureTest, RoundTripOfBothFilesAndTheInfoFile)
{
    struct Case
    {
        const char* name;
        int channels;
        int64_t recorded;
    };
    // Nine and a half seconds wrap the eight-second ring.
    const Case cases[] = { { "stereo", 2, 96000 }, { "mono", 1, 96000 }, { "stereo, ring wrapped", 2, 456000 } };

    for (const auto& testCase : cases)
    {
        createMarker();
        auto diagnostics = makeDiagnostics();
        diagnostics->describeState = [] { return stateSummary(); };
        diagnostics->logPrepare (48000, 512, testCase.channels, testCase.channels, 21);
        feedSignal (*diagnostics, testCase.channels, testCase.recorded, 512);
        tickTimes (*diagnostics, 10);

        // The expected span leaves out the last half second of audio (24000 samples at 48 kHz),
        // ends a quarter second before the newest sample, and is capped at six seconds (288000).
        // For 96000 recorded, n is 72000 and start is 12000; for 456000, n is 288000 and start is
        // 156000.
        const auto n = std::min<int64_t> (288000, testCase.recorded - 24000);
        const auto start = testCase.recorded - n - 12000;

        for (const auto* suffix : { "-live-input.wav", "-live-output.wav" })
        {
            const auto wav = readWav (suffix);
            ASSERT_TRUE (wav.valid) << testCase.name << suffix;
            EXPECT_EQ (wav.channels, testCase.channels) << testCase.name;
            EXPECT_EQ (wav.length, n) << testCase.name;
            EXPECT_EQ (wav.sampleRate, 48000.0);
            EXPECT_EQ (wav.bits, 32u);
            EXPECT_TRUE (wav.floatingPoint);

            const bool isInput = std::string (suffix) == "-live-input.wav";
            int mismatches = 0;
            for (int c = 0; c < wav.channels; ++c)
                for (int64_t i = 0; i < n; ++i)
                {
                    const auto expected = isInput ? inputSignal (c, start + i) : outputSignal (c, start + i);
                    // Samples must match exactly; 32-bit float WAV stores the float values
                    // unchanged, so any difference counts as a mismatch.
                    mismatches += wav.samples.getSample (c, (int) i) != expected ? 1 : 0;
                }
            EXPECT_EQ (mismatches, 0) << testCase.name << suffix;
        }

        const auto info = captureFile ("-live-info.txt").loadFileAsString().toStdString();
        // block is the size of the last block fed: 96000 mod 512 is 256, and 456000 mod 512 is
        // 320. The state summary follows the fixed fields with its LF endings turned into CR LF.
        const auto expectedInfo = "sampleRate=48000\r\nblock=" + std::to_string (testCase.recorded % 512 == 0 ? 512 : testCase.recorded % 512)
                                  + "\r\nchannels=" + std::to_string (testCase.channels) + "\r\ncapturedSamples="
                                  + std::to_string (n) + "\r\nstartSampleIndex=" + std::to_string (start)
                                  + "\r\nrate=0.975\r\ndepth=0.5\r\ncalibrationTargetDbu=4\r\nfootswitch(0=effect)=0\r\n"
                                    "hostBypass=0\r\nbufferedBypass=0\r\nlatencyReported=21\r\n";
        EXPECT_EQ (info, expectedInfo) << testCase.name;

        // Files are written beside their targets and moved into place: nothing is left over.
        EXPECT_EQ (logFolder().findChildFiles (juce::File::findFiles, false, "*.tmp").size(), 0) << testCase.name;

        for (const auto* suffix : { "-live-input.wav", "-live-output.wav", "-live-info.txt" })
            captureFile (suffix).deleteFile();
    }
}

TEST_F (AudioCaptureTest, SpanLengthFollowsTheAudioRecordedSincePreparation)
{
    struct Case
    {
        int64_t recorded;
        int64_t written; // 0: nothing written
    };
    // Recorded minus the half-second margin: 67200 leaves 43200, under one second at 48 kHz, and
    // nothing is written; 72000 leaves 48000, which is written; 480000 hits the 288000 cap.
    const Case cases[] = { { 67200, 0 }, { 72000, 48000 }, { 96000, 72000 }, { 480000, 288000 } };

    for (const auto& testCase : cases)
    {
        createMarker();
        auto diagnostics = makeDiagnostics();
        diagnostics->logPrepare (48000, 480, 2, 2, 21);
        feedSignal (*diagnostics, 2, testCase.recorded, 480);
        tickTimes (*diagnostics, 10);

        if (testCase.written == 0)
        {
            EXPECT_FALSE (captureFile ("-live-input.wav").exists()) << testCase.recorded;
            EXPECT_FALSE (captureFile ("-live-output.wav").exists()) << testCase.recorded;
            EXPECT_FALSE (captureFile ("-live-info.txt").exists()) << testCase.recorded;
        }
        else
        {
            EXPECT_EQ (readWav ("-live-input.wav").length, testCase.written) << testCase.recorded;
            EXPECT_EQ (readWav ("-live-output.wav").length, testCase.written) << testCase.recorded;
        }

        for (const auto* suffix : { "-live-input.wav", "-live-output.wav", "-live-info.txt" })
            captureFile (suffix).deleteFile();
    }
}

TEST_F (AudioCaptureTest, SilentInputSpanWritesNothing)
{
    struct Case
    {
        float inputPeak;
        bool written;
    };
    // The span is written only if the input peak reaches 0.003; 0.0029 is treated as silent even
    // though the output is loud.
    const Case cases[] = { { 0.0f, false }, { 0.0029f, false }, { 0.003f, true }, { 0.5f, true } };

    for (const auto& testCase : cases)
    {
        createMarker();
        auto diagnostics = makeDiagnostics();
        diagnostics->logPrepare (48000, 480, 1, 1, 21);
        const auto input = constantBlock (1, 480, testCase.inputPeak);
        const auto output = constantBlock (1, 480, 0.9f); // a loud output does not count
        for (int i = 0; i < 200; ++i)
        {
            diagnostics->recordInputBlock (input);
            diagnostics->recordOutputBlock (output, 0.0);
        }
        tickTimes (*diagnostics, 10);

        for (const auto* suffix : { "-live-input.wav", "-live-output.wav", "-live-info.txt" })
        {
            EXPECT_EQ (captureFile (suffix).existsAsFile(), testCase.written) << testCase.inputPeak << suffix;
            captureFile (suffix).deleteFile();
        }
    }
}

TEST_F (AudioCaptureTest, SilentSpanLeavesTheEarlierCaptureAsItWas)
{
    createMarker();
    auto diagnostics = makeDiagnostics();
    diagnostics->logPrepare (48000, 480, 2, 2, 21);
    feedSignal (*diagnostics, 2, 96000, 480);
    tickTimes (*diagnostics, 10);

    juce::MemoryBlock before;
    ASSERT_TRUE (captureFile ("-live-input.wav").loadFileAsData (before));
    const auto infoBefore = captureFile ("-live-info.txt").loadFileAsString();

    diagnostics->logPrepare (48000, 480, 2, 2, 21);
    // A second preparation followed by silent input: the tenth tick finds the span silent, and
    // both the earlier WAV and info files must stay byte for byte as they were.
    feedSignal (*diagnostics, 2, 96000, 480, 0.0f);
    tickTimes (*diagnostics, 10);

    juce::MemoryBlock after;
    ASSERT_TRUE (captureFile ("-live-input.wav").loadFileAsData (after));
    EXPECT_TRUE (before == after);
    EXPECT_EQ (captureFile ("-live-info.txt").loadFileAsString(), infoBefore);
}

TEST_F (AudioCaptureTest, MarkerIsLookedAtOnlyWhenPreparing)
{
    struct Case
    {
        const char* name;
        bool markerAtPreparation;
        bool markerIsFolder;
        bool toggleAfterPreparation;
        bool written;
    };
    // The marker is read only inside logPrepare: deleting it afterwards keeps capture on, creating
    // it afterwards does not start capture, and a folder with the marker's name does not enable
    // it.
    const Case cases[] = {
        { "marker present", true, false, false, true },
        { "no marker", false, false, false, false },
        { "a folder named like the marker", true, true, false, false },
        { "marker deleted after preparing", true, false, true, true },
        { "marker created after preparing", false, false, true, false },
    };

    for (const auto& testCase : cases)
    {
        const auto marker = logFolder().getChildFile ("capture.enable");
        // deleteRecursively removes the marker whether the previous case left it as a file or as a
        // folder.
        marker.deleteRecursively();
        if (testCase.markerAtPreparation)
        {
            if (testCase.markerIsFolder)
                marker.createDirectory();
            else
                createMarker();
        }

        auto diagnostics = makeDiagnostics();
        diagnostics->logPrepare (48000, 480, 2, 2, 21);
        if (testCase.toggleAfterPreparation)
        {
            if (testCase.markerAtPreparation)
                marker.deleteFile();
            else
                createMarker();
        }
        feedSignal (*diagnostics, 2, 96000, 480);
        tickTimes (*diagnostics, 10);

        EXPECT_EQ (captureFile ("-live-input.wav").existsAsFile(), testCase.written) << testCase.name;
        for (const auto* suffix : { "-live-input.wav", "-live-output.wav", "-live-info.txt" })
            captureFile (suffix).deleteFile();
        marker.deleteRecursively();
    }
}

TEST_F (AudioCaptureTest, WritesEveryTenthTickAndKeepsCountingAcrossPreparations)
{
    createMarker();
    auto diagnostics = makeDiagnostics();
    diagnostics->logPrepare (48000, 480, 1, 1, 21);
    feedSignal (*diagnostics, 1, 96000, 480);

    // Nine ticks write nothing; the tenth writes the capture.
    tickTimes (*diagnostics, 9);
    EXPECT_FALSE (captureFile ("-live-input.wav").exists());
    diagnostics->timerCallback();
    EXPECT_TRUE (captureFile ("-live-input.wav").exists());

    // Four more ticks, then a preparation: the count goes on, so the next write comes six
    // ticks later rather than ten.
    captureFile ("-live-input.wav").deleteFile();
    tickTimes (*diagnostics, 4);
    diagnostics->logPrepare (48000, 480, 1, 1, 21);
    feedSignal (*diagnostics, 1, 96000, 480);
    tickTimes (*diagnostics, 5);
    EXPECT_FALSE (captureFile ("-live-input.wav").exists());
    diagnostics->timerCallback();
    EXPECT_TRUE (captureFile ("-live-input.wav").exists());
}

TEST_F (AudioCaptureTest, InfoFileEndsWithAnEmptyStateWhenNoSummaryIsSet)
{
    createMarker();
    auto diagnostics = makeDiagnostics();
    // One input channel and two output channels are announced, and info shows channels=2. At 44100
    // Hz, 88200 samples less a half-second margin of 22050 give 66150 captured, starting a quarter
    // second (11025) in. With no describeState set, the file ends with an empty line after the
    // fixed fields.
    diagnostics->logPrepare (44100, 441, 1, 2, 21);
    feedSignal (*diagnostics, 2, 88200, 441);
    tickTimes (*diagnostics, 10);

    const auto info = captureFile ("-live-info.txt").loadFileAsString().toStdString();
    EXPECT_EQ (info, "sampleRate=44100\r\nblock=441\r\nchannels=2\r\ncapturedSamples=66150\r\nstartSampleIndex=11025\r\n\r\n");
}

TEST_F (AudioCaptureTest, PreparingOnAnotherThreadWhileCapturingIsSafe)
{
    // A host that prepares on its own thread while the message thread writes a capture: the
    // writer copies its spans under the preparation's lock, so it never reads a ring that is
    // being resized, and whatever it writes is a whole, valid file.
    createMarker();
    auto diagnostics = makeDiagnostics();
    diagnostics->logPrepare (48000, 480, 2, 2, 21);
    feedSignal (*diagnostics, 2, 96000, 480);

    std::atomic<bool> done { false };
    // The preparer switches the rate between 44100 and 48000 and refeeds in blocks of 4800, up to
    // 200 times, while the main thread ticks 60 times.
    std::thread preparer ([&] {
        for (int i = 0; ! done.load() && i < 200; ++i)
        {
            diagnostics->logPrepare (i % 2 == 0 ? 44100 : 48000, 480, 2, 2, 21);
            feedSignal (*diagnostics, 2, 96000, 4800);
        }
    });
    for (int i = 0; i < 60; ++i)
        diagnostics->timerCallback();
    done = true;
    preparer.join();

    // Whether a write lands during the race varies between runs, so files are checked only if one
    // was written: both must read as WAV and have the same length.
    if (captureFile ("-live-input.wav").exists())
    {
        const auto input = readWav ("-live-input.wav");
        const auto output = readWav ("-live-output.wav");
        EXPECT_TRUE (input.valid);
        EXPECT_TRUE (output.valid);
        EXPECT_EQ (input.length, output.length);
    }
}

//==============================================================================
// Several writers
TEST_F (AudioDiagnosticsTest, TwoObjectsWritingAtOnceProduceOnlyWholeLines)
{
    auto first = makeDiagnostics();
    auto second = makeDiagnostics();
    const juce::String firstText = "WARN  " + juce::String::repeatedString ("a", 3000);
    const juce::String secondText = "WARN  " + juce::String::repeatedString ("b", 3000);
    // Each thread holds only its own object's fileLock, so the test expects whole lines even
    // though the two objects share one file and their locks do not exclude each other.
    constexpr int linesEach = 300;

    const auto writer = [] (AudioDiagnostics& diagnostics, const juce::String& text) {
        for (int i = 0; i < linesEach; ++i)
        {
            const juce::ScopedLock lock (diagnostics.fileLock);
            diagnostics.writeLogLine (text);
        }
    };
    std::thread a (writer, std::ref (*first), firstText);
    std::thread b (writer, std::ref (*second), secondText);
    a.join();
    b.join();

    const std::string prefix = "2026-03-01 14:05:09 [";
    const auto firstLine = prefix + expectedTag (first.get()) + "] " + firstText.toStdString();
    const auto secondLine = prefix + expectedTag (second.get()) + "] " + secondText.toStdString();
    int firstCount = 0, secondCount = 0, broken = 0;
    // logLines also fails the test if the file does not end with CR LF; any line that is neither
    // expected line counts as broken.
    for (const auto& line : logLines())
    {
        if (line == firstLine)
            ++firstCount;
        else if (line == secondLine)
            ++secondCount;
        else
            ++broken;
    }
    EXPECT_EQ (firstCount, linesEach);
    EXPECT_EQ (secondCount, linesEach);
    EXPECT_EQ (broken, 0);
}

//==============================================================================
// Through the processor
TEST_F (AudioDiagnosticsTest, ProcessorsReleasingAtOnceProduceOnlyWholeLines)
{
    chorusquorvel::ChorusQuorvelProcessor first, second;
    constexpr int linesEach = 200;
    const auto releaser = [] (chorusquorvel::ChorusQuorvelProcessor& processor) {
        for (int i = 0; i < linesEach; ++i)
            processor.releaseResources();
    };
    std::thread a (releaser, std::ref (first));
    std::thread b (releaser, std::ref (second));
    a.join();
    b.join();

    // The pattern matches the whole line: date, time, one to five hex digits of tag in brackets,
    // and RELEASE with nothing else.
    const std::regex wholeLine ("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[([0-9a-f]{1,5})\\] RELEASE");
    const auto firstTag = first.getDiagnostics().getInstanceTag().toStdString();
    const auto secondTag = second.getDiagnostics().getInstanceTag().toStdString();
    int firstCount = 0, secondCount = 0;
    const auto lines = logLines();
    for (const auto& line : lines)
    {
        std::smatch match;
        ASSERT_TRUE (std::regex_match (line, match, wholeLine)) << line;
        firstCount += match[1] == firstTag ? 1 : 0;
        secondCount += match[1] == secondTag ? 1 : 0;
    }
    EXPECT_EQ (lines.size(), 2u * linesEach);
    // Tags keep only five hex digits, so two objects can share one; per-object counts are compared
    // only when the tags differ.
    if (firstTag != secondTag)
    {
        EXPECT_EQ (firstCount, linesEach);
        EXPECT_EQ (secondCount, linesEach);
    }
}

TEST_F (AudioDiagnosticsTest, ProcessorFeedsPrepareBlocksAndRelease)
{
    auto processor = std::make_unique<chorusquorvel::ChorusQuorvelProcessor>();
    auto& diagnostics = processor->getDiagnostics();
    // The processor owns its diagnostics object, so its timer is stopped and the test clock
    // installed after construction instead of through makeDiagnostics.
    diagnostics.stopTimer();
    diagnostics.setClock (testClock());

    // One preparation and two releases give one PREPARE line and two RELEASE lines.
    processor->prepareToPlay (48000.0, 512);
    processor->releaseResources();
    processor->releaseResources();

    juce::MidiBuffer midi;
    // Two block sizes in one second: a WARN line that shows the whole statistics text.
    for (const int size : { 512, 256 })
    {
        auto block = constantBlock (2, size, 0.25f);
        processor->processBlock (block, midi);
    }
    {
        // A second processor exists only during the tick, so the first WARN line reports
        // instances=2 and the later one instances=1.
        chorusquorvel::ChorusQuorvelProcessor other;
        diagnostics.timerCallback();
    }
    // Two 512-sample blocks then a 128-sample one give three calls with one size change, enough
    // for a second WARN line.
    auto block = constantBlock (2, 512, 0.25f);
    processor->processBlock (block, midi);
    processor->processBlock (block, midi);
    auto shorter = constantBlock (2, 128, 0.25f);
    processor->processBlock (shorter, midi);
    diagnostics.timerCallback();

    const auto prepares = linesOfKind ("PREPARE");
    ASSERT_EQ (prepares.size(), 1u);
    EXPECT_EQ (prepares[0].rfind ("PREPARE  sr=48000 block=512 in/out ch=2/2 latency=21 host=", 0), 0u) << prepares[0];
    EXPECT_EQ (linesOfKind ("RELEASE").size(), 2u);

    const auto warnings = linesOfKind ("WARN");
    ASSERT_EQ (warnings.size(), 2u);
    // The first window saw 512 then 256 samples, one change. Both channels are equal, so R==L is
    // 100%.
    EXPECT_NE (warnings[0].find ("calls=2 block 256..512 (announced 512, changes 1, oversize 0) ch=2"), std::string::npos);
    EXPECT_NE (warnings[0].find ("| R==L 100% | instances=2 | editor=closed |"), std::string::npos) << warnings[0];
    EXPECT_NE (warnings[1].find ("calls=3 "), std::string::npos);
    EXPECT_NE (warnings[1].find ("| instances=1 | editor=closed |"), std::string::npos) << warnings[1];
}

TEST_F (AudioDiagnosticsTest, ProcessorStateSummaryReadsTheParameters)
{
    chorusquorvel::ChorusQuorvelProcessor processor;
    auto& diagnostics = processor.getDiagnostics();
    // The processor sets describeState, isEditorOpen and instanceCounter on its diagnostics
    // object; these lines check that each is present and reads processor state.
    ASSERT_TRUE (diagnostics.describeState);
    EXPECT_EQ (diagnostics.describeState(),
               "rate=0.975\ndepth=0.5\ncalibrationTargetDbu=4\nfootswitch(0=effect)=0\nhostBypass=0\n"
               "bufferedBypass=0\nlatencyReported=21");

    // Setting calibrationSource to its top normalised value changes the reported calibration
    // target to 12.2 dBu, and footswitch at 1.0 is reported as 1.
    processor.parameters.getParameter (chorusquorvel::ParameterIds::calibrationSource)->setValueNotifyingHost (1.0f);
    processor.parameters.getParameter (chorusquorvel::ParameterIds::footswitch)->setValueNotifyingHost (1.0f);
    const auto state = diagnostics.describeState();
    EXPECT_TRUE (state.contains ("calibrationTargetDbu=12.2\n")) << state;
    EXPECT_TRUE (state.contains ("footswitch(0=effect)=1\n")) << state;

    ASSERT_TRUE (diagnostics.isEditorOpen);
    EXPECT_FALSE (diagnostics.isEditorOpen());
    ASSERT_NE (diagnostics.instanceCounter, nullptr);
    // The counter points at the shared live instance count, so both reads give the same value.
    EXPECT_EQ (diagnostics.instanceCounter->load(), chorusquorvel::liveInstanceCount.load());
}
} // namespace
