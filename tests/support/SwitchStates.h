#pragma once

// The three switches as a saved state holds them (the footswitch, the host's bypass, buffered
// bypass): every combination the plug-in can be saved in at rest, the presses that bring a fresh
// instance to each, and the two orders in which the plug-in lists them. The host tests of both
// formats save each through the plug-in and reopen it as a DAW reopens a project.

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace quorveltest
{
struct Switches
{
    bool footswitch = false, bypass = false, bufferedBypass = false;

    bool operator== (const Switches& other) const
    {
        return footswitch == other.footswitch && bypass == other.bypass && bufferedBypass == other.bufferedBypass;
    }
    bool operator!= (const Switches& other) const { return ! operator== (other); }

    std::string text() const
    {
        return std::string ("footswitch ") + (footswitch ? "1" : "0") + ", bypass " + (bypass ? "1" : "0")
             + ", buffered bypass " + (bufferedBypass ? "1" : "0");
    }
};

/** Every state of the switches a save at rest holds: with buffered bypass off the footswitch
    and the host's bypass agree; with it on they are independent. */
inline std::vector<Switches> switchesAtRest()
{
    return { { false, false, false }, { true, true, false },
             { false, false, true }, { true, false, true }, { false, true, true }, { true, true, true } };
}

/** One change a user or a host makes, by the name the host lists, and where the switches stand
    once the plug-in has settled it. */
struct SwitchStep
{
    const char* parameterName;
    bool on;
    Switches settled;
};

/** The changes that bring a fresh instance (all three off) to `target`, which is at rest. */
inline std::vector<SwitchStep> stepsFromFresh (Switches target)
{
    std::vector<SwitchStep> steps;
    Switches now;
    if (target.bufferedBypass)
    {
        now.bufferedBypass = true;
        steps.push_back ({ "Buffered Bypass", true, now });
        if (target.footswitch)
        {
            now.footswitch = true;
            steps.push_back ({ "Footswitch", true, now });
        }
        if (target.bypass)
        {
            now.bypass = true;
            steps.push_back ({ "Bypass", true, now });
        }
    }
    else if (target.footswitch)
    {
        // The footswitch pressed with buffered bypass off: the host's bypass follows.
        now.footswitch = now.bypass = true;
        steps.push_back ({ "Footswitch", true, now });
    }
    return steps;
}

/** The switches a saved state's XML holds. */
inline Switches switchesInState (const juce::XmlElement& state)
{
    const auto on = [&state] (const char* id)
    {
        for (auto* child : state.getChildWithTagNameIterator ("PARAM"))
            if (child->getStringAttribute ("id") == id)
                return child->getDoubleAttribute ("value") >= 0.5;
        return false;
    };
    return { on ("footswitch"), on ("bypass"), on ("bufferedBypass") };
}

/** The two orders the plug-in saves its parameters in: a fresh tree's (ascending ids, buffered
    bypass first, the footswitch late) and the order a tree keeps after a restore of a block that
    named only some of them (the block's, then the others in parameter order: the footswitch,
    the bypass, then buffered bypass). */
enum class SavedOrder
{
    freshTree,
    afterPartialRestore
};

inline const char* nameOf (SavedOrder order)
{
    return order == SavedOrder::freshTree ? "a fresh tree's order" : "the order after a partial restore";
}

inline SavedOrder savedOrderOf (const juce::XmlElement& state)
{
    int position = 0, footswitch = -1, bufferedBypass = -1;
    for (auto* child : state.getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = child->getStringAttribute ("id");
        if (id == "footswitch")
            footswitch = position;
        else if (id == "bufferedBypass")
            bufferedBypass = position;
        ++position;
    }
    return footswitch < bufferedBypass ? SavedOrder::afterPartialRestore : SavedOrder::freshTree;
}

/** The XML of a state block naming the rate alone, as a hand-made or older session may: the
    restore keeps the other parameters and lists them after it. */
inline std::string rateOnlyStateText()
{
    return "<PARAMETERS><PARAM id=\"rate\" value=\"1.5\"/></PARAMETERS>";
}
} // namespace quorveltest
