#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

namespace halvane
{

/** One HTTP GET on a worker thread of its own, whose result is posted to the message thread.

    The constructor starts the worker (named "Halvane HTTP") and returns at once. The worker
    connects, reads the whole body as text and posts callback (ok, body) to the message
    thread; ok is false when no connection could be made or the body is longer than
    maxBodyBytes (then nothing beyond that is read, and the body handed over is empty). The
    status code is not examined, so an error page arrives as a body (redirections are
    followed).

    The destructor cancels the request (closing its connection, so a blocked connect or read
    returns) and waits up to stopWaitMs (4000 ms by default) for the worker to end; a result
    not yet posted is never posted. A worker that ends in time has ended completely, its
    thread included, when the destructor returns. A worker that still has not ended then is
    neither killed nor freed: it keeps the request's state alive by itself and finishes alone,
    and the destructor returns. The closing itself runs on a short-lived thread of its own
    (named like the worker, and waited for in the same way), because libcurl may block while
    it lets go of a connection whose name lookup is still running. The callback is
    never called after destruction unless its message had already been posted, so a callback
    that reaches back into its owner must check that the owner is still alive.

    When the library holding this code is unloaded, it first waits (up to 10 s) for workers
    that outlived their owners, so none is left running code that is no longer mapped.
*/
class AsyncHttpGet
{
public:
    using Callback = std::function<void (bool ok, juce::String body)>;

    static constexpr int defaultTimeoutMs = 8000;
    static constexpr int defaultStopWaitMs = 4000;

    // Far above any real answer (the versions file is a few hundred bytes): a longer one is
    // not what we asked for, and is not worth the memory.
    static constexpr std::size_t maxBodyBytes = 1024 * 1024;

    /** Starts the request. `timeoutMs` bounds the connection and a stalled transfer;
        `stopWaitMs` is how long the destructor waits for the worker to end. */
    AsyncHttpGet (juce::URL url, Callback callback, int timeoutMs = defaultTimeoutMs,
                  int stopWaitMs = defaultStopWaitMs);
    ~AsyncHttpGet();

    /** True until the worker has finished (after it posted its result, or gave up). */
    bool isRunning() const noexcept;

private:
    struct Request;
    static void run (Request&);

    // Shared with the worker, which holds it until it ends: that way the worker never
    // depends on this object's lifetime.
    std::shared_ptr<Request> request;
    std::thread worker;

    JUCE_DECLARE_NON_COPYABLE (AsyncHttpGet)
};

} // namespace halvane
