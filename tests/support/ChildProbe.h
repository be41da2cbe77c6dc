#pragma once

// What a program started from inside a host takes of the host with it, seen from the program
// itself: ChildProbe.c, preloaded into every program this process starts while a ChildProbe
// lives, writes down the program's descriptors, blocked and ignored signals, session and
// arguments as it starts. The test sets up what a host typically holds first (HostHoldings).

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quorveltest
{
/** Sets an environment variable for a scope, for the programs started meanwhile. */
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

/** What one started program was given, as it saw it before its own code ran. */
struct ChildRecord
{
    std::vector<int> descriptors;
    unsigned long long blockedSignals = ~0ull, ignoredSignals = ~0ull;
    int session = 0;
    std::vector<std::string> arguments;

    std::string name() const { return arguments.empty() ? std::string() : arguments.front(); }
};

/** While it lives, every program this process starts records itself into `folder`, and waits
    `delayMs` before it runs its own code (as a slow program would). */
class ChildProbe
{
public:
    explicit ChildProbe (const juce::File& folderToUse, int delayMs = 0)
        : folder (folderToUse),
          preload ("LD_PRELOAD", QUORVEL_CHILD_PROBE),
          into ("QUORVEL_CHILD_PROBE_FOLDER", folder.getFullPathName()),
          delay ("QUORVEL_CHILD_PROBE_DELAY_MS", juce::String (delayMs))
    {
    }

    /** The records written so far by the programs whose first argument ends with `name`. */
    std::vector<ChildRecord> recordsOf (const std::string& name) const
    {
        std::vector<ChildRecord> records;
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.record"))
        {
            ChildRecord record;
            std::ifstream in (file.getFullPathName().toStdString());
            std::string line;
            while (std::getline (in, line))
            {
                const auto space = line.find (' ');
                const auto key = line.substr (0, space);
                const auto value = space == std::string::npos ? std::string() : line.substr (space + 1);
                if (key == "descriptors")
                {
                    std::istringstream numbers (value);
                    for (int descriptor; numbers >> descriptor;)
                        record.descriptors.push_back (descriptor);
                }
                else if (key == "blocked")
                    record.blockedSignals = std::strtoull (value.c_str(), nullptr, 16);
                else if (key == "ignored")
                    record.ignoredSignals = std::strtoull (value.c_str(), nullptr, 16);
                else if (key == "session")
                    record.session = std::atoi (value.c_str());
                else if (key == "argument")
                    record.arguments.push_back (value);
            }
            const auto first = record.name();
            if (first.size() >= name.size() && first.compare (first.size() - name.size(), name.size(), name) == 0)
                records.push_back (record);
        }
        return records;
    }

private:
    juce::File folder;
    ScopedEnvironmentVariable preload, into, delay;
};

/** What a host commonly holds when a plug-in starts a program: a descriptor opened without
    close-on-exec (high up, as a host's sockets and files are), a signal blocked on the thread
    that starts the program, and SIGPIPE ignored. All given back at the end of the scope. */
class HostHoldings
{
public:
    HostHoldings()
    {
        const auto opened = ::open ("/dev/null", O_RDONLY); // no O_CLOEXEC
        inheritable = ::fcntl (opened, F_DUPFD, 251);       // F_DUPFD leaves close-on-exec off
        ::close (opened);

        sigset_t usr2;
        sigemptyset (&usr2);
        sigaddset (&usr2, SIGUSR2);
        pthread_sigmask (SIG_BLOCK, &usr2, &previousMask);
        previousPipeHandler = ::signal (SIGPIPE, SIG_IGN);
    }

    ~HostHoldings()
    {
        ::signal (SIGPIPE, previousPipeHandler);
        pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
        if (inheritable >= 0)
            ::close (inheritable);
    }

    HostHoldings (const HostHoldings&) = delete;
    HostHoldings& operator= (const HostHoldings&) = delete;

    int inheritable = -1;

private:
    sigset_t previousMask {};
    void (*previousPipeHandler) (int) = SIG_DFL;
};

/** The bits of SigBlk and SigIgn (bit n - 1 for signal n) that belong to the C library's own two
    signals, 32 and 33, which posix_spawn leaves as the C library sets them. */
constexpr unsigned long long cLibrarySignals = (1ull << 31) | (1ull << 32);

/** Checks that a started program took nothing of this process with it but descriptors 0-2. */
inline void expectNothingOfTheHost (const ChildRecord& record, const std::string& what)
{
    for (const auto descriptor : record.descriptors)
        EXPECT_LE (descriptor, 2) << what << " (" << record.name() << ") inherited descriptor " << descriptor;
    EXPECT_EQ (record.blockedSignals, 0u) << what << " (" << record.name() << ") started with signals blocked";
    EXPECT_EQ (record.ignoredSignals & ~cLibrarySignals, 0u) << what << " (" << record.name() << ") started with signals ignored";
}

/** This process's children, or only those that have ended and not been waited for. */
inline std::vector<int> childrenOfThisProcess (bool zombiesOnly)
{
    std::vector<int> children;
    const auto self = getpid();
    if (auto* proc = opendir ("/proc"))
    {
        while (auto* entry = readdir (proc))
        {
            const auto pid = std::atoi (entry->d_name);
            if (pid <= 0)
                continue;
            std::ifstream statFile ("/proc/" + std::to_string (pid) + "/stat");
            std::string stat;
            std::getline (statFile, stat);
            const auto afterName = stat.rfind (')'); // the name may hold spaces and parentheses
            if (afterName == std::string::npos)
                continue;
            std::istringstream fields (stat.substr (afterName + 1));
            char state = 0;
            int parent = 0;
            if (fields >> state >> parent && parent == self && (state == 'Z' || ! zombiesOnly))
                children.push_back (pid);
        }
        closedir (proc);
    }
    return children;
}

inline std::vector<int> zombieChildren() { return childrenOfThisProcess (true); }
} // namespace quorveltest
