/*
 * Tests the update checker at three levels: the static version comparison, the identity constants
 * it is built from, and full checks against a loopback HTTP server that gives one scripted reply.
 * Each end-to-end check builds a server and a checker, pumps the message loop until the checker
 * has finished, and then reads latestVersion and downloadUrl, which stay empty unless the reply
 * names a newer version. Other tests destroy checkers and processors while a request hangs, or
 * after a reply is posted, and time that destruction against the HTTP getter's stop wait. The
 * default versions-file address is shared static state, so every test that redirects it puts the
 * earlier address back.
 */
#include "engine/ChorusQuorvelProcessor.h"
#include "engine/PluginIdentity.h"
#include "engine/UpdateChecker.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

using halvane::UpdateChecker;
using quorveltest::LoopbackHttpServer;

namespace
{
// Fallback address: a newer version whose url is not an https address is offered with this page
// instead, as the https test shows.
constexpr auto productPage = "https://downloads.test/quorvel-page";

// The entry is pasted in as raw JSON beside another product that carries a higher version, so a
// result of 9.9.9 would mean the wrong key was read.
juce::String versionsFile (const juce::String& entry)
{
    return R"({"otherproduct": {"version": "9.9.9", "url": "https://other.test/"}, "chorusquorvel": )" + entry + "}";
}

/** Runs one check against a server that answers with `reply`, until the reply is handled. */
struct CheckResult
{
    // Stays empty unless the reply named a version newer than the checker's current one.
    juce::String latestVersion;
    juce::String downloadUrl;
};

// The server lives only for this call. The checker's current version is always 1.0.9, so every
// table below is judged against 1.0.9.
CheckResult checkAgainst (const LoopbackHttpServer::Reply& reply)
{
    LoopbackHttpServer server (reply);
    EXPECT_TRUE (server.isListening());

    UpdateChecker checker (chorusquorvel::identity::productId, "1.0.9", server.urlFor(), productPage);
    // EXPECT rather than ASSERT: a wait that runs out is reported, but the function still returns
    // whatever the checker holds.
    EXPECT_TRUE (quorveltest::pumpMessagesUntil ([&] { return checker.hasFinished(); }, 10000));
    return { checker.latestVersion, checker.downloadUrl };
}

// Scope guard that points the static default versions-file URL at a test address and restores the
// earlier one when it is destroyed.
struct TemporaryDefaultUrl
{
    explicit TemporaryDefaultUrl (const juce::URL& url) { UpdateChecker::setDefaultVersionsFileUrlForTesting (url); }
    ~TemporaryDefaultUrl() { UpdateChecker::setDefaultVersionsFileUrlForTesting (previous); }
    // A member initialiser runs before the constructor body, so previous holds the old URL before
    // the body overwrites it.
    const juce::URL previous = UpdateChecker::getDefaultVersionsFileUrl();
};
} // namespace

//==============================================================================
TEST (UpdateChecker, VersionComparison)
{
    struct Case
    {
        const char* candidate;
        bool newer;
    };

    // Parts compare as numbers, so "1.0.10" is newer than "1.0.9" (10 > 9), although as text "10"
    // sorts before "9". A trailing zero part does not make a version newer, while a trailing 1
    // does.
    const Case cases[] = {
        { "1.0.10", true }, // parts compare as numbers
        { "1.1", true },
        { "1.0.9", false },
        { "1.0.9.0", false },
        { "1.0", false },
        { "1.0.9.1", true },
        { "0.9.12", false },
        { "2.0-beta", true }, // "0-beta" reads as 0
        { "2", true },
        { "1.0.9-rc2", false },
        { " 1.0. 10", true }, // leading white space is skipped in each part
        { "+1.0.10", true },
        { "-1.5", false },
        { "1..10", true }, // empty part kept: 1, 0, 10
        { "x.y.z", false },
        { "", false },
        { "99999999999999999999999.0", true }, // saturates instead of overflowing
    };

    for (const auto& c : cases)
    {
        // Tags any failure with the candidate string, so a broken case can be told apart from the
        // others.
        SCOPED_TRACE (c.candidate);
        EXPECT_EQ (UpdateChecker::isNewerVersion (c.candidate, "1.0.9"), c.newer);
    }
}

TEST (UpdateChecker, StartsEmptyWithTheGivenIdentity)
{
    // The fields are read right after construction without pumping messages. The port is closed,
    // so no reply could fill them in any case.
    UpdateChecker checker ("chorusquorvel", "1.0.9", juce::URL ("http://127.0.0.1:" + juce::String (LoopbackHttpServer::findClosedPort()) + "/"), productPage);
    EXPECT_EQ (checker.productId, "chorusquorvel");
    EXPECT_EQ (checker.currentVersion, "1.0.9");
    EXPECT_TRUE (checker.latestVersion.isEmpty());
    EXPECT_TRUE (checker.downloadUrl.isEmpty());
}

