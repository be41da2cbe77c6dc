#include "engine/AsyncHttpGet.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

using halvane::AsyncHttpGet;
using quorveltest::LoopbackHttpServer;

namespace
{
struct Result
{
    bool ok = false;
    juce::String body;
    bool onMessageThread = false;
};

AsyncHttpGet::Callback recordInto (std::shared_ptr<std::optional<Result>> slot)
{
    return [slot] (bool ok, juce::String body)
    {
        slot->emplace (Result { ok, body, juce::MessageManager::getInstance()->isThisTheMessageThread() });
    };
}

/** Stands for a library that keeps state for each thread and tears it down as the thread
    exits, as OpenSSL does for the thread that first uses libcurl. While armed, every thread
    that names itself "Halvane HTTP" is given such state, whose teardown takes a while. */
struct SlowThreadTeardown
{
    static inline std::atomic<bool> armed { false };
    static inline std::atomic<int> threadsGiven { 0 }, threadsTornDown { 0 };

    struct Armed
    {
        Armed()
        {
            threadsGiven = threadsTornDown = 0;
            armed = true;
        }
        ~Armed() { armed = false; }
    };

    static void giveToThisThread()
    {
        static const pthread_key_t key = []
        {
            pthread_key_t created {};
            pthread_key_create (&created, [] (void*)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
                ++threadsTornDown;
            });
            return created;
        }();

        ++threadsGiven;
        pthread_setspecific (key, &armed);
    }
};
} // namespace

// This executable's pthread_setname_np stands in front of the C library's, so JUCE, linked in,
// names its threads through it (juce::Thread::setCurrentThreadName).
extern "C" int pthread_setname_np (pthread_t thread, const char* name) noexcept
{
    using Function = int (*) (pthread_t, const char*);
    static const auto next = reinterpret_cast<Function> (dlsym (RTLD_NEXT, "pthread_setname_np"));

    if (SlowThreadTeardown::armed && pthread_equal (thread, pthread_self()) && std::strcmp (name, "Halvane HTTP") == 0)
        SlowThreadTeardown::giveToThisThread();

    return next != nullptr ? next (thread, name) : 0;
}

TEST (AsyncHttpGet, DeliversTheBodyOnTheMessageThread)
{
    LoopbackHttpServer server ({ 200, R"({"hello": "world"})" });
    ASSERT_TRUE (server.isListening());

    auto result = std::make_shared<std::optional<Result>>();
    AsyncHttpGet request (server.urlFor ("/plugin-versions.json"), recordInto (result));

    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return result->has_value(); }, 10000));
    EXPECT_TRUE ((*result)->ok);
    EXPECT_EQ ((*result)->body, R"({"hello": "world"})");
    EXPECT_TRUE ((*result)->onMessageThread);
    EXPECT_TRUE (server.getLastRequestLine().startsWith ("GET /plugin-versions.json HTTP/1."));
    EXPECT_EQ (server.getRequestCount(), 1);
    EXPECT_TRUE (quorveltest::pumpMessagesUntil ([&] { return ! request.isRunning(); }, 10000));
}

TEST (AsyncHttpGet, AnErrorPageIsStillABody)
{
    LoopbackHttpServer server ({ 404, "<html>Not here</html>" });
    auto result = std::make_shared<std::optional<Result>>();
    AsyncHttpGet request (server.urlFor(), recordInto (result));

    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return result->has_value(); }, 10000));
    EXPECT_TRUE ((*result)->ok);
    EXPECT_EQ ((*result)->body, "<html>Not here</html>");
}

TEST (AsyncHttpGet, RefusedConnectionIsNotOk)
{
    const auto port = LoopbackHttpServer::findClosedPort();
    auto result = std::make_shared<std::optional<Result>>();
    AsyncHttpGet request (juce::URL ("http://127.0.0.1:" + juce::String (port) + "/plugin-versions.json"), recordInto (result));

    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return result->has_value(); }, 10000));
    EXPECT_FALSE ((*result)->ok);
    EXPECT_TRUE ((*result)->body.isEmpty());
}

TEST (AsyncHttpGet, ASlowServerIsWaitedFor)
{
    LoopbackHttpServer server ({ 200, "late but fine", 1500 });
    auto result = std::make_shared<std::optional<Result>>();
    AsyncHttpGet request (server.urlFor(), recordInto (result));

    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return result->has_value(); }, 10000));
    EXPECT_TRUE ((*result)->ok);
    EXPECT_EQ ((*result)->body, "late but fine");
}

// The destructor's wait is bounded by AsyncHttpGet::defaultStopWaitMs; the margin only absorbs a
// busy machine. Cancelling closes the connection, so in practice it returns far sooner.
TEST (AsyncHttpGet, DestroyingWhileTheServerHangsCancelsAndNeverCallsBack)
{
    LoopbackHttpServer server ({ 200, "never sent", 0, true });
    auto result = std::make_shared<std::optional<Result>>();
    auto request = std::make_unique<AsyncHttpGet> (server.urlFor(), recordInto (result));

    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return server.getRequestCount() == 1; }, 10000));
    EXPECT_TRUE (request->isRunning());

    const auto start = juce::Time::getMillisecondCounterHiRes();
    request.reset();
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_LT (elapsed, AsyncHttpGet::defaultStopWaitMs + 1000.0);

    quorveltest::pumpMessages (300);
    EXPECT_FALSE (result->has_value());
}

