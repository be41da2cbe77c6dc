#pragma once

// The CLAP side of a host, for the tests that load Quorvel.clap through `clap_entry` as a CLAP
// host does: the module, a host record with its extensions, and one plug-in instance. The
// executable that includes this names the built module in QUORVEL_CLAP_BINARY.

#include "clap/ClapAbi.h"

#include <dlfcn.h>
#include <poll.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#ifndef QUORVEL_CLAP_BINARY
 #error "QUORVEL_CLAP_BINARY must name the built Quorvel.clap"
#endif

namespace quorveltest
{
using namespace chorusquorvel::clap;

//==============================================================================
// The module, loaded once per test process. It is never unloaded: a host keeps a module
// loaded while any of its instances may still exist, and the tests create many.
struct ClapModule
{
    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;

    static ClapModule& get()
    {
        static ClapModule module;
        return module;
    }

private:
    ClapModule()
    {
        handle = dlopen (QUORVEL_CLAP_BINARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;

        entry = static_cast<const clap_plugin_entry_t*> (dlsym (handle, "clap_entry"));
        if (entry != nullptr && entry->init (QUORVEL_CLAP_BINARY))
            factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    }
};

//==============================================================================
// A host record with counters for every request the plug-in makes of it. It is as strict as
// real hosts are: a timer or a descriptor is accepted only from a plug-in that answers, at that
// moment, for the callback it will receive ("clap.timer-support", "clap.posix-fd-support").
struct ClapTestHost
{
    struct Offers
    {
        bool params, latency, timers, fds;
        bool refusesRegistrations = false; // offers timers and descriptors, but accepts none
    };

    ClapTestHost() : ClapTestHost (Offers { true, true, true, true }) {}

    explicit ClapTestHost (Offers offersToUse) : offers (offersToUse)
    {
        host.clap_version = clapVersion;
        host.host_data = this;
        host.name = "Quorvel test host";
        host.vendor = "Halvane Studio LLC";
        host.url = "";
        host.version = "1";
        host.get_extension = [] (const clap_host_t* h, const char* id) -> const void* {
            auto& self = of (h);
            if (std::strcmp (id, CLAP_EXT_PARAMS) == 0 && self.offers.params) return &self.params;
            if (std::strcmp (id, CLAP_EXT_LATENCY) == 0 && self.offers.latency) return &self.latency;
            if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0 && self.offers.timers) return &self.timers;
            if (std::strcmp (id, CLAP_EXT_POSIX_FD_SUPPORT) == 0 && self.offers.fds) return &self.fds;
            return nullptr;
        };
        host.request_restart = [] (const clap_host_t* h) { ++of (h).restartRequests; };
        host.request_process = [] (const clap_host_t*) {};
        host.request_callback = [] (const clap_host_t* h) { ++of (h).callbackRequests; };

        params.rescan = [] (const clap_host_t* h, clap_param_rescan_flags flags) { of (h).rescanFlags.push_back (flags); };
        params.clear = [] (const clap_host_t*, clap_id, clap_param_clear_flags) {};
        params.request_flush = [] (const clap_host_t* h) { ++of (h).flushRequests; };

        latency.changed = [] (const clap_host_t* h) { ++of (h).latencyChanges; };

        timers.register_timer = [] (const clap_host_t* h, uint32_t period, clap_id* id) {
            auto& self = of (h);
            *id = CLAP_INVALID_ID;
            if (! self.accepts (CLAP_EXT_TIMER_SUPPORT))
                return false;
            *id = self.nextTimerId++;
            self.timerPeriods[*id] = period;
            return true;
        };
        timers.unregister_timer = [] (const clap_host_t* h, clap_id id) { return of (h).timerPeriods.erase (id) == 1; };

        fds.register_fd = [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
            auto& self = of (h);
            return self.accepts (CLAP_EXT_POSIX_FD_SUPPORT) && self.watchedFds.emplace (fd, flags).second;
        };
        fds.modify_fd = [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
            auto& watched = of (h).watchedFds;
            const auto found = watched.find (fd);
            if (found == watched.end())
                return false;
            found->second = flags;
            return true;
        };
        fds.unregister_fd = [] (const clap_host_t* h, int fd) { return of (h).watchedFds.erase (fd) == 1; };
    }

    ClapTestHost (const ClapTestHost&) = delete;
    ClapTestHost& operator= (const ClapTestHost&) = delete;

    static ClapTestHost& of (const clap_host_t* h) { return *static_cast<ClapTestHost*> (h->host_data); }

    // Asks the plug-in for the extension that will receive the callbacks, as it stands now.
    bool accepts (const char* callbackExtension)
    {
        if (offers.refusesRegistrations || plugin == nullptr || plugin->get_extension (plugin, callbackExtension) == nullptr)
        {
            ++refusedRegistrations;
            return false;
        }
        return true;
    }

    Offers offers;
    const clap_plugin_t* plugin = nullptr; // known from create_plugin on, as in a host
    clap_host_t host {};
    clap_host_params_t params {};
    clap_host_latency_t latency {};
    clap_host_timer_support_t timers {};
    clap_host_posix_fd_support_t fds {};

