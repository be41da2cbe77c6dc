// The one main() of every test executable. Each process gets a home folder of its own, so
// the per-user files the plug-in reads and writes (calibration, presets, logs) never touch
// the real user's, and JUCE is initialised once with this thread as the message thread.

#include "engine/UpdateChecker.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    const auto home = quorveltest::makeFreshHomeFolder();
    quorveltest::tolerateXErrors(); // editors open real windows: the first-run prompt, menus, message boxes

    // Plug-ins loaded by the host tests carry their own copy of the update check, which asks
    // the maker's HTTPS address. libcurl sends such requests through the proxy these variables
    // name, a closed port on the loopback interface: refused at once, without even a name
    // lookup, while loopback addresses stay direct for the tests' own little servers.
    ::setenv ("https_proxy", "http://127.0.0.1:1", 1);
    ::setenv ("http_proxy", "http://127.0.0.1:1", 1);
    ::setenv ("all_proxy", "http://127.0.0.1:1", 1);
    ::setenv ("no_proxy", "127.0.0.1,localhost", 1);

    testing::InitGoogleTest (&argc, argv);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;

        // Every processor starts an update check. In tests it goes to a closed port on the
        // loopback interface: refused at once, and no test ever reaches beyond the machine.
        halvane::UpdateChecker::setDefaultVersionsFileUrlForTesting (
            juce::URL ("http://127.0.0.1:1/plugin-versions.json"));
        result = RUN_ALL_TESTS();
    }

    quorveltest::removeFolder (home);
    return result;
}
