// The module's only export: the CLAP entry record, with the plug-in factory and the
// descriptor of the one plug-in it creates.

#include "clap/ClapEntry.h"

#include "clap/ClapPlugin.h"
#include "engine/PluginIdentity.h"

#include <cstring>

namespace chorusquorvel
{
using namespace clap;

namespace
{
const char* const features[] = { "audio-effect", "chorus", nullptr };

const clap_plugin_descriptor_t descriptor {
    clapVersion,
    identity::clapId,
    identity::productName,
    identity::vendor,
    "", // url
    "", // manual_url
    "", // support_url
    identity::version,
    identity::productName, // description
    features,
};

uint32_t QUORVEL_CLAP_ABI getPluginCount (const clap_plugin_factory_t* factory)
{
    return factory != nullptr ? 1u : 0u;
}

const clap_plugin_descriptor_t* QUORVEL_CLAP_ABI getPluginDescriptor (const clap_plugin_factory_t* factory, uint32_t index)
{
    return factory != nullptr && index == 0 ? &descriptor : nullptr;
}

const clap_plugin_t* QUORVEL_CLAP_ABI createPlugin (const clap_plugin_factory_t* factory, const clap_host_t* host, const char* pluginId)
{
    if (factory == nullptr || pluginId == nullptr || std::strcmp (pluginId, descriptor.id) != 0)
        return nullptr;

    return ClapPlugin::create (host); // catches everything itself
}

const clap_plugin_factory_t pluginFactory { getPluginCount, getPluginDescriptor, createPlugin };

bool QUORVEL_CLAP_ABI entryInit (const char*)
{
    return true; // nothing to set up before the first instance; any path will do
}

void QUORVEL_CLAP_ABI entryDeinit() {}

const void* QUORVEL_CLAP_ABI entryGetFactory (const char* factoryId)
{
    if (factoryId != nullptr && std::strcmp (factoryId, CLAP_PLUGIN_FACTORY_ID) == 0)
        return &pluginFactory;
    return nullptr;
}
} // namespace

const clap_plugin_descriptor_t& clapDescriptor() noexcept
{
    return descriptor;
}
} // namespace chorusquorvel

extern "C"
{
#if defined(_WIN32)
__declspec (dllexport)
#else
__attribute__ ((visibility ("default")))
#endif
extern const chorusquorvel::clap::clap_plugin_entry_t clap_entry;

const chorusquorvel::clap::clap_plugin_entry_t clap_entry {
    chorusquorvel::clap::clapVersion,
    chorusquorvel::entryInit,
    chorusquorvel::entryDeinit,
    chorusquorvel::entryGetFactory,
};
}
