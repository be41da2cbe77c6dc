// JUCE's ChildProcess, which the editor's first juce::Desktop uses to ask gsettings for the
// theme and the display scale when no XSETTINGS manager answers. It starts its children with
// posix_spawn rather than fork (patches/juce), so that the host's memory is never made
// copy-on-write; what a caller reads, and the exit code it gets, stay as they were. The child
// takes nothing of the host with it, and none is left behind as a zombie. A ChildProcess closes
// its pipe exactly once, and never signals a pid it has already waited for: both numbers may
// belong to someone else by then.

#include "support/ChildProbe.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>

using quorveltest::ScopedEnvironmentVariable;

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

TEST (ChildProcess, AChildGetsNothingOfTheProcessThatStartsItButItsStreams)
{
    using CP = juce::ChildProcess;
    const quorveltest::HostHoldings host;
    ASSERT_GT (host.inheritable, 2);

    struct Row
    {
        const char* what;
        int streams;
    };
    const Row rows[] = {
        { "standard output", CP::wantStdOut },
        { "standard error", CP::wantStdErr },
        { "both", CP::wantStdOut | CP::wantStdErr },
        { "neither", 0 },
    };

    for (const auto& row : rows)
    {
        quorveltest::TemporaryFolder folder;
        std::vector<quorveltest::ChildRecord> records;
        {
            const quorveltest::ChildProbe probe (folder.file);
            juce::ChildProcess child;
            ASSERT_TRUE (child.start ("/bin/true", row.streams)) << row.what;
            EXPECT_TRUE (child.waitForProcessToFinish (60000)) << row.what;
            records = probe.recordsOf ("/bin/true");
        }
        ASSERT_EQ (records.size(), 1u) << row.what;
        quorveltest::expectNothingOfTheHost (records.front(), row.what);
        EXPECT_TRUE (std::count (records.front().descriptors.begin(), records.front().descriptors.end(), 1)) << row.what;
        EXPECT_TRUE (std::count (records.front().descriptors.begin(), records.front().descriptors.end(), 2)) << row.what;
    }
}

namespace
{
std::set<int> openDescriptors()
{
    std::set<int> descriptors;
    if (auto* list = opendir ("/proc/self/fd"))
    {
        while (auto* entry = readdir (list))
            if (entry->d_name[0] != '.' && std::atoi (entry->d_name) != dirfd (list))
                descriptors.insert (std::atoi (entry->d_name));
        closedir (list);
    }
    return descriptors;
}
} // namespace

TEST (ChildProcess, KeepsItsPipeFromProgramsThatOtherThreadsStart)
{
    // Whatever a ChildProcess holds open is close-on-exec, so a program that any other thread
    // of the host starts meanwhile does not hold the pipe, and a reader's end-of-file comes
    // when its own child ends.
    const auto before = openDescriptors();
    juce::ChildProcess child;
    ASSERT_TRUE (child.start ("/bin/echo kept", juce::ChildProcess::wantStdOut));

    int held = 0;
    for (const auto descriptor : openDescriptors())
    {
        if (before.count (descriptor) != 0)
            continue;
        const auto flags = fcntl (descriptor, F_GETFD);
        ++held;
        EXPECT_NE (flags & FD_CLOEXEC, 0) << "descriptor " << descriptor << " would be inherited";
    }
    EXPECT_GE (held, 1) << "the pipe was not found";
    EXPECT_EQ (child.readAllProcessOutput(), "kept\n");
}

TEST (ChildProcess, AChildStillRunningWhenItsObjectGoesIsReapedWhenItEnds)
{
    // As JUCE's gsettings queries do when an answer takes more than 200 ms: the object goes and
    // the program runs on (deleting a ChildProcess does not end it). When it ends, it must not
    // stay in the process as a zombie.
    const auto childrenBefore = quorveltest::childrenOfThisProcess (false);
    const auto isNew = [&childrenBefore] (int pid) { return std::find (childrenBefore.begin(), childrenBefore.end(), pid) == childrenBefore.end(); };

    auto child = std::make_unique<juce::ChildProcess>();
    ASSERT_TRUE (child->start ("/bin/sleep 60", juce::ChildProcess::wantStdOut));
    EXPECT_FALSE (child->waitForProcessToFinish (200));
    auto running = quorveltest::childrenOfThisProcess (false);
    running.erase (std::remove_if (running.begin(), running.end(), [&] (int pid) { return ! isNew (pid); }), running.end());
    ASSERT_EQ (running.size(), 1u);
    const auto pid = running.front();
    child.reset();

    const auto isAChild = [pid] (bool zombiesOnly) {
        const auto children = quorveltest::childrenOfThisProcess (zombiesOnly);
        return std::find (children.begin(), children.end(), pid) != children.end();
    };
    EXPECT_TRUE (isAChild (false) && ! isAChild (true)) << "the program was ended with its object";
    ::kill (pid, SIGKILL);

    EXPECT_TRUE (quorveltest::pumpMessagesUntil ([&] { return ! isAChild (false); }, 20000))
        << "the ended program is left as a zombie";
}

