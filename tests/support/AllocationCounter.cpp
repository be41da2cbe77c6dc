#include "support/AllocationCounter.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sstream>

#include <cxxabi.h>
#include <dlfcn.h>
#include <unwind.h>

// Kept out of line so the compiler never pairs a visible malloc with an unrelated delete, and
// so that the return address of each entry point is the code that called it.
#if defined(__GNUC__)
 #define QUORVEL_OUT_OF_LINE __attribute__ ((noinline))
 #define QUORVEL_EXPORTED __attribute__ ((visibility ("default")))
#else
 #define QUORVEL_OUT_OF_LINE
 #define QUORVEL_EXPORTED
#endif

// glibc's own allocator, under the names it keeps for allocators that wrap it.
extern "C"
{
void* __libc_malloc (std::size_t) noexcept;
void* __libc_calloc (std::size_t, std::size_t) noexcept;
void* __libc_realloc (void*, std::size_t) noexcept;
void* __libc_memalign (std::size_t, std::size_t) noexcept;
void* __libc_valloc (std::size_t) noexcept;
void* __libc_pvalloc (std::size_t) noexcept;
void __libc_free (void*) noexcept;
}

namespace
{
// The counters live in the executable's own static thread storage (initial-exec): reading them
// never calls into the C library, not even inside malloc on a thread's very first call.
#define QUORVEL_STATIC_TLS __attribute__ ((tls_model ("initial-exec")))

thread_local bool countingHere QUORVEL_STATIC_TLS = false;
thread_local long allocationsHere QUORVEL_STATIC_TLS = 0;
thread_local long freesHere QUORVEL_STATIC_TLS = 0;
thread_local long ownAllocationsHere QUORVEL_STATIC_TLS = 0;
thread_local long ownFreesHere QUORVEL_STATIC_TLS = 0;
thread_local long throwingNewsHere QUORVEL_STATIC_TLS = 0;
thread_local long failingNew QUORVEL_STATIC_TLS = 0; // the throwing new that fails; 0: none

struct Record
{
    const char* entry;
    std::size_t size;
    const void* caller;
    bool own; // counted as this executable's own work
};

constexpr int recordCapacity = 32;
thread_local Record records[recordCapacity] QUORVEL_STATIC_TLS;
thread_local int recordCount QUORVEL_STATIC_TLS = 0;

inline void record (const char* entry, std::size_t size, const void* caller, bool own) noexcept
{
    if (recordCount < recordCapacity)
        records[recordCount] = { entry, size, caller, own };
    if (recordCount < 1000000)
        ++recordCount;
}

} // namespace

// The executable's own code, as the linker lays it out: from the start of the image to the end
// of its text.
extern "C" char __executable_start[];
extern "C" char etext[];