TEST (AsyncHttpGet, DestroyingRightAfterConstructionReturns)
{
    const auto port = LoopbackHttpServer::findClosedPort();
    for (int i = 0; i < 20; ++i)
    {
        auto result = std::make_shared<std::optional<Result>>();
        {
            AsyncHttpGet request (juce::URL ("http://127.0.0.1:" + juce::String (port) + "/"), recordInto (result));
        }
        quorveltest::pumpMessages (1);
    }
    SUCCEED();
}

// A thread whose work is done is not gone yet: it still runs the thread-exit code of the
// libraries it used (libcurl initialises OpenSSL, and OpenSSL's state for the thread, on the
// thread that uses it first). One still in there when the process exits meets OpenSSL's
// clean-up on the main thread, a crash at exit. So once a request that ended in time is
// destroyed, no thread of its own runs such code any more, whether it was refused at once or
// its connection had to be closed. The library here is SlowThreadTeardown, slow on purpose.
TEST (AsyncHttpGet, NoThreadOfItsOwnOutlivesARequestThatEndedInTime)
{
    const SlowThreadTeardown::Armed armed;

    const auto closed = juce::URL ("http://127.0.0.1:" + juce::String (LoopbackHttpServer::findClosedPort()) + "/");
    {
        AsyncHttpGet request (closed, {});
    }
    EXPECT_EQ (SlowThreadTeardown::threadsGiven.load(), 1);
    EXPECT_EQ (SlowThreadTeardown::threadsTornDown.load(), 1) << "refused";

    LoopbackHttpServer server ({ 200, "never sent", 0, true });
    {
        AsyncHttpGet request (server.urlFor(), {});
        ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return server.getRequestCount() == 1; }, 10000));
    }
    EXPECT_EQ (SlowThreadTeardown::threadsGiven.load(), 3); // the worker and the connection's closer
    EXPECT_EQ (SlowThreadTeardown::threadsTornDown.load(), 3) << "cancelled";
}

// A worker that has not ended when the destructor stops waiting is neither killed nor freed
// under its feet: it finishes on its own and releases the request's state itself. A zero wait
// forces that path (the hanging connection is cancelled, but the worker needs a moment).
TEST (AsyncHttpGet, AWorkerOutlivingItsOwnerFinishesAloneAndFreesItsState)
{
    LoopbackHttpServer server ({ 200, "never sent", 0, true });
    auto slot = std::make_shared<std::optional<Result>>();

    auto request = std::make_unique<AsyncHttpGet> (server.urlFor(), recordInto (slot),
                                                   AsyncHttpGet::defaultTimeoutMs, 0);
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return server.getRequestCount() == 1; }, 10000));
    ASSERT_GE (slot.use_count(), 2); // ours plus the callback's copy inside the request's state

    request.reset(); // returns at once; the worker is still winding down

    // Once the worker ends, the callback (and its reference to the slot) goes with the state.
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return slot.use_count() == 1; }, 10000));
    EXPECT_FALSE (slot->has_value());
}

// The body is capped: a longer one is a failed request, and reading stops just past the cap.
TEST (AsyncHttpGet, ABodyLongerThanTheCapIsAFailureAndStaysEmpty)
{
    struct Case { const char* name; std::size_t size; bool ok; };
    const Case cases[] = {
        { "exactly the cap",  AsyncHttpGet::maxBodyBytes,     true },
        { "one byte over",    AsyncHttpGet::maxBodyBytes + 1, false },
        { "twice the cap",    AsyncHttpGet::maxBodyBytes * 2, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoopbackHttpServer server ({ 200, juce::String::repeatedString ("x", (int) c.size) });
        auto result = std::make_shared<std::optional<Result>>();
        AsyncHttpGet request (server.urlFor(), recordInto (result));

        ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return result->has_value(); }, 20000));
        EXPECT_EQ ((*result)->ok, c.ok);
        EXPECT_EQ ((std::size_t) (*result)->body.length(), c.ok ? c.size : 0);
    }
}

TEST (AsyncHttpGet, AnEndlessBodyIsCutOffRatherThanReadOn)
{
    LoopbackHttpServer server ({ 200, juce::String::repeatedString ("[", 4096), 0, false, true });
    auto result = std::make_shared<std::optional<Result>>();
    AsyncHttpGet request (server.urlFor(), recordInto (result));

    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return result->has_value(); }, 20000));
    EXPECT_FALSE ((*result)->ok);
    EXPECT_TRUE ((*result)->body.isEmpty());
    EXPECT_TRUE (quorveltest::pumpMessagesUntil ([&] { return ! request.isRunning(); }, 10000));

    // The connection is closed: the server's writes stop after what the socket buffers took.
    juce::int64 sent = -1;
    EXPECT_TRUE (quorveltest::pumpMessagesUntil ([&]
    {
        const auto before = std::exchange (sent, server.getEndlessBytesSent());
        return before == sent;
    }, 10000));
    EXPECT_LT (sent, (juce::int64) (16 * AsyncHttpGet::maxBodyBytes));
}
