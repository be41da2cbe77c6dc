// Quorvel.vst3 in a host that calls the run loop's handlers from a thread of its own, every few
// milliseconds, while its main thread creates, attaches, removes and releases views, sets
// parameters and removes plug-ins: eight instances, four of them with editors shown, hidden and
// shown again, then removed in one order or another.
//
// Each case runs in a child process of this test program, started again with only that test and
// watched: a child that stops reporting progress has hung and is ended, one that dies has crashed,
// and either fails the test instead of stalling or ending the suite.

#include "support/ForeignXWindow.h"
#include "support/TestSupport.h"
#include "support/Vst3TestHost.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
using namespace std::chrono_literals;
using quorveltest::Vst3TestFrame;
using quorveltest::Vst3TestHost;
using quorveltest::Vst3TestInstance;
using quorveltest::Vst3TestView;

constexpr int instanceCount = 8;

// The instances with editors, spread out so that either order of removal meets an editor first
// and last.
constexpr std::array<int, 4> editorInstances { 0, 2, 5, 7 };

//==============================================================================
// The child's side of the watch: set in the child's environment, and the descriptor on which it
// reports each step it has finished.
constexpr const char* watchedChildVariable = "QUORVEL_WATCHED_CHILD";
constexpr int progressDescriptor = 100;

bool isWatchedChild()
{
    return std::getenv (watchedChildVariable) != nullptr;
}

void reportProgress (const std::string& step)
{
    if (! isWatchedChild())
        return;
    const auto line = step + "\n";
    [[maybe_unused]] const auto written = ::write (progressDescriptor, line.data(), line.size());
}

//==============================================================================
// The watchdog's side.
struct WatchedRun
{
    enum class Outcome { passed, failed, crashed, hung } outcome = Outcome::failed;
    int code = 0;         // the exit status, or the signal that ended the child
    std::string lastStep; // the last step the child reported

    std::string describe() const
    {
        switch (outcome)
        {
            case Outcome::passed:  return "passed";
            case Outcome::failed:  return "failed (exit status " + std::to_string (code) + ") after: " + lastStep;
            case Outcome::crashed: return "crashed (signal " + std::to_string (code) + ") after: " + lastStep;
            case Outcome::hung:    return "hung after: " + lastStep;
        }
        return {};
    }
};

// How long the child may go without finishing a step before it counts as hung. A step (making a
// plug-in, opening an editor, removing one) takes well under a second; the sanitizers slow it
// down many times.
std::chrono::seconds stallLimit()
{
    if (const auto* text = std::getenv ("QUORVEL_WATCHED_STALL_SECONDS"))
        return std::chrono::seconds (std::max (1, std::atoi (text)));
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    return 120s;
#else
    return 20s;
#endif
}

// Runs this program again with only the named test, in a temporary folder of its own (for its
// home folder), and watches it.
WatchedRun runWatched (const std::string& testName)
{
    WatchedRun run;
    const quorveltest::TemporaryFolder folder;

    int progress[2];
    if (::pipe2 (progress, O_CLOEXEC) != 0)
        return run;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, progress[1], progressDescriptor);

    const std::string program = "/proc/self/exe";
    const std::string filter = "--gtest_filter=Vst3RunLoopThread." + testName;
    std::vector<char*> arguments { const_cast<char*> (program.c_str()), const_cast<char*> (filter.c_str()), nullptr };

    std::vector<std::string> variables { std::string (watchedChildVariable) + "=1",
                                         "TMPDIR=" + folder.file.getFullPathName().toStdString() };
    for (auto** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp (*entry, "TMPDIR=", 7) != 0)
            variables.emplace_back (*entry);
    std::vector<char*> environment;
    for (auto& variable : variables)
        environment.push_back (variable.data());
    environment.push_back (nullptr);

    pid_t child = 0;
    const auto spawned = posix_spawn (&child, program.c_str(), &actions, nullptr, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy (&actions);
    ::close (progress[1]);
    if (spawned != 0)
    {
        ::close (progress[0]);
        return run;
    }

    auto lastProgress = std::chrono::steady_clock::now();
    std::string pending;
    bool hung = false;
    for (;;)
    {
        pollfd ready { progress[0], POLLIN, 0 };
        if (::poll (&ready, 1, 100) > 0)
        {
            char buffer[256];
            const auto n = ::read (progress[0], buffer, sizeof (buffer));
            if (n <= 0)
                break; // the child has gone, or closed its end
            pending.append (buffer, (size_t) n);
            for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
            {
                run.lastStep = pending.substr (0, end);
                pending.erase (0, end + 1);
            }
            lastProgress = std::chrono::steady_clock::now();
        }
        else if (std::chrono::steady_clock::now() - lastProgress > stallLimit())
        {
            hung = true;
            ::kill (child, SIGKILL);
            break;
        }
    }
    ::close (progress[0]);

    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
        ;

    if (hung)
        run.outcome = WatchedRun::Outcome::hung;
    else if (WIFSIGNALED (status))
        run = { WatchedRun::Outcome::crashed, WTERMSIG (status), run.lastStep };
    else if (WIFEXITED (status) && WEXITSTATUS (status) == 0)
        run.outcome = WatchedRun::Outcome::passed;
    else
        run.code = WIFEXITED (status) ? WEXITSTATUS (status) : -1;

    std::cout << "[ watched  ] Vst3RunLoopThread." << testName << ": " << run.describe() << std::endl;
    return run;
}

