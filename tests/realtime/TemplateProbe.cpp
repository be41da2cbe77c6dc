// A std::vector<float*> grown by one element, as a plug-in's code grows one. The growth is a
// library template, and a module exports its instance of it as a weak symbol unless an export
// list keeps it in. This file is built twice: as a module the allocation tests load, and into
// the test executable itself, so that the executable exports a copy of the same instance and
// the dynamic linker binds the module's call to it. The module's allocation is then made from
// the executable's code, on the module's behalf.
//
// Compiled without inlining, so the call of the template stays a call in both builds.

#include <cstddef>
#include <vector>

#ifndef QUORVEL_TEMPLATE_PROBE_ENTRY
 #define QUORVEL_TEMPLATE_PROBE_ENTRY quorvelProbeGrowPointerList
#endif

extern "C" __attribute__ ((visibility ("default"))) std::size_t QUORVEL_TEMPLATE_PROBE_ENTRY()
{
    std::vector<float*> list;
    list.push_back (nullptr);
    return list.capacity();
}
