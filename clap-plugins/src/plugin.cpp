#include "plugin.h"

#include <cstdio>
#include <cstdlib>

namespace plugin {

const clap_plugin_t* Instance::create(std::size_t row_index, const clap_plugin_descriptor_t* descriptor,
                                      const clap_host_t* host) {
    if (row_index >= desc::kRowCount) {
        std::fputs("plugin row index out of range\n", stderr);
        std::abort();
    }
    auto* instance = new Instance(row_index, descriptor, host);
    return &instance->record_;
}

Instance::Instance(std::size_t row_index, const clap_plugin_descriptor_t* descriptor, const clap_host_t* host)
    : row_(&desc::rows()[row_index]), host_(host), row_index_(row_index) {
    record_.desc = descriptor;
    record_.plugin_data = this;
    record_.init = c_init;
    record_.destroy = c_destroy;
    record_.activate = c_activate;
    record_.deactivate = c_deactivate;
    record_.start_processing = c_start_processing;
    record_.stop_processing = c_stop_processing;
    record_.reset = c_reset;
    record_.process = c_process;
    record_.get_extension = c_get_extension;
    record_.on_main_thread = c_on_main_thread;
}

bool Instance::c_init(const clap_plugin_t* plugin) {
    Instance* self = from(plugin);
    const clap_host_t* host = self->host_;
    // The only host extensions the plug-in uses, asked for in this order.
    if (host->get_extension) {
        self->host_latency_ = static_cast<const clap_host_latency_t*>(host->get_extension(host, CLAP_EXT_LATENCY));
        self->host_params_ = static_cast<const clap_host_params_t*>(host->get_extension(host, CLAP_EXT_PARAMS));
        self->host_state_ = static_cast<const clap_host_state_t*>(host->get_extension(host, CLAP_EXT_STATE));
    }
    return true;
}

void Instance::c_destroy(const clap_plugin_t* plugin) { delete from(plugin); }

bool Instance::c_activate(const clap_plugin_t* plugin, double sample_rate, std::uint32_t, std::uint32_t) {
    // No processor can be built yet: the processor factory is not part of this build, so activation is
    // refused rather than faked.
    (void)plugin;
    (void)sample_rate;
    return false;
}

void Instance::c_deactivate(const clap_plugin_t*) {}

bool Instance::c_start_processing(const clap_plugin_t*) { return true; }

void Instance::c_stop_processing(const clap_plugin_t*) {}

void Instance::c_reset(const clap_plugin_t*) {}

clap_process_status Instance::c_process(const clap_plugin_t*, const clap_process_t*) { return CLAP_PROCESS_ERROR; }

const void* Instance::c_get_extension(const clap_plugin_t*, const char*) { return nullptr; }

void Instance::c_on_main_thread(const clap_plugin_t*) {}

}  // namespace plugin
