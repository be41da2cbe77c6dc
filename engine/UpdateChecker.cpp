#include "engine/UpdateChecker.h"

#include "engine/JsonText.h"
#include "engine/PluginIdentity.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace halvane
{
namespace
{
std::mutex defaultUrlLock;
juce::String defaultUrlOverride; // guarded by defaultUrlLock; empty: the maker's address

/** Splits at every "." and keeps empty parts, so "1..2" has three parts. */
std::vector<juce::String> splitVersion (const juce::String& version)
{
    std::vector<juce::String> parts;
    int start = 0;
    for (;;)
    {
        const auto dot = version.indexOfChar (start, '.');
        if (dot < 0)
        {
            parts.push_back (version.substring (start));
            return parts;
        }
        parts.push_back (version.substring (start, dot));
        start = dot + 1;
    }
}

/** Leading white space and a sign allowed, reading stops at the first non-digit, no digits
    give 0: the C library's decimal conversion (saturating instead of overflowing). */
long long partValue (const std::vector<juce::String>& parts, size_t index)
{
    if (index >= parts.size())
        return 0;
    return std::strtoll (parts[index].toRawUTF8(), nullptr, 10);
}
} // namespace

UpdateChecker::UpdateChecker (juce::String id, juce::String version)
    : UpdateChecker (std::move (id), std::move (version), getDefaultVersionsFileUrl(),
                     chorusquorvel::identity::productPageUrl)
{
}

UpdateChecker::UpdateChecker (juce::String id, juce::String version, juce::URL versionsFileUrl,
                              juce::String pageUrl)
    : productId (std::move (id)),
      currentVersion (std::move (version)),
      productPageUrl (std::move (pageUrl))
{
    request = std::make_unique<AsyncHttpGet> (std::move (versionsFileUrl),
                                              [this, stillAlive = alive] (bool ok, juce::String body)
                                              {
                                                  // Delivered on the message thread, where this
                                                  // object also dies: the flag cannot change
                                                  // under us.
                                                  if (*stillAlive)
                                                      onVersionsReceived (ok, body);
                                              });
}

UpdateChecker::~UpdateChecker()
{
    *alive = false;
    request.reset();
}

void UpdateChecker::onVersionsReceived (bool ok, const juce::String& body)
{
    finished = true;

    if (! ok || productId.isEmpty())
        return;

    // The body comes from the network: read by a parser that neither recurses nor overflows.
    nlohmann::json versions;
    if (! parseJsonText (body, versions))
        return;

    const auto entry = versions.is_object() ? versions.find (productId.toStdString()) : versions.end();
    if (entry == versions.end())
        return;

    const auto version = memberAsVar (*entry, "version").toString();
    const auto url = memberAsVar (*entry, "url").toString();

    if (version.isEmpty() || ! isNewerVersion (version, currentVersion))
        return;

    latestVersion = version;
    // Only ever offer an encrypted download; anything else sends the user to the product page.
    downloadUrl = url.startsWith ("https://") ? url : productPageUrl;
}

bool UpdateChecker::isNewerVersion (const juce::String& candidate, const juce::String& current)
{
    const auto candidateParts = splitVersion (candidate);
    const auto currentParts = splitVersion (current);
    const auto count = std::max (candidateParts.size(), currentParts.size());

    for (size_t i = 0; i < count; ++i)
    {
        const auto r = partValue (candidateParts, i);
        const auto c = partValue (currentParts, i);
        if (r != c)
            return r > c;
    }
    return false;
}

void UpdateChecker::setDefaultVersionsFileUrlForTesting (const juce::URL& url)
{
    const std::lock_guard<std::mutex> lock (defaultUrlLock);
    defaultUrlOverride = url.toString (true);
}

juce::URL UpdateChecker::getDefaultVersionsFileUrl()
{
    const std::lock_guard<std::mutex> lock (defaultUrlLock);
    return juce::URL (defaultUrlOverride.isEmpty() ? juce::String (chorusquorvel::identity::versionsFileUrl)
                                                   : defaultUrlOverride);
}

} // namespace halvane