//==============================================================================
// The host: its objects, its main window with a window for each editor, and the plug-ins. Each
// plug-in's views get a run loop of their own, as in some hosts, or all views share one, as in
// JUCE's host; one thread calls the handlers of all.
enum class RunLoops { onePerPlugIn, oneForAll };

struct Host
{
    explicit Host (RunLoops runLoops = RunLoops::onePerPlugIn)
    {
        auto* shared = runLoops == RunLoops::oneForAll ? &host.runLoops.makeRunLoop() : nullptr;
        for (int i = 0; i < instanceCount; ++i)
        {
            auto& loop = shared != nullptr ? *shared : host.runLoops.makeRunLoop();
            frames.push_back (std::make_unique<Vst3TestFrame> (loop));
            windows.push_back (window.isOpen() ? window.addChild (0, 120 * (i % 4), 200 * (i / 4), 640, 480) : 0);
        }
        views.resize (instanceCount);
    }

    ~Host()
    {
        host.runLoops.stop();
        for (auto& view : views)
            view.release();
        instances.clear();
    }

    void createInstances()
    {
        for (int i = 0; i < instanceCount; ++i)
        {
            instances.push_back (std::make_unique<Vst3TestInstance> (host));
            ASSERT_TRUE (instances.back()->ready) << "instance " << i;
            reportProgress ("created instance " + std::to_string (i));
        }
    }

    void openEditor (int i)
    {
        ASSERT_TRUE (views[(size_t) i].open (*instances[(size_t) i], *frames[(size_t) i], windows[(size_t) i])) << "editor " << i;
        reportProgress ("opened editor " + std::to_string (i));
    }

    void closeEditor (int i)
    {
        if (! views[(size_t) i].isOpen())
            return;
        views[(size_t) i].release();
        reportProgress ("closed editor " + std::to_string (i));
    }

    void removeInstance (int i)
    {
        closeEditor (i);
        instances[(size_t) i].reset();
        reportProgress ("removed instance " + std::to_string (i));
    }

    // The main thread goes on with its own work for a while. Every 10 ms it sets the first
    // parameter of each plug-in whose editor is open, as a host's automation or its own controls
    // for the plug-in do, and every 50 ms it gives one of them its own state back, with the
    // controller's copy, as a host's undo does.
    void runFor (std::chrono::milliseconds time)
    {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end)
        {
            ++steps;
            for (int i = 0; i < instanceCount; ++i)
            {
                if (! views[(size_t) i].isOpen())
                    continue;
                auto& instance = *instances[(size_t) i];
                Steinberg::Vst::ParameterInfo info {};
                if (instance.controller->getParameterInfo (0, info) == Steinberg::kResultOk)
                    instance.controller->setParamNormalized (info.id, (steps % 10) / 10.0);

                if (steps % 5 == i % 5)
                {
                    quorveltest::Vst3MemoryStream state;
                    EXPECT_EQ (instance.component->getState (&state), Steinberg::kResultOk);
                    state.seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
                    EXPECT_EQ (instance.component->setState (&state), Steinberg::kResultOk);
                    state.seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
                    instance.controller->setComponentState (&state); // JUCE's answers the SDK's kNotImplemented
                }
            }
            std::this_thread::sleep_for (10ms);
        }
    }

    Vst3TestHost host;
    quorveltest::ForeignXWindow window { 1280, 1024 };
    std::vector<std::unique_ptr<Vst3TestFrame>> frames;
    std::vector<unsigned long> windows;
    std::vector<Vst3TestView> views;
    std::vector<std::unique_ptr<Vst3TestInstance>> instances;
    int steps = 0;
};

// Eight plug-ins, and the run loops' thread started.
void startPlugIns (Host& host)
{
    ASSERT_TRUE (quorveltest::hasDisplay());
    ASSERT_TRUE (host.window.isOpen());
    ASSERT_NE (quorveltest::Vst3Module::get().factory, nullptr);

    host.createInstances();
    if (testing::Test::HasFatalFailure())
        return;
    host.host.runLoops.start();
}

