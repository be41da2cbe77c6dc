// The manual's About section sends the user to the notices file installed with the plug-in:
// it must be inside the built bundle and credit every library the plug-in is built with.

#include "editor/ManualPanel.h"
#include "tools/PluginHost.h"

#include <gtest/gtest.h>

TEST (BundleNotices, Vst3BundleCarriesTheNoticesFileTheManualNames)
{
    const auto bundle = quorveltools::vst3BundleOf (juce::File (QUORVEL_VST3_BINARY));
    const auto notices = bundle.getChildFile ("Contents")
                             .getChildFile ("Resources")
                             .getChildFile (chorusquorvel::ManualPanel::noticesFileName);
    ASSERT_TRUE (notices.existsAsFile()) << notices.getFullPathName();

    const auto text = notices.loadFileAsString();
    for (const char* needle : { "2026 Halvane Studio LLC", "support@halvanestudio.com",
                                "JUCE 7.0.5", "GNU General Public License, version 3", "VST3 SDK",
                                "nlohmann/json", "Copyright (c) 2013-2022 Niels Lohmann", "Permission is hereby granted",
                                "Eigen", "Mozilla Public License, version 2.0", "https://mozilla.org/MPL/2.0/",
                                "CLAP", "Neural Amp Modeler", "Steven Atkinson" })
        EXPECT_TRUE (text.contains (needle)) << needle;
}
