#pragma once

#include "nam/Dsp.h"
#include "nam/ModelRecord.h"

#include <memory>

namespace nam
{

/** Builds a running model from a record. Throws a std::exception when the record can't
    become one: a file format version this runtime doesn't read, an architecture it
    doesn't know, a configuration it can't run, or the wrong number of weights.

    The model's input and output levels and its loudness come from the metadata keys
    "input_level_dbu", "output_level_dbu" and "loudness" when they hold numbers. */
std::unique_ptr<DSP> createModelFromRecord (const ModelRecord& record);

} // namespace nam
