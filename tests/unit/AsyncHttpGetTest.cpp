#include "engine/AsyncHttpGet.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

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
} // namespace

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
    EXPECT_TRUE (quorveltest::pumpMessagesUntil ([&] { return ! request.isRunning(); }, 2000));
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
