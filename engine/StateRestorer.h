#pragma once

namespace chorusquorvel
{
/** A processor whose state restore tells whether it took the block. JUCE's
    setStateInformation returns nothing, but a CLAP host is told whether a load succeeded; the
    CLAP layer asks through this. */
class StateRestorer
{
public:
    /** Loads the block whole, or refuses it and changes nothing. Throws nothing. */
    virtual bool restoreState (const void* data, int sizeInBytes) = 0;

protected:
    ~StateRestorer() = default;
};
} // namespace chorusquorvel
