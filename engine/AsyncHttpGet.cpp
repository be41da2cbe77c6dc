#include "engine/AsyncHttpGet.h"

#include <juce_events/juce_events.h>

#include <atomic>

namespace halvane
{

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
    juce::WaitableEvent finished { true }; // manual reset: stays signalled once the worker ends
};

AsyncHttpGet::AsyncHttpGet (juce::URL url, Callback callback, int timeoutMs, int stopWaitMs)
    : request (std::make_shared<Request> (std::move (url), std::move (callback), timeoutMs, stopWaitMs))
{
    // JUCE deletes a launched thread itself when it ends, which is what lets the worker
    // outlive this object if it has to.
    const auto launched = juce::Thread::launch ([shared = request]
    {
        juce::Thread::setCurrentThreadName ("Halvane HTTP");
        run (*shared);
        shared->running = false;
        shared->finished.signal();
    });

    if (! launched)
    {
        request->running = false;
        request->finished.signal();
    }
}

AsyncHttpGet::~AsyncHttpGet()
{
    request->stopRequested = true;

    {
        const juce::ScopedLock lock (request->streamLock);
        if (request->activeStream != nullptr)
            request->activeStream->cancel();
    }

    // On timeout the worker keeps its own reference to the request and ends by itself;
    // ours goes with this object.
    request->finished.wait (request->stopWaitMs);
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
        body = stream->readEntireStreamAsString();
        ok = ! r.stopRequested;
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
