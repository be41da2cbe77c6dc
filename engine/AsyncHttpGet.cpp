#include "engine/AsyncHttpGet.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace halvane
{
namespace
{
/** Threads of ours that may still be running. A host unloads the plug-in's library after
    deleting its last instance, and a worker that outlived its owner must not be left running
    code that is no longer there: the library's static objects are destroyed on unload, and
    this one waits (boundedly) for the stragglers first. */
struct ThreadsInFlight
{
    static constexpr int unloadWaitMs = 10000;

    std::atomic<int> count { 0 };

    ~ThreadsInFlight()
    {
        for (int waited = 0; count.load() > 0 && waited < unloadWaitMs; waited += 5)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
};

ThreadsInFlight threadsInFlight;

/** Runs `work` on a new thread of ours; the result is not joinable when no thread could be
    started. The thread never depends on the lifetime of whoever started it: its owner either
    waits for it to end (joinOrLeave) or leaves it to end on its own.

    A plain std::thread rather than juce::Thread::launch: a JUCE thread looks up a
    function-local static of JUCE's as it starts, and that static, created after
    threadsInFlight, is destroyed before threadsInFlight waits at exit or unload. A thread
    launched just before (the canceller of a request destroyed in the last moment) then
    started on a destroyed object and crashed the process. This one touches nothing of
    JUCE's on its way in or out. */
std::thread launch (std::function<void()> work)
{
    ++threadsInFlight.count;

    try
    {
        return std::thread ([work = std::move (work)]() mutable
        {
            {
                auto local = std::move (work);
                local();
            } // everything the work held is released before the count says we are done
            --threadsInFlight.count;
        });
    }
    catch (const std::system_error&)
    {
        --threadsInFlight.count;
        return {};
    }
}

/** Waits for a thread whose work has finished to end completely, or leaves one that has not
    to end on its own. A thread whose work has returned is not gone yet: it still runs the
    thread-exit code of the libraries it used. libcurl initialises OpenSSL (for its SSH
    support) on whichever thread uses it first, with OpenSSL's state for that thread, which
    OpenSSL tears down as the thread exits; and it has OpenSSL's own clean-up run at process
    exit. A thread left alone could still be tearing its state down while the process exits
    and the main thread cleans OpenSSL up under it: a crash at exit. Joined here, nothing of
    ours runs any more once its owner has gone. */
void joinOrLeave (std::thread& thread, bool workFinished)
{
    if (! thread.joinable())
        return;

    if (workFinished && thread.get_id() != std::this_thread::get_id())
        thread.join();
    else
        thread.detach();
}

/** Reads the body until the stream ends, the request is stopped or it outgrows `limit`;
    nothing beyond limit + 1 bytes is ever read. */
enum class BodyRead { complete, stopped, tooLong, failed };

BodyRead readBody (juce::InputStream& stream, const std::atomic<bool>& stopRequested,
                   std::size_t limit, juce::MemoryOutputStream& body)
{
    char chunk[8192];

    for (;;)
    {
        if (stopRequested)
            return BodyRead::stopped;

        const auto room = limit + 1 - body.getDataSize();
        const auto got = stream.read (chunk, (int) std::min (sizeof (chunk), room));
        if (got == 0)
            return BodyRead::complete;
        if (got < 0)
            return BodyRead::failed;

        body.write (chunk, (std::size_t) got);
        if (body.getDataSize() > limit)
            return BodyRead::tooLong;
    }
}
} // namespace

struct AsyncHttpGet::Request
{
    Request (juce::URL u, Callback c, int t, int w)
        : url (std::move (u)), timeoutMs (t), stopWaitMs (w), callback (std::move (c))
    {
    }

    const juce::URL url;
    const int timeoutMs;
    const int stopWaitMs;
    const Callback callback;

    juce::CriticalSection streamLock;
    juce::WebInputStream* activeStream = nullptr; // guarded by streamLock

    std::atomic<bool> stopRequested { false };
    std::atomic<bool> running { true };
    juce::WaitableEvent finished { true };  // manual reset: stays signalled once the worker's work ends
    juce::WaitableEvent cancelled { true }; // the same for the canceller's
};

AsyncHttpGet::AsyncHttpGet (juce::URL url, Callback callback, int timeoutMs, int stopWaitMs)
    : request (std::make_shared<Request> (std::move (url), std::move (callback), timeoutMs, stopWaitMs))
{
    // The worker holds the request's state too, which is what lets it outlive this object
    // if it has to.
    worker = launch ([shared = request]
    {
        juce::Thread::setCurrentThreadName ("Halvane HTTP");
        run (*shared);
        shared->running = false;
        shared->finished.signal();
    });

    if (! worker.joinable())
    {
        request->running = false;
        request->finished.signal();
    }
}

AsyncHttpGet::~AsyncHttpGet()
{
    request->stopRequested = true;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, request->stopWaitMs);
    const auto msLeft = [deadline]
    {
        const auto now = juce::Time::getMillisecondCounter();
        return now < deadline ? (int) (deadline - now) : 0;
    };

    std::thread canceller;
    if (request->running)
    {
        bool connectionOpen = false;
        {
            const juce::ScopedLock lock (request->streamLock);
            connectionOpen = request->activeStream != nullptr;
        }

        // Without an open connection the worker sees the stop request by itself. With one, the
        // connection is closed so that a blocked connect or read returns; that can block in
        // turn (libcurl waits for a name lookup in progress before it lets go of a connection),
        // so it happens on a thread of its own and the waits below are what bound this
        // destructor.
        if (connectionOpen)
        {
            const auto cancel = [shared = request]
            {
                {
                    const juce::ScopedLock lock (shared->streamLock);
                    if (shared->activeStream != nullptr)
                        shared->activeStream->cancel();
                }
                shared->cancelled.signal();
            };

            canceller = launch ([cancel]
            {
                juce::Thread::setCurrentThreadName ("Halvane HTTP");
                cancel();
            });
            if (! canceller.joinable())
                cancel();
        }
    }

    // On timeout a thread keeps its own reference to the request and ends by itself; ours
    // goes with this object.
    const auto workerFinished = request->finished.wait (msLeft());
    joinOrLeave (worker, workerFinished);
    joinOrLeave (canceller, workerFinished && canceller.joinable() && request->cancelled.wait (msLeft()));
}

bool AsyncHttpGet::isRunning() const noexcept
{
    return request->running;
}

void AsyncHttpGet::run (Request& r)
{
    auto stream = std::make_unique<juce::WebInputStream> (r.url, false);
    stream->withConnectionTimeout (r.timeoutMs);

    {
        const juce::ScopedLock lock (r.streamLock);
        r.activeStream = stream.get();
        if (r.stopRequested)
            stream->cancel();
    }

    bool ok = false;
    juce::String body;

    // A refused or timed-out connection can still come back from connect() as "made", with
    // the error only recorded on the stream.
    if (! r.stopRequested && stream->connect (nullptr) && ! stream->isError())
    {
        juce::MemoryOutputStream received;
        if (readBody (*stream, r.stopRequested, maxBodyBytes, received) == BodyRead::complete)
        {
            body = received.toString(); // the text as JUCE reads any stream: BOMs and UTF-16 too
            ok = ! r.stopRequested;
        }
    }

    {
        const juce::ScopedLock lock (r.streamLock);
        r.activeStream = nullptr;
    }
    stream.reset();

    if (r.stopRequested)
        return;

    // Dropped by JUCE when the message loop is gone or quitting.
    juce::MessageManager::callAsync ([callback = r.callback, ok, body]
    {
        if (callback)
            callback (ok, body);
    });
}

} // namespace halvane
