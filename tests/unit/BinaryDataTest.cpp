/*
 * Tests the embedded resource table. It checks that the name list has seven entries in a fixed
 * order and that a lookup by each name returns data with the right size, followed by a zero byte.
 * It checks that null, empty and near-miss names return null and set the size to 0. It also checks
 * that the three factory presets hold exact CRLF JSON text.
 */
#include "BinaryData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// One expected resource: its lookup name and its exact byte size, or -1 where only a positive size
// is required because the contents are not pinned here.
struct NamedResource
{
    const char* name;
    int size; // -1: any non-zero size
};

// The seven resources, in the order of the name list.
const NamedResource expectedResources[] = {
    { "PedalBackground_png", -1 },
    { "PedalBackgroundOff_png", -1 },
    { "KnobIsolated_png", -1 },
    { "interface_calibration_table_json", -1 },
    { "classic_chorus_preset", 84 },
    { "deep_warble_preset", 76 },
    { "subtle_double_preset", 79 },
};
} // namespace

TEST (BinaryData, NameListHoldsTheSevenResourcesInOrder)
{
    ASSERT_EQ (BinaryData::namedResourceListSize, 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_STREQ (BinaryData::namedResourceList[i], expectedResources[i].name);
}

TEST (BinaryData, LookupByNameReturnsEachResourceWithItsSize)
{
    for (const auto& resource : expectedResources)
    {
        // Seeded with -7, so a lookup that never wrote the size fails both the exact-size and the
        // positive-size checks.
        int size = -7;
        const auto* data = BinaryData::getNamedResource (resource.name, size);
        ASSERT_NE (data, nullptr) << resource.name;
        if (resource.size >= 0)
            EXPECT_EQ (size, resource.size) << resource.name;
        else
            EXPECT_GT (size, 0) << resource.name;
        // Every resource is followed by a zero byte that its size does not count.
        EXPECT_EQ (data[size], 0) << resource.name;
    }
}

TEST (BinaryData, UnknownNamesYieldNothing)
{
    // Near misses of real names (a dot for an underscore, other letter cases) show that matching
    // is exact and case-sensitive.
    const char* unknownNames[] = { nullptr, "", "classic_chorus.preset", "Classic_Chorus_Preset",
                                   "CLASSIC_CHORUS_PRESET", "pedalbackground_png", "no_such_resource" };
    for (const auto* name : unknownNames)
    {
        // Seeded non-zero, so the check below proves that a failed lookup writes 0, even for a
        // null name.
        int size = 123;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr) << (name != nullptr ? name : "(null)");
        EXPECT_EQ (size, 0);
    }
}

TEST (BinaryData, FactoryPresetsAreFourCrLfLines)
{
    const struct
    {
        const char* resource;
        const char* text;
    } presets[] = {
        { "classic_chorus_preset", "{\r\n  \"name\": \"Classic Chorus\",\r\n  \"params\": { \"rate\": 0.34960, \"depth\": 0.614 }\r\n}\r\n" },
        { "subtle_double_preset", "{\r\n  \"name\": \"Subtle Double\",\r\n  \"params\": { \"rate\": 0.25, \"depth\": 0.33 }\r\n}\r\n" },
        { "deep_warble_preset", "{\r\n  \"name\": \"Deep Warble\",\r\n  \"params\": { \"rate\": 0.72, \"depth\": 1.0 }\r\n}\r\n" },
    };

    for (const auto& preset : presets)
    {
        int size = 0;
        const auto* data = BinaryData::getNamedResource (preset.resource, size);
        ASSERT_NE (data, nullptr);
        // Compares the sized byte range rather than a C string, so the length and the trailing
        // CRLF must match exactly.
        EXPECT_EQ (std::string (data, (size_t) size), std::string (preset.text)) << preset.resource;
    }
}
