#pragma once

namespace chorusquorvel
{
/** Marks, on the calling thread, that the CLAP layer is creating a processor.

    JUCE 7 names no CLAP wrapper among AudioProcessor::WrapperType (a processor that the CLAP
    layer creates sees wrapperType_Undefined), so the CLAP layer holds one of these around the
    call to createPluginFilter() and the processor records the mark when it is constructed
    (ChorusQuorvelProcessor::isCreatedByClap). The mark is per thread, so a VST3 instance
    created at the same moment on another thread never sees it. */
class ClapCreationScope
{
public:
    ClapCreationScope() noexcept { ++depth(); }
    ~ClapCreationScope() noexcept { --depth(); }

    ClapCreationScope (const ClapCreationScope&) = delete;
    ClapCreationScope& operator= (const ClapCreationScope&) = delete;

    static bool isActive() noexcept { return depth() > 0; }

private:
    static int& depth() noexcept
    {
        static thread_local int nesting = 0;
        return nesting;
    }
};
} // namespace chorusquorvel
