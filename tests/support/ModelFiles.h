#pragma once

// The shipped model descriptions and weights as written, and plain records made from them.
// The tests read the copies compiled into the program (what ships) when the build embeds
// them; a build without them (compiling a test on its own) reads resources/models next to
// this file instead.

#include "nam/ModelRecord.h"

#if QUORVEL_HAS_MODEL_DATA
 #include "ModelData.h"
#endif

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorveltest
{

inline std::string modelsFolder()
{
#ifdef QUORVEL_SOURCE_DIR
    return std::string (QUORVEL_SOURCE_DIR) + "/resources/models/";
#else
    const std::string here = __FILE__; // .../tests/support/ModelFiles.h
    const auto slash = here.find_last_of ("/\\");
    return here.substr (0, slash + 1) + "../../resources/models/";
#endif
}

/** The bytes of resources/models/<name>.<extension> in the source tree. */
inline std::string readSourceModelFile (const std::string& name, const std::string& extension)
{
    std::ifstream file (modelsFolder() + name + "." + extension, std::ios::binary);
    return std::string ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
}

/** The compiled-in copy of the same file, or nothing when the build embeds no models. */
inline std::string readEmbeddedModelFile (const std::string& name, const std::string& extension)
{
#if QUORVEL_HAS_MODEL_DATA
    int size = 0;
    if (const char* data = ModelData::getNamedResource ((name + "_" + extension).c_str(), size))
        return std::string (data, (std::size_t) size);
#endif
    (void) name;
    (void) extension;
    return {};
}

inline std::string readModelFile (const std::string& name, const std::string& extension)
{
    const auto embedded = readEmbeddedModelFile (name, extension);
    return embedded.empty() ? readSourceModelFile (name, extension) : embedded;
}

inline std::string readModelDescription (const std::string& name) { return readModelFile (name, "json"); }

inline std::vector<float> readModelWeights (const std::string& name)
{
    const auto bytes = readModelFile (name, "weights");
    std::vector<float> weights (bytes.size() / sizeof (float));
    std::memcpy (weights.data(), bytes.data(), weights.size() * sizeof (float));
    return weights;
}

/** The record for a description and weights exactly as written: no layer defaults filled
    in (the plug-in's own loader, makeModelRecord in engine/ModelBank.h, does that). */
inline nam::ModelRecord recordAsWritten (const std::string& description, const std::vector<float>& weights)
{
    const auto doc = nlohmann::json::parse (description);
    nam::ModelRecord record;
    record.version = doc.at ("version").get<std::string>();
    record.architecture = doc.at ("architecture").get<std::string>();
    record.config = doc.value ("config", nlohmann::json());
    record.metadata = doc.value ("metadata", nlohmann::json());
    record.weights = weights;
    record.expectedSampleRate = doc.contains ("sample_rate") ? doc["sample_rate"].get<double>() : -1.0;
    return record;
}

} // namespace quorveltest