    int restartRequests = 0, callbackRequests = 0, flushRequests = 0, latencyChanges = 0, refusedRegistrations = 0;
    std::vector<clap_param_rescan_flags> rescanFlags;
    std::map<clap_id, uint32_t> timerPeriods;
    clap_id nextTimerId = 1;
    std::map<int, clap_posix_fd_flags_t> watchedFds; // descriptor: what the plug-in asked to hear of
    int closedFdPolls = 0; // polls that found a watched descriptor no longer open
};

//==============================================================================
// One plug-in instance, created, initialised and destroyed as a host does.
struct ClapTestInstance
{
    static constexpr const char* pluginId = "com.halvanestudio.chorusquorvel";

    explicit ClapTestInstance (ClapTestHost& testHostToUse) : testHost (testHostToUse)
    {
        auto* factory = ClapModule::get().factory;
        if (factory == nullptr)
            return;

        plugin = factory->create_plugin (factory, &testHost.host, pluginId);
        testHost.plugin = plugin;
        if (plugin != nullptr && ! plugin->init (plugin))
        {
            plugin->destroy (plugin);
            plugin = nullptr;
            testHost.plugin = nullptr;
        }
        if (plugin != nullptr)
        {
            params = extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
            state = extension<clap_plugin_state_t> (CLAP_EXT_STATE);
            ports = extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
            portsConfig = extension<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG);
            latency = extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
            timerSupport = extension<clap_plugin_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
        }
    }

    ~ClapTestInstance()
    {
        if (plugin == nullptr)
            return;
        deactivate();
        plugin->destroy (plugin);
        testHost.plugin = nullptr;
    }

    ClapTestInstance (const ClapTestInstance&) = delete;
    ClapTestInstance& operator= (const ClapTestInstance&) = delete;

    template <typename Table>
    const Table* extension (const char* id) const
    {
        return static_cast<const Table*> (plugin->get_extension (plugin, id));
    }

    /** Activates the plug-in and starts processing on this thread. */
    bool activate (double rate, uint32_t maxFrames)
    {
        return activateOnly (rate, maxFrames) && (processing = plugin->start_processing (plugin));
    }

    /** Activates the plug-in and leaves the start of processing to the host's audio thread. */
    bool activateOnly (double rate, uint32_t maxFrames)
    {
        activated = plugin->activate (plugin, rate, 1, maxFrames);
        return activated;
    }

    /** Stops processing (when started here) and deactivates; nothing when inactive. */
    void deactivate()
    {
        if (processing)
            plugin->stop_processing (plugin);
        if (activated)
            plugin->deactivate (plugin);
        processing = activated = false;
    }

    /** One turn of the host's main loop: every timer the plug-in registered fires once, and
        each descriptor it watches is polled without waiting and reported with what it is ready
        for among what the plug-in asked to hear of. A timer or a descriptor may end or start
        others meanwhile. */
    void serveMainThread() const
    {
        const auto timers = testHost.timerPeriods;
        for (const auto& timer : timers)
            if (timerSupport != nullptr)
                timerSupport->on_timer (plugin, timer.first);

        const auto* fds = extension<clap_plugin_posix_fd_support_t> (CLAP_EXT_POSIX_FD_SUPPORT);
        std::vector<pollfd> polled;
        for (const auto& [fd, flags] : testHost.watchedFds)
            polled.push_back ({ fd, (short) (((flags & CLAP_POSIX_FD_READ) != 0 ? POLLIN : 0) | ((flags & CLAP_POSIX_FD_WRITE) != 0 ? POLLOUT : 0)), 0 });
        if (fds == nullptr || polled.empty() || ::poll (polled.data(), (nfds_t) polled.size(), 0) <= 0)
            return;

        for (const auto& ready : polled)
        {
            if ((ready.revents & POLLNVAL) != 0)
                ++testHost.closedFdPolls;

            // Still watched, and with the flags asked for now: an earlier callback may have
            // changed either.
            const auto watched = testHost.watchedFds.find (ready.fd);
            if (watched == testHost.watchedFds.end())
                continue;
            const auto asked = watched->second;
            clap_posix_fd_flags_t flags = 0;
            if ((ready.revents & POLLIN) != 0 && (asked & CLAP_POSIX_FD_READ) != 0)
                flags |= CLAP_POSIX_FD_READ;
            if ((ready.revents & POLLOUT) != 0 && (asked & CLAP_POSIX_FD_WRITE) != 0)
                flags |= CLAP_POSIX_FD_WRITE;
            if ((ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (asked & CLAP_POSIX_FD_ERROR) != 0)
                flags |= CLAP_POSIX_FD_ERROR;
            if (flags != 0)
                fds->on_fd (plugin, ready.fd, flags);
        }
    }

    clap_id parameterId (const std::string& name) const
    {
        for (uint32_t i = 0; i < params->count (plugin); ++i)
        {
            clap_param_info_t info {};
            if (params->get_info (plugin, i, &info) && name == info.name)
                return info.id;
        }
        return CLAP_INVALID_ID;
    }

    double value (clap_id id) const
    {
        double v = std::nan ("");
        params->get_value (plugin, id, &v);
        return v;
    }

    ClapTestHost& testHost;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_audio_ports_t* ports = nullptr;
    const clap_plugin_audio_ports_config_t* portsConfig = nullptr;
    const clap_plugin_latency_t* latency = nullptr;
    const clap_plugin_timer_support_t* timerSupport = nullptr;
    bool activated = false, processing = false;
};
} // namespace quorveltest