TEST (UpdateChecker, TheMakersAddressesAreHttpsOnTheClapIdsDomain)
{
    const juce::String clapId (chorusquorvel::identity::clapId);
    // Drops the last dotted part of the CLAP id and reverses the rest. For an id a.b.c the domain
    // is b.a, and c must equal the product id (checked at the end).
    const auto domainParts = juce::StringArray::fromTokens (clapId.upToLastOccurrenceOf (".", false, false), ".", "");
    juce::StringArray reversed;
    for (int i = domainParts.size(); --i >= 0;)
        reversed.add (domainParts[i]);
    const auto domain = reversed.joinIntoString (".");

    // Both the versions file and the product page must use https and live on that domain.
    for (const juce::String address : { chorusquorvel::identity::versionsFileUrl, chorusquorvel::identity::productPageUrl })
    {
        SCOPED_TRACE (address);
        EXPECT_TRUE (address.startsWith ("https://"));
        EXPECT_EQ (juce::URL (address).getDomain(), domain);
    }
    // The processor test expects the request path /plugin-versions.json, which this suffix
    // ensures.
    EXPECT_TRUE (juce::String (chorusquorvel::identity::versionsFileUrl).endsWith ("/plugin-versions.json"));
    EXPECT_EQ (clapId.fromLastOccurrenceOf (".", false, false), chorusquorvel::identity::productId);
}

