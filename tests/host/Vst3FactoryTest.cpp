// The VST3 module's exported factory, read through its C entry as a host's scanner does.

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

// The SDK headers are wrapped so that these GCC-like warnings inside them do not break the build;
// they supply the factory interfaces, class-info structs and result codes used below.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wunused-parameter")
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/base/ipluginbase.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cstring>
#include <string>

using namespace Steinberg;

namespace
{
using GetFactory = IPluginFactory* (PLUGIN_API*) ();

// Opens the built VST3 binary when constructed and keeps it loaded while the Module lives. Each
// test releases every factory before its Module goes out of scope and the library closes.
struct Module
{
    Module() { EXPECT_TRUE (library.open (QUORVEL_VST3_BINARY)); }
    // Null when the library failed to open or does not export the symbol, since the lookup then
    // finds nothing.
    GetFactory entry() { return reinterpret_cast<GetFactory> (library.getFunction ("GetPluginFactory")); }
    juce::DynamicLibrary library;
};

// The four words of a class id as the SDK lays them out: COM-compatible on Windows (first
// word little-endian, the halves of the second swapped), plain big-endian elsewhere.
std::string idBytes (uint32 a, uint32 b, uint32 c, uint32 d)
{
#if JUCE_WINDOWS
    // For example, a = 0x11223344 becomes 44 33 22 11, and b = 0x55667788 becomes 66 55 88 77; c
    // and d keep big-endian order.
    const unsigned char bytes[16] = {
        (unsigned char) a, (unsigned char) (a >> 8), (unsigned char) (a >> 16), (unsigned char) (a >> 24),
        (unsigned char) (b >> 16), (unsigned char) (b >> 24), (unsigned char) b, (unsigned char) (b >> 8),
        (unsigned char) (c >> 24), (unsigned char) (c >> 16), (unsigned char) (c >> 8), (unsigned char) c,
        (unsigned char) (d >> 24), (unsigned char) (d >> 16), (unsigned char) (d >> 8), (unsigned char) d,
    };
#else
    // Most significant byte first: k = 0 shifts by 24, so 0x11223344 becomes 11 22 33 44.
    unsigned char bytes[16];
    const uint32 words[] = { a, b, c, d };
    for (int w = 0; w < 4; ++w)
        for (int k = 0; k < 4; ++k)
            bytes[4 * w + k] = (unsigned char) (words[w] >> (24 - 8 * k));
#endif
    // The length is passed explicitly because the id bytes may contain zeros, where a C-string
    // constructor would stop.
    return std::string (reinterpret_cast<const char*> (bytes), 16);
}

// The first character goes in the high byte, so "ABCD" packs to 0x41424344. The cast to unsigned
// char stops bytes above 0x7F from sign-extending into the higher bits.
constexpr uint32 fourCC (const char* code)
{
    return ((uint32) (unsigned char) code[0] << 24) | ((uint32) (unsigned char) code[1] << 16)
           | ((uint32) (unsigned char) code[2] << 8) | (uint32) (unsigned char) code[3];
}
} // namespace

TEST (Vst3Factory, ListsTheComponentAndTheControllerWithTheirIdentity)
{
    Module module;
    auto entry = module.entry();
    ASSERT_NE (entry, nullptr);

    auto* factory = entry();
    ASSERT_NE (factory, nullptr);

    PFactoryInfo info {};
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Halvane Studio LLC");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);

    // Index 0 must be the component and index 1 the controller, matching the table below.
    ASSERT_EQ (factory->countClasses(), 2);

    void* queried = nullptr;
    // The second interface holds its own reference, released at the end, before the factory's last
    // reference is.
    ASSERT_EQ (factory->queryInterface (IPluginFactory2::iid, &queried), kResultOk);
    auto* factory2 = static_cast<IPluginFactory2*> (queried);

    const struct
    {
        const char* category;
        std::string id;
    } classes[] = {
        { "Audio Module Class", idBytes (0xABCDEF01, 0x9182FAEB, fourCC ("Hlvn"), fourCC ("Cqrv")) },
        { "Component Controller Class", idBytes (0xABCDEF01, 0x1234ABCD, fourCC ("Hlvn"), fourCC ("Cqrv")) },
    };

    for (int i = 0; i < 2; ++i)
    {
        PClassInfo2 classInfo {};
        ASSERT_EQ (factory2->getClassInfo2 (i, &classInfo), kResultOk);
        EXPECT_STREQ (classInfo.category, classes[i].category);
        EXPECT_STREQ (classInfo.name, "Quorvel");
        EXPECT_STREQ (classInfo.subCategories, "Fx|Modulation");
        EXPECT_STREQ (classInfo.vendor, "Halvane Studio LLC");
        EXPECT_STREQ (classInfo.version, "1.0.9");
        EXPECT_EQ (classInfo.cardinality, PClassInfo::kManyInstances);
        EXPECT_EQ (classInfo.classFlags, 0u);
        // JUCE 7.0.5 ships the 3.7.2 SDK, which names itself in this field.
        EXPECT_STREQ (classInfo.sdkVersion, "VST 3.7.2");
        // Compared as raw bytes in this platform's layout, so the check also covers the byte
        // order.
        EXPECT_EQ (std::string (classInfo.cid, 16), classes[i].id) << i;
    }

    // Each call of the entry hands out a new factory holding one reference.
    auto* second = entry();
    ASSERT_NE (second, nullptr);
    // A distinct object whose only reference is released here, leaving its count at zero.
    EXPECT_NE (second, factory);
    EXPECT_EQ (second->release(), 0u);

    factory2->release();
    EXPECT_EQ (factory->release(), 0u);
}

TEST (Vst3Factory, UnknownClassIdsCreateNothing)
{
    Module module;
    auto* factory = module.entry()();
    ASSERT_NE (factory, nullptr);

    const std::string unknown = idBytes (1, 2, 3, 4);
    // Preset to a non-null value so the check below shows that createInstance cleared it.
    void* object = reinterpret_cast<void*> (0x1);
    EXPECT_NE (factory->createInstance (unknown.data(), FUnknown::iid, &object), kResultOk);
    EXPECT_EQ (object, nullptr);
    factory->release();
}
