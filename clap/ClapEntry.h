#pragma once

#include "clap/ClapAbi.h"

namespace chorusquorvel
{
/** The one plug-in this module offers, as the factory and every instance describe it. */
const clap::clap_plugin_descriptor_t& clapDescriptor() noexcept;
} // namespace chorusquorvel