namespace
{
/** From now on, the kernel refuses every thread that this thread tries to start, as it refuses
    them to a process at its limit of threads (EAGAIN); other threads, and programs started
    from this one, are not affected. False when the system cannot do that here. */
bool refuseNewThreadsFromThisThread()
{
   #if (defined(__x86_64__) || defined(__aarch64__)) && defined(__NR_clone3)
   #if defined(__x86_64__)
    constexpr auto architecture = AUDIT_ARCH_X86_64;
   #else
    constexpr auto architecture = AUDIT_ARCH_AARCH64;
   #endif
    sock_filter filter[] = {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, arch)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, architecture, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, nr)),
        // clone3 takes its flags in memory the filter cannot read: it is answered as unknown, and
        // the C library falls back to clone, whose flags the filter reads.
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, args[0])),
        BPF_JUMP (BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program { (unsigned short) std::size (filter), filter };
    if (::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl (PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return false;

    pthread_t thread;
    const auto result = ::pthread_create (&thread, nullptr, [] (void*) -> void* { return nullptr; }, nullptr);
    if (result == 0)
        ::pthread_join (thread, nullptr);
    return result == EAGAIN;
   #else
    return false;
   #endif
}

/** Runs the function on a thread of its own, from which no thread can be started; false, with
    the function not run, when the system cannot make such a thread. */
bool runWhereNoThreadCanStart (const std::function<void()>& function)
{
    bool refused = false;
    std::thread ([&] {
        refused = refuseNewThreadsFromThisThread();
        if (refused)
            function();
    }).join();
    return refused;
}

bool isAChild (int pid, bool zombiesOnly)
{
    const auto children = quorveltest::childrenOfThisProcess (zombiesOnly);
    return std::find (children.begin(), children.end(), pid) != children.end();
}
} // namespace

TEST (ChildProcess, AChildIsReapedWhenItEndsEvenIfNoThreadCouldStartToWaitForIt)
{
    // A host at its limit of threads, or out of memory for a thread's stack, cannot start the
    // thread that would wait for a child whose object goes while it runs. The child must not be
    // left as a zombie when it ends: JUCE reaps it at the latest when it starts its next program,
    // or has a thread wait for it from then on if it still runs.
    const struct Row
    {
        const char* what;
        bool endsBeforeTheNextProgram;
    } rows[] = {
        { "ended before JUCE's next program started", true },
        { "still running when JUCE's next program started", false },
    };

    for (const auto& row : rows)
    {
        const auto childrenBefore = quorveltest::childrenOfThisProcess (false);
        auto child = std::make_unique<juce::ChildProcess>();
        ASSERT_TRUE (child->start ("/bin/sleep 60", juce::ChildProcess::wantStdOut)) << row.what;
        auto started = quorveltest::childrenOfThisProcess (false);
        started.erase (std::remove_if (started.begin(), started.end(), [&] (int pid) {
                           return std::find (childrenBefore.begin(), childrenBefore.end(), pid) != childrenBefore.end();
                       }), started.end());
        ASSERT_EQ (started.size(), 1u) << row.what;
        const auto pid = started.front();

        if (! runWhereNoThreadCanStart ([&] { child.reset(); }))
        {
            ::kill (pid, SIGKILL);
            GTEST_SKIP() << "no thread could be kept from starting threads here (seccomp)";
        }
        ASSERT_EQ (child, nullptr);
        EXPECT_TRUE (isAChild (pid, false) && ! isAChild (pid, true)) << row.what << ": the program was ended with its object";

        if (row.endsBeforeTheNextProgram)
        {
            ::kill (pid, SIGKILL);
            siginfo_t ended {};
            ASSERT_EQ (::waitid (P_PID, (id_t) pid, &ended, WEXITED | WNOWAIT), 0) << row.what; // ended, not reaped
        }

        juce::ChildProcess next;
        ASSERT_TRUE (next.start ("/bin/true", juce::ChildProcess::wantStdOut)) << row.what;
        EXPECT_TRUE (next.waitForProcessToFinish (60000)) << row.what;

        if (row.endsBeforeTheNextProgram)
        {
            EXPECT_FALSE (isAChild (pid, false)) << row.what << ": left as a zombie";
        }
        else
        {
            ::kill (pid, SIGKILL);
            EXPECT_TRUE (quorveltest::pumpMessagesUntil ([&] { return ! isAChild (pid, false); }, 20000))
                << row.what << ": left as a zombie";
        }
        if (isAChild (pid, true))
            ::waitpid (pid, nullptr, 0); // (left as a zombie: the next row starts clean)
    }
}

namespace
{
/** Another thread of the host, opening files all the while: it keeps opening /dev/null and
    checks, a few times over, that the descriptor it was given is still /dev/null. A
    descriptor that someone else closes under it (and that may then be given out again) is
    counted as lost, and left alone, since it is no longer this thread's to close. */
class FileOpeningThread
{
public:
    FileOpeningThread()
    {
        ::stat ("/dev/null", &devNull);
        thread = std::thread ([this] {
            while (! stop.load())
            {
                const auto descriptor = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
                if (descriptor < 0)
                    continue;
                ++opened;

                auto kept = isDevNull (descriptor);
                for (int look = 0; kept && look < 2; ++look)
                {
                    std::this_thread::yield();
                    kept = isDevNull (descriptor);
                }

                if (kept)
                    ::close (descriptor);
                else
                    ++lost;
            }
        });
    }

    ~FileOpeningThread() { finish(); }

    void finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

    int opened = 0, lost = 0;

private:
    bool isDevNull (int descriptor) const
    {
        struct stat seen {};
        return ::fstat (descriptor, &seen) == 0 && seen.st_dev == devNull.st_dev && seen.st_ino == devNull.st_ino;
    }

    struct stat devNull {};
    std::atomic<bool> stop { false };
    std::thread thread;
};
} // namespace

TEST (ChildProcess, ClosesItsPipeOnceWhateverTheCallerDidWithIt)
{
    // A descriptor closed twice takes away, the second time, whatever another thread of the
    // host was given that number in between: a file or a socket that the host then reads or
    // writes by mistake, or finds closed. Children are started and their objects deleted in
    // every way a caller leaves one, while another thread opens files.
    struct Way
    {
        const char* what;
        const char* program;
        std::function<void (juce::ChildProcess&)> leave;
    };
    const Way ways[] = {
        { "output read to the end", "/bin/true", [] (juce::ChildProcess& child) { child.readAllProcessOutput(); } },
        { "output never read", "/bin/true", [] (juce::ChildProcess& child) { child.waitForProcessToFinish (60000); } },
        { "deleted at once", "/bin/true", [] (juce::ChildProcess&) {} },
        { "still writing when deleted, output partly read", "/usr/bin/yes", [] (juce::ChildProcess& child) {
              char buffer[64];
              child.readProcessOutput (buffer, sizeof (buffer));
          } },
    };
    constexpr int rounds = 750;

    const auto before = openDescriptors();
    FileOpeningThread other;
    int started = 0;
    for (int round = 0; round < rounds; ++round)
    {
        for (const auto& way : ways)
        {
            juce::ChildProcess child;
            if (! child.start (way.program, juce::ChildProcess::wantStdOut))
            {
                ADD_FAILURE() << way.what << ": did not start";
                continue;
            }
            ++started;
            way.leave (child);
        }
    }
    other.finish();

    EXPECT_EQ (started, rounds * (int) std::size (ways));
    EXPECT_EQ (other.lost, 0) << "descriptors closed or replaced under the other thread, of the " << other.opened
                              << " it opened while " << started << " children came and went";
    EXPECT_EQ (openDescriptors(), before) << "a pipe was left open";
}

TEST (ChildProcess, ClosesItsPipeWhenItIsDescriptorZero)
{
    // A host started with its standard input closed: the pipe's read end is then descriptor 0.
    const auto savedInput = ::fcntl (STDIN_FILENO, F_DUPFD_CLOEXEC, 3); // (-1 if it was closed already)
    ::close (STDIN_FILENO);
    {
        juce::ChildProcess child;
        const auto started = child.start ("/bin/true", juce::ChildProcess::wantStdOut);
        const auto pipeIsZero = ::fcntl (STDIN_FILENO, F_GETFD) >= 0;
        if (started)
            child.waitForProcessToFinish (60000);
        EXPECT_TRUE (started && pipeIsZero) << "not the case this test is for";
    }
    const auto leftOpen = ::fcntl (STDIN_FILENO, F_GETFD) >= 0;
    if (savedInput >= 0)
    {
        ::dup2 (savedInput, STDIN_FILENO);
        ::close (savedInput);
    }
    EXPECT_FALSE (leftOpen) << "the pipe on descriptor 0 was left open";
}

TEST (ChildProcess, KillEndsAChildThatRuns)
{
    juce::ChildProcess child;
    ASSERT_TRUE (child.start ("/bin/sleep 60", juce::ChildProcess::wantStdOut));
    EXPECT_TRUE (child.isRunning());
    EXPECT_TRUE (child.kill());
    EXPECT_TRUE (child.waitForProcessToFinish (60000));
}

namespace
{
constexpr auto inOwnPidNamespace = "QUORVEL_TEST_IN_OWN_PID_NAMESPACE";

/** Makes `pid` the next pid this pid namespace gives out (root in the namespace only). */
bool giveOutNext (pid_t pid)
{
    const auto file = ::open ("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    const auto text = std::to_string (pid - 1);
    const auto written = ::write (file, text.data(), text.size()) == (ssize_t) text.size();
    ::close (file);
    return written;
}

/** A program of this test's own, started with SIGTERM in its default disposition. */
pid_t startSleeper()
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, term;
    sigemptyset (&none);
    sigemptyset (&term);
    sigaddset (&term, SIGTERM);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &term);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char sleep[] = "sleep", sixty[] = "60";
    char* argv[] = { sleep, sixty, nullptr };
    pid_t pid = 0;
    const auto result = posix_spawn (&pid, "/bin/sleep", nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy (&attributes);
    return result == 0 ? pid : 0;
}

/** Ends the sleeper with SIGTERM and says how it ended. */
int stopSleeper (pid_t pid)
{
    ::kill (pid, SIGTERM);
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}
} // namespace

TEST (ChildProcess, NeverSignalsAChildItHasAlreadyWaitedFor)
{
    // Once a ChildProcess has waited for its ended child (waitForProcessToFinish, isRunning),
    // the pid is free, and the system may give it to whatever process starts next. kill()
    // must not signal it then. Here the pid is given on purpose to a program of the test
    // (ns_last_pid); in a pid namespace of the test's own, where nothing else takes pids in
    // between, that is certain, and an unprivileged user namespace is enough to make one.
    if (std::getenv (inOwnPidNamespace) == nullptr)
    {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        const auto filter = juce::String ("--gtest_filter=") + test->test_suite_name() + "." + test->name();
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        const ScopedEnvironmentVariable flag (inOwnPidNamespace, "1");

        juce::ChildProcess inside;
        if (! inside.start ({ "unshare", "--user", "--map-root-user", "--pid", "--fork", self, filter },
                            juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            GTEST_SKIP() << "unshare (util-linux) could not be run";

        const auto output = inside.readAllProcessOutput();
        ASSERT_TRUE (inside.waitForProcessToFinish (120000)) << output;
        if (! output.contains ("[ RUN      ]"))
            GTEST_SKIP() << "no user and pid namespace of the test's own could be made here: " << output;
        if (output.contains ("[  SKIPPED ]"))
            GTEST_SKIP() << output;
        EXPECT_EQ (inside.getExitCode(), 0u) << output;
        return;
    }

    juce::ChildProcess child;
    ASSERT_TRUE (child.start ({ "/bin/sh", "-c", "echo $$" }, juce::ChildProcess::wantStdOut));
    const auto pid = (pid_t) child.readAllProcessOutput().getIntValue();
    ASSERT_GT (pid, 1);
    ASSERT_TRUE (child.waitForProcessToFinish (60000));

    if (! giveOutNext (pid))
        GTEST_SKIP() << "ns_last_pid cannot be written in this namespace";
    const auto sleeper = startSleeper();
    ASSERT_EQ (sleeper, pid) << "the pid went to another process first";

    EXPECT_TRUE (child.kill()) << "the child has ended: nothing is left to kill";
    const auto status = stopSleeper (sleeper);
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGTERM)
        << "kill() signalled the program that was given its child's pid (status " << status << ")";
}
