/*
 * Builds a model from a parsed record: checks the format version, constructs the named
 * architecture, then copies any level metadata. Refused records throw std::invalid_argument.
 */
#include "nam/ModelLoader.h"

#include "nam/WaveNet.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace nam
{

namespace
{
/** Files of format 0.5.x are read; the patch number never changes the layout. */
void checkVersion (const std::string& version)
{
    int major = -1, minor = -1, patch = -1;
    char tail = 0;
    // sscanf returns 3 only when nothing follows the patch number: "0.5.2" passes, "0.5" (2) and
    // "0.5.2b" (4) are refused.
    if (std::sscanf (version.c_str(), "%d.%d.%d%c", &major, &minor, &patch, &tail) != 3 || major != 0 || minor != 5
        || patch < 0)
        throw std::invalid_argument ("unsupported model file version \"" + version + "\"");
}

void applyMetadata (DSP& model, const nlohmann::json& metadata)
{
    if (! metadata.is_object())
        return;
    // A missing or non-numeric key leaves that level unknown; value is reused for each key.
    auto number = [&metadata] (const char* key, float& value) {
        const auto it = metadata.find (key);
        if (it == metadata.end() || ! it->is_number())
            return false;
        value = it->get<float>();
        return true;
    };
    float value = 0.0f;
    if (number ("loudness", value))
        model.setLoudness (value);
    if (number ("input_level_dbu", value))
        model.setInputLevel (value);
    if (number ("output_level_dbu", value))
        model.setOutputLevel (value);
}
} // namespace

std::unique_ptr<DSP> createModelFromRecord (const ModelRecord& record)
{
    checkVersion (record.version);

    std::unique_ptr<DSP> model;
    // "WaveNet" is the only name accepted; any other throws.
    if (record.architecture == "WaveNet")
        model = std::make_unique<WaveNet> (WaveNet::parseConfig (record.config), record.weights,
                                           record.expectedSampleRate);
    else
        throw std::invalid_argument ("unsupported architecture \"" + record.architecture + "\"");

    // Metadata that is not a JSON object is ignored, leaving every level unknown.
    applyMetadata (*model, record.metadata);
    return model;
}

} // namespace nam
