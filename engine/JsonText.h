#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

namespace halvane
{

/** Reads the JSON text of a settings file or a downloaded answer.

    The text is parsed by nlohmann/json, whose parser keeps its own stack on the heap (so a
    value nested a million levels deep costs memory, not the thread's stack) and reads every
    number without overflow: an integer too large for 64 bits becomes a double. The rest is
    read as juce::JSON::parse reads it: a number beyond the range of a double is infinite (or
    zero when tiny) rather than a reason to refuse the text, whatever follows the first
    complete value is ignored, a later duplicate key replaces an earlier one, and a key that
    is empty or a text holding a zero character makes the whole text unreadable.

    @returns false, leaving `result` unspecified, when the text is not such JSON. */
bool parseJsonText (const juce::String& text, nlohmann::json& result);

/** The value as the juce::var that juce::JSON::parse would have made of it, for the variant
    conversions that read it (toString, int, double). Integers that fit 32 bits are ints,
    other integers int64 (or double beyond that); an array or object becomes an empty one of
    its kind, since only its kind matters to those conversions. */
juce::var toVar (const nlohmann::json& value);

/** toVar of the member `key` of `object`; a void var when `object` is not an object or has no
    such member. */
juce::var memberAsVar (const nlohmann::json& object, const juce::String& key);

} // namespace halvane
