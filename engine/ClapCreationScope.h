#pragma once

#include "engine/ThreadMark.h"

namespace chorusquorvel
{
/** Marks, on the calling thread, that the CLAP layer is creating a processor.

    JUCE 7 names no CLAP wrapper among AudioProcessor::WrapperType (a processor that the CLAP
    layer creates sees wrapperType_Undefined), so the CLAP layer holds one of these around the
    call to createPluginFilter() and the processor records the mark when it is constructed
    (ChorusQuorvelProcessor::isCreatedByClap). The mark is the creating thread's id, so a VST3
    instance created at the same moment on another thread never sees it. A CLAP host creates
    its plug-ins on its main thread, one at a time.

    The module holds no thread_local: its storage would come from the C library on each
    thread's first use, in whatever thread the host calls in from (see ThreadMark). */
class ClapCreationScope
{
public:
    ClapCreationScope() noexcept : scope (mark()) {}

    ClapCreationScope (const ClapCreationScope&) = delete;
    ClapCreationScope& operator= (const ClapCreationScope&) = delete;

    static bool isActive() noexcept { return mark().isCurrentThread(); }

private:
    static ThreadMark& mark() noexcept
    {
        static ThreadMark creating;
        return creating;
    }

    ThreadMark::Scope scope;
};
} // namespace chorusquorvel
