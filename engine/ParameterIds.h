#pragma once

// The ids by which the processor, the editor and the presets address parameters.
namespace chorusquorvel::ParameterIds
{
inline constexpr const char* rate = "rate";
inline constexpr const char* depth = "depth";
inline constexpr const char* footswitch = "footswitch";
inline constexpr const char* bypass = "bypass";
inline constexpr const char* bufferedBypass = "bufferedBypass";
inline constexpr const char* calibrationSource = "calibrationSource";
inline constexpr const char* calibrationLevel = "calibrationLevel";
} // namespace chorusquorvel::ParameterIds
