#pragma once

// The test executables replace global operator new with one that counts the calls made on
// a thread while it is armed, so a test can pin that audio-thread code never allocates.

namespace quorveltest
{
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();

    /** Allocations made on this thread since construction. */
    long count() const;
};
} // namespace quorveltest
