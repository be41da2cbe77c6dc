#include "clap/ClapEventLoop.h"

#include <algorithm>

namespace juce
{
// Defined in juce_events; dispatches what the message loop has ready, without waiting when
// asked not to. JUCE's plug-in clients declare it the same way.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace chorusquorvel
{
using namespace clap;

ClapEventLoop::ClapEventLoop (const clap_host_t& hostToUse) : host (hostToUse)
{
    if (host.get_extension != nullptr)
    {
        timerSupport = static_cast<const clap_host_timer_support_t*> (host.get_extension (&host, CLAP_EXT_TIMER_SUPPORT));
        fdSupport = static_cast<const clap_host_posix_fd_support_t*> (host.get_extension (&host, CLAP_EXT_POSIX_FD_SUPPORT));
    }

    registerTimer();

#if JUCE_LINUX || JUCE_BSD
    juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
#endif
    watchJuceFds();
}

ClapEventLoop::~ClapEventLoop()
{
#if JUCE_LINUX || JUCE_BSD
    juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
#endif
    unwatchAll();

    if (timerId != CLAP_INVALID_ID && timerSupport->unregister_timer != nullptr)
        timerSupport->unregister_timer (&host, timerId);
}

bool ClapEventLoop::askForService()
{
    if (timerId == CLAP_INVALID_ID)
        registerTimer();
    watchJuceFds();
    return isServiced();
}

void ClapEventLoop::registerTimer()
{
    if (timerSupport == nullptr || timerSupport->register_timer == nullptr)
        return;

    // A refusal is an answer, not an error: the loop then runs on descriptors alone, or not
    // at all, and the plug-in carries on without what needs it.
    clap_id id = CLAP_INVALID_ID;
    if (timerSupport->register_timer (&host, timerPeriodMs, &id) && id != CLAP_INVALID_ID)
        timerId = id;
}

void ClapEventLoop::dispatchPending()
{
#if JUCE_LINUX || JUCE_BSD
    // Bounded, so that a stream of messages can never hold the host's main thread.
    for (int i = 0; i < 64; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;
#endif
}

void ClapEventLoop::onTimer (clap_id id)
{
    if (id != timerId)
        return;

    if (fdsNeedRefresh)
        watchJuceFds();

    dispatchPending();
}

void ClapEventLoop::onFd (int fd, clap_posix_fd_flags_t)
{
#if JUCE_LINUX || JUCE_BSD
    if (std::find (watchedFds.begin(), watchedFds.end(), fd) != watchedFds.end())
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
#else
    juce::ignoreUnused (fd);
#endif
}

#if JUCE_LINUX || JUCE_BSD
void ClapEventLoop::fdCallbacksChanged()
{
    // JUCE adds its X11 connection when the first window opens. The host may only be told on
    // its main thread, which is JUCE's message thread; from anywhere else, wait for the timer.
    if (juce::MessageManager::existsAndIsCurrentThread())
        watchJuceFds();
    else
        fdsNeedRefresh = true;
}
#endif

void ClapEventLoop::watchJuceFds()
{
    fdsNeedRefresh = false;

#if JUCE_LINUX || JUCE_BSD
    if (fdSupport == nullptr || fdSupport->register_fd == nullptr || fdSupport->unregister_fd == nullptr)
        return;

    auto wanted = juce::LinuxEventLoopInternal::getRegisteredFds();
    std::sort (wanted.begin(), wanted.end());

    for (auto it = watchedFds.begin(); it != watchedFds.end();)
    {
        if (! std::binary_search (wanted.begin(), wanted.end(), *it))
        {
            fdSupport->unregister_fd (&host, *it);
            it = watchedFds.erase (it);
        }
        else
        {
            ++it;
        }
    }

    for (auto fd : wanted)
        if (std::find (watchedFds.begin(), watchedFds.end(), fd) == watchedFds.end()
            && fdSupport->register_fd (&host, fd, CLAP_POSIX_FD_READ))
            watchedFds.push_back (fd);
#endif
}

void ClapEventLoop::unwatchAll()
{
    if (fdSupport != nullptr && fdSupport->unregister_fd != nullptr)
        for (auto fd : watchedFds)
            fdSupport->unregister_fd (&host, fd);

    watchedFds.clear();
}
} // namespace chorusquorvel