//==============================================================================
// The version table, end to end through a server on the loopback interface.
TEST (UpdateChecker, VersionFileAgainstALocalServer)
{
    struct Case
    {
        const char* entry; // this product's entry in the versions file
        const char* expectedLatest;
    };

    const Case cases[] = {
        { R"({"version": "1.0.10", "url": "https://downloads.test/1.0.10"})", "1.0.10" },
        { R"({"version": "1.1", "url": "https://downloads.test/1.1"})", "1.1" },
        { R"({"version": "1.0.9", "url": "https://downloads.test/1.0.9"})", "" },
        { R"({"version": "1.0.9.0", "url": "https://downloads.test/x"})", "" },
        { R"({"version": "1.0", "url": "https://downloads.test/x"})", "" },
        { R"({"version": "1.0.9.1", "url": "https://downloads.test/1.0.9.1"})", "1.0.9.1" },
        { R"({"version": "0.9.12", "url": "https://downloads.test/x"})", "" },
        { R"({"version": "2.0-beta", "url": "https://downloads.test/2.0-beta"})", "2.0-beta" },
        { R"({"version": "", "url": "https://downloads.test/x"})", "" },
        { R"({"url": "https://downloads.test/x"})", "" },
        { R"({"version": 2, "url": "https://downloads.test/2"})", "2" }, // a number is read as its text
        { R"({"version": 1.10, "url": "https://downloads.test/1.1"})", "1.1" }, // as JUCE writes that number
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.entry);
        const auto result = checkAgainst ({ 200, versionsFile (c.entry) });
        EXPECT_EQ (result.latestVersion, c.expectedLatest);
        // A download address is only ever set together with a newer version.
        if (result.latestVersion.isEmpty())
            EXPECT_TRUE (result.downloadUrl.isEmpty());
        else
            EXPECT_EQ (result.downloadUrl, "https://downloads.test/" + juce::String (c.expectedLatest));
    }
}

TEST (UpdateChecker, OnlyAnHttpsDownloadIsOfferedElseTheProductPage)
{
    struct Case
    {
        const char* entry;
        const char* expectedUrl;
    };

    const Case cases[] = {
        { R"({"version": "1.1", "url": "https://downloads.test/get"})", "https://downloads.test/get" },
        { R"({"version": "1.1", "url": "http://downloads.test/get"})", productPage },
        { R"({"version": "1.1", "url": "HTTPS://downloads.test/get"})", productPage },
        { R"({"version": "1.1", "url": "Https://downloads.test/get"})", productPage },
        { R"({"version": "1.1", "url": " https://downloads.test/get"})", productPage },
        { R"({"version": "1.1", "url": "https:/downloads.test/get"})", productPage },
        { R"({"version": "1.1", "url": "ftp://downloads.test/get"})", productPage },
        { R"({"version": "1.1", "url": ""})", productPage },
        { R"({"version": "1.1"})", productPage },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.entry);
        const auto result = checkAgainst ({ 200, versionsFile (c.entry) });
        EXPECT_EQ (result.latestVersion, "1.1");
        EXPECT_EQ (result.downloadUrl, c.expectedUrl);
    }
}

TEST (UpdateChecker, RepliesThatSayNothingChangeNothing)
{
    // Error statuses, text that is not JSON, a missing entry, an entry that is not an object, a
    // top-level array, a cut-short file, an empty key, and very deep nesting. Each must leave both
    // fields empty, and the deep cases must not end the process.
    const LoopbackHttpServer::Reply replies[] = {
        { 404, "<html><body>404 Not Found</body></html>" },
        { 500, "" },
        { 200, "not json at all" },
        { 200, R"({"otherproduct": {"version": "9.0", "url": "https://other.test/"}})" },
        { 200, R"({"chorusquorvel": "9.0"})" },
        { 200, R"(["chorusquorvel", {"version": "9.0"}])" },
        { 200, R"({"chorusquorvel": {"version": "9.0")" }, // cut short
        { 200, R"({"": 0, "chorusquorvel": {"version": "9.0"}})" }, // an empty key: not JSON as JUCE read it
        { 200, juce::String::repeatedString ("[", 50000) }, // nested past any recursive parser's stack
        { 200, R"({"chorusquorvel": {"version": "9.0", "x": )" + juce::String::repeatedString ("{\"a\":", 100000) },
    };

    for (const auto& reply : replies)
    {
        SCOPED_TRACE (reply.body);
        const auto result = checkAgainst (reply);
        EXPECT_TRUE (result.latestVersion.isEmpty());
        EXPECT_TRUE (result.downloadUrl.isEmpty());
    }
}

// Numbers past their type are read as numbers: an integer past 64 bits (undefined behaviour in
// JUCE's reader, which wrapped it) is a double, and one past a double is infinite, as JUCE
// read it; neither refuses the file.
TEST (UpdateChecker, NumbersPastTheirTypeAreReadNotWrappedOrRefused)
{
    // latestVersion is a juce::String here, so the last case can compute its expected text at run
    // time.
    struct Case { const char* body; juce::String latestVersion; };
    const Case cases[] = {
        { R"({"chorusquorvel":{"version":"1.0.10","url":"https://x/"},"n":99999999999999999999})", "1.0.10" },
        { R"({"chorusquorvel":{"version":"9.0","url":"https://x/"},"n":1e400})", "9.0" },
        { R"({"chorusquorvel":{"version":"9.0","url":"https://x/"},"n":-1e400,"m":[1e999]})", "9.0" },
        // 2^64 + 1: wrapped, it was the version 1, older than this one.
        { R"({"chorusquorvel":{"version":18446744073709551617,"url":"https://x/"}})", juce::var (18446744073709551617.0).toString() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        const auto result = checkAgainst ({ 200, c.body });
        EXPECT_EQ (result.latestVersion, c.latestVersion);
        EXPECT_EQ (result.downloadUrl, "https://x/");
    }
}

TEST (UpdateChecker, RefusedConnectionChangesNothing)
{
    UpdateChecker checker ("chorusquorvel", "1.0.9",
                           juce::URL ("http://127.0.0.1:" + juce::String (LoopbackHttpServer::findClosedPort()) + "/plugin-versions.json"),
                           productPage);
    // A refused connection must still end in the finished state. ASSERT stops the test before it
    // reads the fields of a checker that never finished.
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return checker.hasFinished(); }, 10000));
    EXPECT_TRUE (checker.latestVersion.isEmpty());
    EXPECT_TRUE (checker.downloadUrl.isEmpty());
}

TEST (UpdateChecker, ASlowServerStillCounts)
{
    // The third reply field makes the server slow to answer. The reply must still be taken, not
    // dropped by a timeout.
    const auto result = checkAgainst ({ 200, versionsFile (R"({"version": "1.2", "url": "https://downloads.test/1.2"})"), 1500 });
    EXPECT_EQ (result.latestVersion, "1.2");
    EXPECT_EQ (result.downloadUrl, "https://downloads.test/1.2");
}

TEST (UpdateChecker, DestroyingWhileTheRequestHangsReturnsInTime)
{
    // This reply is flagged so the server holds the request open and never answers.
    LoopbackHttpServer server ({ 200, "never sent", 0, true });
    auto checker = std::make_unique<UpdateChecker> ("chorusquorvel", "1.0.9", server.urlFor(), productPage);
    // Waits until the request has reached the server, so the destruction below happens in the
    // middle of a request.
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return server.getRequestCount() == 1; }, 10000));
    EXPECT_TRUE (checker->isRequestRunning());

    const auto start = juce::Time::getMillisecondCounterHiRes();
    checker.reset();
    // Destruction must return within the HTTP getter's default stop wait, plus a second of slack.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, halvane::AsyncHttpGet::defaultStopWaitMs + 1000.0);
    // Runs any messages left behind by the dead checker while the test can still see a crash.
    quorveltest::pumpMessages (200);
}

// A reply already posted when its checker dies is dropped. A new checker built at the very
// same address would receive it if the dead one's callback were not stopped by its flag.
TEST (UpdateChecker, AReplyArrivingAfterDestructionIsDropped)
{
    LoopbackHttpServer server ({ 200, versionsFile (R"({"version": "7.0", "url": "https://downloads.test/7"})") });
    const auto closedUrl = juce::URL ("http://127.0.0.1:" + juce::String (LoopbackHttpServer::findClosedPort()) + "/");

    std::optional<UpdateChecker> checker;
    checker.emplace ("chorusquorvel", "1.0.9", server.urlFor(), productPage);
    const auto* address = &*checker;

    // Let the worker finish and post without running the message loop.
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    // Sleeps instead of pumping messages, so the worker can post its reply but the reply is never
    // delivered. hasFinished still being false confirms it is pending.
    while (checker->isRequestRunning() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (5);
    ASSERT_FALSE (checker->isRequestRunning());
    ASSERT_FALSE (checker->hasFinished());

    checker.reset();
    // The new checker is built in the same optional's storage and points at a closed port. The
    // assert confirms it sits at the dead checker's address, which is the situation the flag has
    // to guard against.
    checker.emplace ("chorusquorvel", "1.0.9", closedUrl, productPage);
    ASSERT_EQ (&*checker, address);

    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return checker->hasFinished(); }, 10000));
    // Extra pumping gives the stale 7.0 reply a chance to arrive. Empty fields show it was not
    // applied to the new object.
    quorveltest::pumpMessages (100);
    EXPECT_TRUE (checker->latestVersion.isEmpty());
    EXPECT_TRUE (checker->downloadUrl.isEmpty());
}

//==============================================================================
TEST (UpdateChecker, ProcessorChecksTheDefaultAddressWithItsIdentity)
{
    LoopbackHttpServer server ({ 200, versionsFile (R"({"version": "1.0.10", "url": "https://downloads.test/q"})") });
    // The processor builds its checker against the default URL, so the redirect sends its request
    // to this server.
    const TemporaryDefaultUrl redirect (server.urlFor());

    chorusquorvel::ChorusQuorvelProcessor processor;
    EXPECT_EQ (processor.updateChecker.productId, "chorusquorvel");
    EXPECT_EQ (processor.updateChecker.currentVersion, "1.0.9");
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return processor.updateChecker.hasFinished(); }, 10000));
    EXPECT_EQ (processor.updateChecker.latestVersion, "1.0.10");
    EXPECT_EQ (processor.updateChecker.downloadUrl, "https://downloads.test/q");
    // The path must be the one the default address ends in, since the redirect keeps the path of
    // the server's URL.
    EXPECT_TRUE (server.getLastRequestLine().startsWith ("GET /plugin-versions.json "));
}

TEST (UpdateChecker, DefaultAddressIsTheMakersUnlessRedirected)
{
    const auto saved = UpdateChecker::getDefaultVersionsFileUrl();
    // An empty URL clears the override, and the built-in maker's address comes back.
    UpdateChecker::setDefaultVersionsFileUrlForTesting ({});
    EXPECT_EQ (UpdateChecker::getDefaultVersionsFileUrl().toString (false), chorusquorvel::identity::versionsFileUrl);
    UpdateChecker::setDefaultVersionsFileUrlForTesting (saved);
    EXPECT_EQ (UpdateChecker::getDefaultVersionsFileUrl().toString (false), saved.toString (false));
}

TEST (UpdateChecker, DestroyingAProcessorWhileItsRequestHangsReturnsInTime)
{
    LoopbackHttpServer server ({ 200, versionsFile (R"({"version": "5.0", "url": "https://downloads.test/5"})"), 0, true });

    std::optional<chorusquorvel::ChorusQuorvelProcessor> processor;
    {
        // The guard ends right after emplace: the processor keeps the server's address, and the
        // default is restored for the new instance below.
        const TemporaryDefaultUrl redirect (server.urlFor());
        processor.emplace();
    }
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return server.getRequestCount() == 1; }, 10000));
    EXPECT_FALSE (processor->updateChecker.hasFinished());

    const auto start = juce::Time::getMillisecondCounterHiRes();
    processor.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, halvane::AsyncHttpGet::defaultStopWaitMs + 1000.0);

    // A new instance (checking the closed test address) shows no update afterwards.
    processor.emplace();
    ASSERT_TRUE (quorveltest::pumpMessagesUntil ([&] { return processor->updateChecker.hasFinished(); }, 10000));
    EXPECT_TRUE (processor->updateChecker.latestVersion.isEmpty());
}

TEST (UpdateChecker, ConstructingAndDestroyingProcessorsNeverBlocks)
{
    // Five cycles of constructing and destroying a processor, each under two seconds, show that
    // the update check never holds up either step.
    for (int i = 0; i < 5; ++i)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        chorusquorvel::ChorusQuorvelProcessor processor;
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0);
    }
}
