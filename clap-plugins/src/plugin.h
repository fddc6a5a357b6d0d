// One plug-in instance per plug-in the host creates: the CLAP plug-in record the host holds, the owner of
// everything the plug-in keeps on the main thread and the builder of the processors the audio thread runs.
// Depends on the descriptor rows, the parameter table, the shared record, the audio-thread bridge and the
// project's CLAP declarations.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "clap_abi.h"
#include "desc.h"
#include "editor_slot.h"
#include "live.h"
#include "params.h"
#include "rt/gui_ev.h"
#include "rt/rt.h"
#include "rt/shared.h"

namespace plugin {

class LogQueue;

class Instance {
public:
    // [main thread] Called by the factory; returns the plug-in record the host holds. The record's destroy
    // frees the instance.
    static const clap_plugin_t* create(std::size_t row_index, const clap_plugin_descriptor_t* descriptor,
                                       const clap_host_t* host);
    static Instance* from(const clap_plugin_t* plugin) { return static_cast<Instance*>(plugin->plugin_data); }

    // [main thread] A new processor, prepared and configured from the present values and state, held to the
    // latency the host compensates when built while active; none when the plug-in's processor is not part of
    // this build.
    LiveBox build();
    // [main thread] Adds what the present parameters name to kept_.
    void keep_named();
    // [main thread] Every parameter that drives the processor, at its present value.
    dsp::ParamMap param_map() const;
    // [main thread] The editor's state edit.
    void edit_state(std::optional<std::string> state);
    // [main thread] Hands a pending state edit to the audio thread, at most once every 40 ms unless forced.
    void pump_edits(bool force);
    // [main thread] Queues one editor event; a full ring drops it.
    void push_gui(const rt::GuiEv& ev) { gui_->push(rt::GuiEv(ev)); }
    // [main thread] Asks the host for a parameter flush.
    void request_flush();
    // [main thread] One line to the host's log (after the lines other threads queued), when the host has one.
    void log(clap_log_severity severity, std::string text);
    // [main thread] A loaded state: one cleaned value per table row and the processor's state text. While
    // active the new processor cross-fades from the running one; a load that changes nothing builds nothing.
    // False, with the instance left as it was, when the audio thread has not yet taken the earlier builds.
    bool load(std::span<const double> values, std::optional<std::string> state);
    // [main thread] The host's render mode; while active the new processor cross-fades from the running one.
    // False, with the mode left as it was, when the audio thread has not yet taken the earlier builds.
    bool set_render_offline(bool offline);

    const desc::Def& row() const { return *row_; }
    const params::Table& table() const { return *table_; }
    rt::Shared& shared() { return *shared_; }
    const clap_host_t* host() const { return host_; }
    // [main thread] The processor state text; a default found on demand is found here the first time.
    const std::optional<std::string>& state() const;
    std::uint64_t edit_count() const { return edit_count_; }
    double sample_rate() const { return sample_rate_; }
    bool active() const { return bridge_ != nullptr; }
    bool offline() const { return offline_; }
    bool edit_pending() const { return edit_pending_; }
    rt::Rt* bridge() { return bridge_.get(); }
    rt::GuiRing& gui() { return *gui_; }
    std::shared_ptr<Rings> rings() { return rings_; }
    // [main thread] The "clap.gui" object; the destroy callback drops it before anything else.
    std::unique_ptr<EditorObject>& editor() { return editor_; }

    // Used by the extensions.
    const clap_host_params_t* host_params() const { return host_params_; }
    const clap_host_state_t* host_state() const { return host_state_; }

private:
    Instance(std::size_t row_index, const clap_plugin_descriptor_t* descriptor, const clap_host_t* host);

    bool init();
    bool activate(double sample_rate);
    // Builds a processor and hands it to the audio thread, the present one ringing out; needs room in the ring.
    void push_ring_out_build();
    // Whether a new build can be handed to the audio thread now; only this thread fills the ring, so a push
    // that follows succeeds.
    bool builds_have_room() const { return rings_ && rings_->builds.size() < kRingCapacity; }
    void deactivate();
    void on_main_thread();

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
    const params::Table* table_;
    std::shared_ptr<rt::Shared> shared_;
    clap_plugin_t record_;
    const clap_host_t* host_;
    std::size_t row_index_;
    // The state text; while default_pending_ the default state stands in it, not yet found (found by state()).
    mutable std::optional<std::string> state_;
    mutable bool default_pending_ = false;
    std::optional<std::chrono::steady_clock::time_point> last_push_;
    double sample_rate_ = 48000.0;
    std::shared_ptr<Rings> rings_;  // present while active
    const clap_host_latency_t* host_latency_ = nullptr;
    const clap_host_tail_t* host_tail_ = nullptr;
    const clap_host_params_t* host_params_ = nullptr;
    const clap_host_state_t* host_state_ = nullptr;
    const clap_host_log_t* host_log_ = nullptr;
    // Every line for the host's log, the processors' included; made at init, cut off when the instance goes.
    std::shared_ptr<LogQueue> log_;
    bool silence_logged_ = false;  // a silenced block has been logged
    std::uint64_t state_logged_at_ = 0;  // the edit count whose state's problem was logged
    std::uint64_t edit_count_ = 1;
    bool offline_ = false;
    bool prebuilds_ = false;
    bool edit_pending_ = false;
    // What the processor may take up on the audio thread (factory wavetables), held so that taking and letting
    // go of it there never builds or frees; it only grows, by the few distinct objects the parameters name.
    std::vector<std::shared_ptr<const void>> kept_;
    std::unique_ptr<rt::Rt> bridge_;  // present exactly while active
    LiveBox stopped_;  // a note effect's processor from its last activation, until the next one
    // The tail the host last heard of in the last activation (activate counts what it read since, too); none
    // before the first.
    std::optional<std::uint32_t> told_tail_;
    std::unique_ptr<rt::GuiRing> gui_;
    std::unique_ptr<EditorObject> editor_;
};

// [main thread] The extension records of Instance's get_extension, for plug-ins that offer them.
const void* extension(const Instance& instance, const char* id);

}  // namespace plugin