// Eight plug-ins, the run loops' thread started, four editors shown, then hidden and shown again
// a few times.
void setUp (Host& host)
{
    startPlugIns (host);
    if (testing::Test::HasFatalFailure())
        return;

    for (const auto i : editorInstances)
        host.openEditor (i);
    host.runFor (150ms);

    for (int cycle = 0; cycle < 3 && ! testing::Test::HasFatalFailure(); ++cycle)
    {
        for (const auto i : editorInstances)
            host.closeEditor (i);
        host.runFor (20ms);
        for (const auto i : editorInstances)
            host.openEditor (i);
        host.runFor (50ms);
    }
}

// Once everything is gone: the plug-in's handlers ran on the run loop's thread, and it left none
// registered.
void expectEverythingUnregistered (Host& host)
{
    EXPECT_GT (host.host.runLoops.registrationCount(), 0);
    EXPECT_GT (host.host.runLoops.callCount(), 0);
    EXPECT_EQ (host.host.runLoops.registeredCount(), 0u);
    host.host.runLoops.stop();
    reportProgress ("finished");
}

bool anyEditorOpen (const Host& host)
{
    return std::any_of (host.views.begin(), host.views.end(), [] (const Vst3TestView& v) { return v.isOpen(); });
}

// The plug-ins go one by one, each with its editor. While an editor is left, the run loops go on
// calling the plug-in's handlers, which repaint it.
void removeInOrder (bool firstAddedFirst, RunLoops runLoops)
{
    Host host (runLoops);
    setUp (host);
    if (testing::Test::HasFatalFailure())
        return;

    for (int k = 0; k < instanceCount; ++k)
    {
        host.removeInstance (firstAddedFirst ? k : instanceCount - 1 - k);
        if (anyEditorOpen (host))
            ASSERT_TRUE (host.host.runLoops.waitForNextCall (2s)) << "no handler called after removing " << k + 1;
    }

    expectEverythingUnregistered (host);
}

// Every editor is taken off the screen first, then each plug-in goes with its view: the run loop
// has no handler of the plug-in's left to call while the plug-ins are removed.
void removeEveryEditorThenEveryPlugIn()
{
    Host host;
    setUp (host);
    if (testing::Test::HasFatalFailure())
        return;

    for (const auto i : editorInstances)
        host.views[(size_t) i].remove();
    reportProgress ("removed every editor from its window");

    for (int i = 0; i < instanceCount; ++i)
        host.removeInstance (i);

    expectEverythingUnregistered (host);
}

// The last editor goes, and JUCE's own message thread takes over the plug-ins' timers again;
// then each plug-in goes, the host letting its component go before its controller, so that the
// processor goes with the controller while that thread runs.
void removeEveryComponentBeforeItsController()
{
    Host host;
    setUp (host);
    if (testing::Test::HasFatalFailure())
        return;

    for (const auto i : editorInstances)
        host.closeEditor (i);
    for (auto& instance : host.instances)
        instance->releaseComponentFirst = true;
    host.runFor (100ms);

    for (int i = 0; i < instanceCount; ++i)
        host.removeInstance (i);

    expectEverythingUnregistered (host);
}

// All views share one run loop. A view that the host never managed to attach (no window), and
// one that it removes twice, are removed all the same: neither takes the run loop away from the
// editor still open, whose plug-in's handlers go on being called.
void removeViewsNeverAttachedOrTwice()
{
    Host host (RunLoops::oneForAll);
    startPlugIns (host);
    if (testing::Test::HasFatalFailure())
        return;
    host.openEditor (0);
    host.runFor (50ms);

    auto* neverAttached = host.instances[1]->controller->createView (Steinberg::Vst::ViewType::kEditor);
    ASSERT_NE (neverAttached, nullptr);
    neverAttached->setFrame (host.frames[1].get());
    EXPECT_NE (neverAttached->attached (nullptr, Steinberg::kPlatformTypeX11EmbedWindowID), Steinberg::kResultTrue);
    neverAttached->removed();
    neverAttached->setFrame (nullptr);
    neverAttached->release();
    reportProgress ("removed a view never attached");

    host.openEditor (2);
    host.runFor (50ms);
    host.views[2].remove();
    host.views[2].view->removed();
    host.closeEditor (2);
    reportProgress ("removed a view twice");

    EXPECT_GT (host.host.runLoops.registeredCount(), 0u);
    EXPECT_TRUE (host.host.runLoops.waitForNextCall (2s)) << "the open editor's plug-in lost its run loop";
    host.runFor (50ms);

    for (int i = 0; i < instanceCount; ++i)
        host.removeInstance (i);

    expectEverythingUnregistered (host);
}

