#pragma once

// The test executables replace the heap's entry points (every form of operator new and delete,
// malloc, calloc, realloc, reallocarray, free and the aligned allocations) with ones that count
// the calls made on a thread while it is armed, and then hand the call to the C library's own
// allocator. A test can so pin that audio-thread code never touches the heap, or make one
// allocation fail.
//
// The replacements have default visibility: an executable built with exported symbols
// (ENABLE_EXPORTS) makes every module it loads bind to them, so the plug-ins' own calls, and
// the C library's allocations on a module's behalf (a thread_local's storage), are counted too.

#include <cstddef>
#include <string>

namespace quorveltest
{
class ScopedAllocationCount
{
public:
    /** Arms this thread. Scopes nest: an inner scope counts on its own and the outer one goes
        on counting after it. */
    ScopedAllocationCount();
    ~ScopedAllocationCount();

    /** Allocations (of any kind, a realloc included) made on this thread since construction. */
    long count() const;

    /** Releases of memory (free, delete, realloc to zero) made on this thread since
        construction; releasing a null pointer is not counted. */
    long frees() const;

    /** The same two counts without this executable's own work: only what loaded code
        allocated or released (a plug-in module, the C and C++ runtime, the dynamic loader),
        itself or through code of this executable that it called (a library template whose
        exported copy here its call bound to). A call counts as the executable's own when
        every frame of its stack, out to the executable's outermost frame, lies in the
        executable. A test that hosts a plug-in through a host layer compiled into the test
        (JUCE's plug-in hosting) tells the plug-in's allocations from the host's with it. */
    long countFromLoadedCode() const;
    long freesFromLoadedCode() const;

    /** The first few allocations and releases counted here, one per line: the entry point,
        the size and the code that called it (module and symbol), for a failing test to show.
        Call it after the work being measured: describing allocates. */
    std::string describe() const;

private:
    long allocationsBefore, freesBefore, ownAllocationsBefore, ownFreesBefore;
    bool wasCounting;
    int firstRecord;
};

/** While it lives, numbers this thread's calls of the throwing forms of operator new and
    makes the one numbered failAt (1 = the next one; 0 = none) throw std::bad_alloc, so a
    test can see what a failed allocation leaves behind. */
class ScopedAllocationFailure
{
public:
    explicit ScopedAllocationFailure (long failAt);
    ~ScopedAllocationFailure();

    /** Calls of the throwing operator new on this thread since construction. */
    long seen() const;

private:
    long before;
};
} // namespace quorveltest
