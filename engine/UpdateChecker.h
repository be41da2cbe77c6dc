#pragma once

#include "engine/AsyncHttpGet.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace halvane
{

/** Asks the maker's versions file, once, whether a newer version of a product exists.

    The versions file is a JSON object mapping product ids to { "version", "url" }. The
    constructor starts the request at once on a worker thread (AsyncHttpGet) and returns; the
    reply is handled on the message thread. When it names a version newer than ours,
    latestVersion and downloadUrl are filled in; otherwise, and on any failure, nothing
    changes and nothing is shown. An update is known exactly when latestVersion is not empty.

    Fields are read and written on the message thread only.

    Destruction drops a reply still in flight and cancels a running request; it may block for
    up to AsyncHttpGet::defaultStopWaitMs while the worker ends.
*/
class UpdateChecker
{
public:
    /** Checks the maker's own versions file (or the address set by
        setDefaultVersionsFileUrlForTesting). */
    UpdateChecker (juce::String productId, juce::String currentVersion);

    /** Checks another address; an offered download that is not an HTTPS address is replaced
        by `productPageUrl`. */
    UpdateChecker (juce::String productId, juce::String currentVersion, juce::URL versionsFileUrl,
                   juce::String productPageUrl);

    ~UpdateChecker();

    const juce::String productId;
    const juce::String currentVersion;
    juce::String latestVersion; // empty until a newer version is known, then as the file gives it
    juce::String downloadUrl;   // where to get latestVersion; always an HTTPS address

    /** True once the reply has been handled, whatever it said (message thread). */
    bool hasFinished() const noexcept { return finished; }

    /** True while the worker is still connecting, reading or posting. */
    bool isRequestRunning() const noexcept { return request != nullptr && request->isRunning(); }

    /** Whether `candidate` is a newer dotted version than `current`: parts compare as decimal
        numbers from the left ("1.0.10" > "1.0.9"), a part's value is its leading digits as the
        C library reads them ("0-beta" is 0), a missing part counts as 0. */
    static bool isNewerVersion (const juce::String& candidate, const juce::String& current);

    /** Process-wide: the address that checkers built with the two-argument constructor fetch.
        A test program points this at the loopback interface so that the processors it builds
        never leave the machine. An empty URL restores the maker's address. */
    static void setDefaultVersionsFileUrlForTesting (const juce::URL& url);
    static juce::URL getDefaultVersionsFileUrl();

private:
    void onVersionsReceived (bool ok, const juce::String& body);

    const juce::String productPageUrl;
    bool finished = false;

    // Shared with the completion callback, which may be delivered after this object is gone.
    const std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::unique_ptr<AsyncHttpGet> request;

    JUCE_DECLARE_NON_COPYABLE (UpdateChecker)
};

} // namespace halvane