namespace
{
inline bool isExecutablesOwnCode (const void* address) noexcept
{
    const auto a = (std::uintptr_t) address;
    return a >= (std::uintptr_t) __executable_start && a < (std::uintptr_t) etext;
}

thread_local bool walkingTheStack QUORVEL_STATIC_TLS = false;

// The return addresses on this thread's stack, innermost first, read through the unwind tables
// every module carries (the release builds keep no frame pointers).
struct StackFrames
{
    static constexpr int capacity = 256;
    const void* addresses[capacity];
    int count = 0;
    bool complete = true;
};

_Unwind_Reason_Code collectFrame (_Unwind_Context* context, void* frames) noexcept
{
    auto& f = *static_cast<StackFrames*> (frames);
    if (f.count == StackFrames::capacity)
    {
        f.complete = false;
        return _URC_END_OF_STACK;
    }
    f.addresses[f.count++] = (const void*) _Unwind_GetIP (context);
    return _URC_NO_REASON;
}

// Whether a call of the heap made from this executable's code is the executable's own work.
// The direct caller alone does not tell: a loaded module's call of a library template (a
// std::vector's growth, say) binds to this executable's exported copy of it when the module
// exports its own, so the allocation is made from here on the module's behalf. So the whole
// stack is read: the call is the executable's own only when every frame, from the caller out to
// the outermost frame of the executable, lies in the executable. (Beyond that outermost frame
// lie only the thread's start in the C and C++ runtime.)
bool isExecutablesOwnCall (const void* caller) noexcept
{
    if (! isExecutablesOwnCode (caller))
        return false;

    StackFrames frames;
    walkingTheStack = true;
    _Unwind_Backtrace (collectFrame, &frames);
    walkingTheStack = false;

    int outermostOwn = -1;
    for (int i = 0; i < frames.count; ++i)
        if (isExecutablesOwnCode (frames.addresses[i]))
            outermostOwn = i;

    // A stack deeper than could be read may hide a module's frame further out: not our own.
    if (! frames.complete)
        return false;

    for (int i = 0; i < outermostOwn; ++i)
        if (! isExecutablesOwnCode (frames.addresses[i]))
            return false;
    return true;
}

inline void noteAllocation (const char* entry, std::size_t size, const void* caller) noexcept
{
    // Whatever the stack walk itself might allocate (nothing, as libgcc's unwinder stands)
    // belongs to no one under test.
    if (! countingHere || walkingTheStack)
        return;
    ++allocationsHere;
    const auto own = isExecutablesOwnCall (caller);
    if (own)
        ++ownAllocationsHere;
    record (entry, size, caller, own);
}

inline void noteFree (const char* entry, const void* pointer, const void* caller) noexcept
{
    if (! countingHere || walkingTheStack || pointer == nullptr)
        return;
    ++freesHere;
    const auto own = isExecutablesOwnCall (caller);
    if (own)
        ++ownFreesHere;
    record (entry, 0, caller, own);
}

void failWhenChosen()
{
    if (++throwingNewsHere == failingNew)
        throw std::bad_alloc();
}

void* allocateOrThrow (std::size_t size)
{
    failWhenChosen();
    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    failWhenChosen();
    if (auto* p = __libc_memalign ((std::size_t) alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

std::string describeCaller (const void* address)
{
    Dl_info info {};
    if (address == nullptr || dladdr (address, &info) == 0)
        return "unknown code";

    std::ostringstream text;
    text << (info.dli_fname != nullptr ? info.dli_fname : "?");
    if (info.dli_sname != nullptr)
    {
        int status = 0;
        char* demangled = abi::__cxa_demangle (info.dli_sname, nullptr, nullptr, &status);
        text << " in " << (status == 0 && demangled != nullptr ? demangled : info.dli_sname);
        std::free (demangled);
    }
    text << " +0x" << std::hex << ((std::uintptr_t) address - (std::uintptr_t) info.dli_fbase);
    return text.str();
}
} // namespace

namespace quorveltest
{
ScopedAllocationCount::ScopedAllocationCount()
    : allocationsBefore (allocationsHere),
      freesBefore (freesHere),
      ownAllocationsBefore (ownAllocationsHere),
      ownFreesBefore (ownFreesHere),
      wasCounting (countingHere)
{
    if (! wasCounting)
        recordCount = 0;
    firstRecord = recordCount;
    countingHere = true;
}

ScopedAllocationCount::~ScopedAllocationCount()
{
    countingHere = wasCounting;
}

long ScopedAllocationCount::count() const
{
    return allocationsHere - allocationsBefore;
}

long ScopedAllocationCount::frees() const
{
    return freesHere - freesBefore;
}

long ScopedAllocationCount::countFromLoadedCode() const
{
    return count() - (ownAllocationsHere - ownAllocationsBefore);
}

long ScopedAllocationCount::freesFromLoadedCode() const
{
    return frees() - (ownFreesHere - ownFreesBefore);
}

std::string ScopedAllocationCount::describe() const
{
    const auto counting = countingHere;
    countingHere = false;

    std::ostringstream text;
    const auto recorded = recordCount < recordCapacity ? recordCount : recordCapacity;
    for (int i = firstRecord; i < recorded; ++i)
    {
        text << records[i].entry;
        if (records[i].size > 0)
            text << " (" << records[i].size << " bytes)";
        text << " from " << describeCaller (records[i].caller);
        if (records[i].own)
            text << " (this executable)";
        else if (isExecutablesOwnCode (records[i].caller))
            text << " (this executable, called from a loaded module)";
        text << "\n";
    }
    if (recordCount > recorded)
        text << (recordCount - (firstRecord > recorded ? firstRecord : recorded)) << " more\n";

    auto result = text.str();
    countingHere = counting;
    return result;
}

ScopedAllocationFailure::ScopedAllocationFailure (long failAt) : before (throwingNewsHere)
{
    failingNew = failAt > 0 ? before + failAt : 0;
}

ScopedAllocationFailure::~ScopedAllocationFailure()
{
    failingNew = 0;
}

long ScopedAllocationFailure::seen() const
{
    return throwingNewsHere - before;
}
} // namespace quorveltest

//==============================================================================
// The C library's entry points.
extern "C"
{
QUORVEL_EXPORTED QUORVEL_OUT_OF_LINE void* malloc (std::size_t size) noexcept
{
    noteAllocation ("malloc", size, __builtin_return_address (0));
    return __libc_malloc (size);
}

QUORVEL_EXPORTED QUORVEL_OUT_OF_LINE void* calloc (std::size_t count, std::size_t size) noexcept
{
    noteAllocation ("calloc", count * size, __builtin_return_address (0));
    return __libc_calloc (count, size);
}

QUORVEL_EXPORTED QUORVEL_OUT_OF_LINE void* realloc (void* pointer, std::size_t size) noexcept
{
    if (size == 0 && pointer != nullptr)
        noteFree ("realloc", pointer, __builtin_return_address (0));
    else
        noteAllocation ("realloc", size, __builtin_return_address (0));
    return __libc_realloc (pointer, size);
}

QUORVEL_EXPORTED QUORVEL_OUT_OF_LINE void* reallocarray (void* pointer, std::size_t count, std::size_t size) noexcept
{
    if (size != 0 && count > SIZE_MAX / size)
    {
        errno = ENOMEM;
        return nullptr;
    }
    noteAllocation ("reallocarray", count * size, __builtin_return_address (0));
    return __libc_realloc (pointer, count * size);
}

QUORVEL_EXPORTED QUORVEL_OUT_OF_LINE void free (void* pointer) noexcept
{
    noteFree ("free", pointer, __builtin_return_address (0));
    __libc_free (pointer);
}

QUORVEL_EXPORTED QUORVEL_OUT_OF_LINE void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation ("memalign", size, __builtin_return_address (0));
    return __libc_memalign (alignment, size);
}

QUORVEL_EXPORTED QUORVEL_OUT_OF_LINE void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation ("aligned_alloc", size, __builtin_return_address (0));
    return __libc_memalign (alignment, size);
}

QUORVEL_EXPORTED QUORVEL_OUT_OF_LINE int posix_memalign (void** out, std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation ("posix_memalign", size, __builtin_return_address (0));
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0)
        return EINVAL;
    auto* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

QUORVEL_EXPORTED QUORVEL_OUT_OF_LINE void* valloc (std::size_t size) noexcept
{
    noteAllocation ("valloc", size, __builtin_return_address (0));
    return __libc_valloc (size);
}

QUORVEL_EXPORTED QUORVEL_OUT_OF_LINE void* pvalloc (std::size_t size) noexcept
{
    noteAllocation ("pvalloc", size, __builtin_return_address (0));
    return __libc_pvalloc (size);
}
}

//==============================================================================
// Every replaceable form of operator new and delete.
#define QUORVEL_NEW(signature, name, body)                                                  \
    QUORVEL_EXPORTED QUORVEL_OUT_OF_LINE void* signature                                    \
    {                                                                                       \
        noteAllocation (name, size, __builtin_return_address (0));                          \
        body                                                                                \
    }

QUORVEL_NEW (operator new (std::size_t size), "operator new", return allocateOrThrow (size);)
QUORVEL_NEW (operator new[] (std::size_t size), "operator new[]", return allocateOrThrow (size);)
QUORVEL_NEW (operator new (std::size_t size, const std::nothrow_t&) noexcept, "operator new (nothrow)",
             return __libc_malloc (size == 0 ? 1 : size);)
QUORVEL_NEW (operator new[] (std::size_t size, const std::nothrow_t&) noexcept, "operator new[] (nothrow)",
             return __libc_malloc (size == 0 ? 1 : size);)
QUORVEL_NEW (operator new (std::size_t size, std::align_val_t alignment), "operator new (aligned)",
             return allocateAlignedOrThrow (size, alignment);)
QUORVEL_NEW (operator new[] (std::size_t size, std::align_val_t alignment), "operator new[] (aligned)",
             return allocateAlignedOrThrow (size, alignment);)
QUORVEL_NEW (operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept,
             "operator new (aligned, nothrow)", return __libc_memalign ((std::size_t) alignment, size == 0 ? 1 : size);)
QUORVEL_NEW (operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept,
             "operator new[] (aligned, nothrow)", return __libc_memalign ((std::size_t) alignment, size == 0 ? 1 : size);)

#define QUORVEL_DELETE(signature, name)                                                     \
    QUORVEL_EXPORTED QUORVEL_OUT_OF_LINE void signature noexcept                            \
    {                                                                                       \
        noteFree (name, p, __builtin_return_address (0));                                   \
        __libc_free (p);                                                                    \
    }

QUORVEL_DELETE (operator delete (void* p), "operator delete")
QUORVEL_DELETE (operator delete[] (void* p), "operator delete[]")
QUORVEL_DELETE (operator delete (void* p, std::size_t), "operator delete")
QUORVEL_DELETE (operator delete[] (void* p, std::size_t), "operator delete[]")
QUORVEL_DELETE (operator delete (void* p, const std::nothrow_t&), "operator delete")
QUORVEL_DELETE (operator delete[] (void* p, const std::nothrow_t&), "operator delete[]")
QUORVEL_DELETE (operator delete (void* p, std::align_val_t), "operator delete (aligned)")
QUORVEL_DELETE (operator delete[] (void* p, std::align_val_t), "operator delete[] (aligned)")
QUORVEL_DELETE (operator delete (void* p, std::size_t, std::align_val_t), "operator delete (aligned)")
QUORVEL_DELETE (operator delete[] (void* p, std::size_t, std::align_val_t), "operator delete[] (aligned)")
QUORVEL_DELETE (operator delete (void* p, std::align_val_t, const std::nothrow_t&), "operator delete (aligned)")
QUORVEL_DELETE (operator delete[] (void* p, std::align_val_t, const std::nothrow_t&), "operator delete[] (aligned)")