// JUCE's timers, repaints among them, reach its message thread as messages through a socket pair
// whose reading end it registers with the run loop, beside its connection to the display, a
// socket with the server's address at the other end. A timer of the run loop would count too.
bool isForTimers (int fd)
{
    if (fd < 0)
        return true;
    sockaddr_un peer {};
    socklen_t size = sizeof (peer);
    return ::getpeername (fd, reinterpret_cast<sockaddr*> (&peer), &size) == 0
           && peer.sun_family == AF_UNIX && size == sizeof (sa_family_t);
}

// An editor goes while the run loop's thread is inside a call that runs the plug-in's timers.
// The main thread waits for the run loop to begin such a call and takes the editor down at once:
// every other time it removes the editor from its window then, and otherwise only releases it,
// removed before. One editor stays open throughout, so that the run loop keeps calling. Rounds go
// on until enough of them began while the call was still running.
void releaseEditorsWhileTheRunLoopIsInsideAHandler()
{
    Host host;
    startPlugIns (host);
    if (testing::Test::HasFatalFailure())
        return;
    host.openEditor (0);

    constexpr int overlapsWanted = 12;
    constexpr int roundLimit = 120;
    int overlaps = 0, rounds = 0;
    for (; rounds < roundLimit && overlaps < overlapsWanted; ++rounds)
    {
        const auto i = 1 + rounds % (instanceCount - 1);
        host.openEditor (i);
        if (testing::Test::HasFatalFailure())
            return;
        host.runFor (20ms);

        auto& view = host.views[(size_t) i];
        const auto removeFirst = rounds % 2 == 1;
        if (removeFirst)
            view.remove();

        ASSERT_TRUE (host.host.runLoops.waitForNextCall (2s, isForTimers)) << "the run loop ran no timers";
        overlaps += host.host.runLoops.isInsideCall() ? 1 : 0;
        view.release();
        reportProgress ("released editor " + std::to_string (i) + (removeFirst ? ", removed before" : ""));
    }

    std::cout << overlaps << " of " << rounds << " editors went while the run loop was inside a call" << std::endl;
    EXPECT_GE (overlaps, overlapsWanted);

    for (int k = 0; k < instanceCount; ++k)
        host.removeInstance (instanceCount - 1 - k);

    expectEverythingUnregistered (host);
}

// In the watched child the case itself; in the test program, the watch over that child.
void runWatchedCase (const char* testName, void (*scenario)())
{
    if (isWatchedChild())
    {
        scenario();
        return;
    }
    EXPECT_EQ (runWatched (testName).describe(), "passed");
}
} // namespace

TEST (Vst3RunLoopThread, RemovesThePlugInsFirstAddedFirst)
{
    runWatchedCase ("RemovesThePlugInsFirstAddedFirst", [] { removeInOrder (true, RunLoops::onePerPlugIn); });
}

TEST (Vst3RunLoopThread, RemovesThePlugInsLastAddedFirst)
{
    runWatchedCase ("RemovesThePlugInsLastAddedFirst", [] { removeInOrder (false, RunLoops::onePerPlugIn); });
}

TEST (Vst3RunLoopThread, RemovesThePlugInsFirstAddedFirstFromOneRunLoopForAllViews)
{
    runWatchedCase ("RemovesThePlugInsFirstAddedFirstFromOneRunLoopForAllViews", [] { removeInOrder (true, RunLoops::oneForAll); });
}

TEST (Vst3RunLoopThread, RemovesEveryEditorThenEveryPlugIn)
{
    runWatchedCase ("RemovesEveryEditorThenEveryPlugIn", removeEveryEditorThenEveryPlugIn);
}

TEST (Vst3RunLoopThread, ReleasesEditorsWhileTheRunLoopIsInsideAHandler)
{
    runWatchedCase ("ReleasesEditorsWhileTheRunLoopIsInsideAHandler", releaseEditorsWhileTheRunLoopIsInsideAHandler);
}

TEST (Vst3RunLoopThread, RemovesEveryComponentBeforeItsController)
{
    runWatchedCase ("RemovesEveryComponentBeforeItsController", removeEveryComponentBeforeItsController);
}

TEST (Vst3RunLoopThread, RemovesViewsNeverAttachedOrTwiceWithoutTakingTheRunLoop)
{
    runWatchedCase ("RemovesViewsNeverAttachedOrTwiceWithoutTakingTheRunLoop", removeViewsNeverAttachedOrTwice);
}
