// One plug-in instance per plug-in the host creates: the CLAP plug-in record the host holds.
// Depends on the descriptor rows and the project's CLAP declarations.
#pragma once

#include <cstddef>

#include "clap_abi.h"
#include "desc.h"

namespace plugin {

class Instance {
public:
    // [main thread] Called by the factory; returns the plug-in record the host holds. The instance is freed
    // by the record's destroy.
    static const clap_plugin_t* create(std::size_t row_index, const clap_plugin_descriptor_t* descriptor,
                                       const clap_host_t* host);

    const desc::Def& row() const { return *row_; }
    std::size_t row_index() const { return row_index_; }
    const clap_host_t* host() const { return host_; }

private:
    Instance(std::size_t row_index, const clap_plugin_descriptor_t* descriptor, const clap_host_t* host);

    static Instance* from(const clap_plugin_t* plugin) { return static_cast<Instance*>(plugin->plugin_data); }

    static bool c_init(const clap_plugin_t* plugin);
    static void c_destroy(const clap_plugin_t* plugin);
    static bool c_activate(const clap_plugin_t* plugin, double sample_rate, std::uint32_t min_frames,
                           std::uint32_t max_frames);
    static void c_deactivate(const clap_plugin_t* plugin);
    static bool c_start_processing(const clap_plugin_t* plugin);
    static void c_stop_processing(const clap_plugin_t* plugin);
    static void c_reset(const clap_plugin_t* plugin);
    static clap_process_status c_process(const clap_plugin_t* plugin, const clap_process_t* process);
    static const void* c_get_extension(const clap_plugin_t* plugin, const char* id);
    static void c_on_main_thread(const clap_plugin_t* plugin);

    const desc::Def* row_;
    clap_plugin_t record_;
    const clap_host_t* host_;
    std::size_t row_index_;
    double sample_rate_ = 48000.0;
    const clap_host_latency_t* host_latency_ = nullptr;
    const clap_host_params_t* host_params_ = nullptr;
    const clap_host_state_t* host_state_ = nullptr;
};

}  // namespace plugin
