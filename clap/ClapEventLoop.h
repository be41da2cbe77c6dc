#pragma once

#include "clap/ClapAbi.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
 // JUCE keeps the list of file descriptors its message loop waits on behind this internal
 // interface; JUCE's own VST3 client uses it in the same way to hand them to the host.
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

namespace chorusquorvel
{
/** Runs JUCE's message loop inside a CLAP host.

    A plug-in has no main loop of its own: on Linux the host's main thread is JUCE's message
    thread, and JUCE's messages, timers and window events are delivered only when something
    dispatches them. The host offers two ways: a periodic timer ("clap.timer-support"), on which
    everything pending is dispatched, and watched file descriptors ("clap.posix-fd-support"),
    which wake JUCE as soon as its message queue or X11 connection has something to read. Both
    are used when the host has them; the timer alone is enough.

    One object per plug-in instance, created and destroyed on the main thread while JUCE is
    initialised. */
class ClapEventLoop
#if JUCE_LINUX || JUCE_BSD
    : private juce::LinuxEventLoopInternal::Listener
#endif
{
public:
    explicit ClapEventLoop (const clap::clap_host_t& host);
    ~ClapEventLoop();

    /** True when the host delivers timer or descriptor callbacks, so that windows and JUCE
        timers can run. */
    bool isServiced() const noexcept { return timerId != clap::CLAP_INVALID_ID || ! watchedFds.empty(); }

    /** Registers with the host whatever it has not accepted yet (the timer, JUCE's
        descriptors), for a host that refused at first; true when the loop is now serviced. */
    bool askForService();

    void onTimer (clap::clap_id id);
    void onFd (int fd, clap::clap_posix_fd_flags_t flags);

    /** Dispatches what is pending now, a bounded number of messages at most. */
    static void dispatchPending();

private:
#if JUCE_LINUX || JUCE_BSD
    void fdCallbacksChanged() override;
#endif
    void registerTimer();
    void watchJuceFds();
    void unwatchAll();

    // Often enough for the editor's 16 ms animation timer and quick window events when the
    // host cannot watch descriptors.
    static constexpr uint32_t timerPeriodMs = 10;

    const clap::clap_host_t& host;
    const clap::clap_host_timer_support_t* timerSupport = nullptr;
    const clap::clap_host_posix_fd_support_t* fdSupport = nullptr;
    clap::clap_id timerId = clap::CLAP_INVALID_ID;
    std::vector<int> watchedFds;
    std::atomic<bool> fdsNeedRefresh { false };

    JUCE_DECLARE_NON_COPYABLE (ClapEventLoop)
};
} // namespace chorusquorvel
