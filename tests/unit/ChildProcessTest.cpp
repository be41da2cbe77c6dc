// JUCE's ChildProcess, which the editor's first juce::Desktop uses to ask gsettings for the
// theme and the display scale when no XSETTINGS manager answers. It starts its children with
// posix_spawn rather than fork (patches/juce), so that the host's memory is never made
// copy-on-write; what a caller reads, and the exit code it gets, stay as they were.

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{
// Sets an environment variable for a scope, for the children started meanwhile.
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* nameToUse, const juce::String& value) : name (nameToUse)
    {
        if (const auto* old = std::getenv (name))
            previous = old;
        ::setenv (name, value.toRawUTF8(), 1);
    }

    ~ScopedEnvironmentVariable()
    {
        if (previous.has_value())
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

    ScopedEnvironmentVariable (const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator= (const ScopedEnvironmentVariable&) = delete;

private:
    const char* name;
    std::optional<std::string> previous;
};
} // namespace

TEST (ChildProcess, ReadsTheStreamsItIsAskedForAndGetsTheExitCode)
{
    using CP = juce::ChildProcess;
    struct Row
    {
        const char* what;
        juce::StringArray arguments;
        int streams;
        juce::String output;
        juce::uint32 exitCode;
    };
    const auto bigOutput = juce::String::repeatedString ("x", 300000); // far more than a pipe holds
    const Row rows[] = {
        { "standard output", { "/bin/sh", "-c", "printf out; printf err >&2; exit 3" }, CP::wantStdOut, "out", 3 },
        { "standard error", { "/bin/sh", "-c", "printf out; printf err >&2; exit 3" }, CP::wantStdErr, "err", 3 },
        { "both", { "/bin/sh", "-c", "printf out; printf err >&2; exit 3" }, CP::wantStdOut | CP::wantStdErr, "outerr", 3 },
        { "neither", { "/bin/sh", "-c", "printf out; printf err >&2; exit 3" }, 0, "", 3 },
        { "a program found on the PATH", { "sh", "-c", "printf found" }, CP::wantStdOut, "found", 0 },
        { "arguments as given, empty ones left out", { "/bin/sh", "-c", "printf '%s|' \"$@\"", "sh", "a b", "", "c" }, CP::wantStdOut, "a b|c|", 0 },
        { "more output than a pipe holds", { "/bin/sh", "-c", "head -c 300000 /dev/zero | tr '\\0' x" }, CP::wantStdOut, bigOutput, 0 },
    };

    for (const auto& row : rows)
    {
        juce::ChildProcess child;
        ASSERT_TRUE (child.start (row.arguments, row.streams)) << row.what;
        EXPECT_EQ (child.readAllProcessOutput(), row.output) << row.what;
        EXPECT_TRUE (child.waitForProcessToFinish (60000)) << row.what;
        EXPECT_EQ (child.getExitCode(), row.exitCode) << row.what;
    }
}

TEST (ChildProcess, AProgramThatCannotBeRunIsAFailedStart)
{
    // A forked child would have started and exited with 255; a spawned one is never started.
    juce::ChildProcess child;
    EXPECT_FALSE (child.start ("/nonexistent/quorvel-no-such-program", juce::ChildProcess::wantStdOut));
    EXPECT_FALSE (child.isRunning());
}

TEST (ChildProcess, AnswersJucesGsettingsQueriesAsBefore)
{
    // The Desktop's two queries as JUCE makes them, against settings of our own: a dark theme
    // and a scale of 2, read the way JUCE reads the answers.
    ASSERT_TRUE (juce::File ("/usr/bin/gsettings").existsAsFile()) << "install libglib2.0-bin";

    quorveltest::TemporaryFolder config;
    const auto settings = config.file.getChildFile ("glib-2.0/settings/keyfile");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory());
    ASSERT_TRUE (settings.replaceWithText ("[org/gnome/desktop/interface]\ngtk-theme='Adwaita-dark'\nscaling-factor=uint32 2\n",
                                           false, false, "\n"));
    const ScopedEnvironmentVariable configHome ("XDG_CONFIG_HOME", config.file.getFullPathName());
    const ScopedEnvironmentVariable backend ("GSETTINGS_BACKEND", "keyfile");

    const auto ask = [] (const char* command) -> juce::String {
        juce::ChildProcess gsettings;
        if (! gsettings.start (command, juce::ChildProcess::wantStdOut) || ! gsettings.waitForProcessToFinish (60000))
            return "(did not run)";
        return gsettings.readAllProcessOutput();
    };

    const auto theme = ask ("/usr/bin/gsettings get org.gnome.desktop.interface gtk-theme");
    EXPECT_EQ (theme, "'Adwaita-dark'\n");
    EXPECT_TRUE (theme.containsIgnoreCase ("dark"));

    const auto scale = juce::StringArray::fromTokens (ask ("/usr/bin/gsettings get org.gnome.desktop.interface scaling-factor"), true);
    ASSERT_GE (scale.size(), 2);
    EXPECT_EQ (scale[1].getDoubleValue(), 2.0);
}
