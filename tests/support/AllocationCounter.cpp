#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

// Kept out of line so the compiler never pairs a visible malloc with an unrelated delete.
#if defined(__GNUC__)
 #define QUORVEL_OUT_OF_LINE __attribute__ ((noinline))
#else
 #define QUORVEL_OUT_OF_LINE
#endif

namespace
{
thread_local bool countingHere = false;
thread_local long allocationsHere = 0;

void* countedAllocation (std::size_t size)
{
    if (countingHere)
        ++allocationsHere;
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace quorveltest
{
ScopedAllocationCount::ScopedAllocationCount()
{
    allocationsHere = 0;
    countingHere = true;
}

ScopedAllocationCount::~ScopedAllocationCount()
{
    countingHere = false;
}

long ScopedAllocationCount::count() const
{
    return allocationsHere;
}
} // namespace quorveltest

QUORVEL_OUT_OF_LINE void* operator new (std::size_t size) { return countedAllocation (size); }
QUORVEL_OUT_OF_LINE void* operator new[] (std::size_t size) { return countedAllocation (size); }
QUORVEL_OUT_OF_LINE void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocation (size); } catch (...) { return nullptr; }
}
QUORVEL_OUT_OF_LINE void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocation (size); } catch (...) { return nullptr; }
}
QUORVEL_OUT_OF_LINE void operator delete (void* p) noexcept { std::free (p); }
QUORVEL_OUT_OF_LINE void operator delete[] (void* p) noexcept { std::free (p); }
QUORVEL_OUT_OF_LINE void operator delete (void* p, std::size_t) noexcept { std::free (p); }
QUORVEL_OUT_OF_LINE void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
