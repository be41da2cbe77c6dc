#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace nam
{

/** Everything a model file holds, already parsed: what kind of network it is, how it
    is configured, what its author wrote about it, and its weights in stream order.
    The loader fills one of these; createModelFromRecord turns it into a running model. */
struct ModelRecord
{
    std::string version;
    std::string architecture;
    nlohmann::json config;
    nlohmann::json metadata;
    std::vector<float> weights;
    double expectedSampleRate = -1.0; // -1 when the file names no rate
};

} // namespace nam
