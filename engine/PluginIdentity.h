#pragma once

// What a host sees of the plug-in before any instance exists. Both formats publish these
// values; the VST3 class records take the same ones from the build (CMakeLists.txt).
namespace chorusquorvel::identity
{
inline constexpr const char* productName = "Quorvel";
inline constexpr const char* vendor = "Halvane Studio LLC";
inline constexpr const char* version = "1.0.9";

// The word under which the maker's versions file lists this product. The CLAP id is the
// maker's web domain reversed, followed by the same word.
inline constexpr const char* productId = "chorusquorvel";
inline constexpr const char* clapId = "com.halvanestudio.chorusquorvel";

// The maker's own addresses, on the domain the CLAP id names.
inline constexpr const char* versionsFileUrl = "https://halvanestudio.com/plugin-versions.json";
inline constexpr const char* productPageUrl = "https://halvanestudio.com/quorvel";
} // namespace chorusquorvel::identity
