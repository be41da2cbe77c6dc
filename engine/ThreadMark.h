#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace chorusquorvel
{
/** Whether the calling thread is inside a scope of this object: what a thread_local flag would
    tell, kept in the object instead.

    A thread_local in a module that the host loads at run time gets its storage from the C
    library on each thread's first use of it, so such a flag would cost an allocation inside
    the first block of every new audio thread. This keeps the id of the marked thread in an
    atomic. A thread finds its own id there only when it wrote it itself, so the answer is
    exact for the asking thread, whatever other threads do meanwhile. At most one thread at a
    time holds a mark's scopes, which the threading rules of its callers guarantee. */
class ThreadMark
{
public:
    bool isCurrentThread() const noexcept
    {
        return marked.load (std::memory_order_relaxed) == juce::Thread::getCurrentThreadId();
    }

    /** Marks the calling thread for the scope's life; scopes nest. */
    class Scope
    {
    public:
        explicit Scope (ThreadMark& markToSet) noexcept
            : mark (markToSet),
              previous (mark.marked.exchange (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed))
        {
        }

        ~Scope() { mark.marked.store (previous, std::memory_order_relaxed); }

    private:
        ThreadMark& mark;
        juce::Thread::ThreadID previous;

        JUCE_DECLARE_NON_COPYABLE (Scope)
    };

private:
    std::atomic<juce::Thread::ThreadID> marked { nullptr };
};
} // namespace chorusquorvel
