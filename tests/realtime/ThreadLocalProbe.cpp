// A loaded module with one thread_local and nothing else. The C library keeps the thread
// storage of a module loaded with dlopen apart from the threads' own, and allocates it on a
// thread's first use; the allocation tests load this to see that their counter catches that.

namespace
{
thread_local int touches = 0;
}

extern "C" __attribute__ ((visibility ("default"))) int quorvelProbeTouchThreadLocal()
{
    return ++touches;
}
