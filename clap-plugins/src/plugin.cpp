#include "plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "dsp/factory.h"
#include "dsp/handover.h"
#include "dsp/rates.h"
#include "log_queue.h"
#include "rt/denormals.h"

namespace plugin {

namespace {

constexpr auto kEditThrottle = std::chrono::milliseconds(40);

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

const clap_plugin_t* Instance::create(std::size_t row_index, const clap_plugin_descriptor_t* descriptor,
                                      const clap_host_t* host) {
    if (row_index >= desc::row_count()) broken("plugin row index out of range");
    auto* instance = new Instance(row_index, descriptor, host);
    return &instance->record_;
}

Instance::Instance(std::size_t row_index, const clap_plugin_descriptor_t* descriptor, const clap_host_t* host)
    : row_(&desc::rows()[row_index]),
      table_(&params::table(row_index)),
      shared_(std::make_shared<rt::Shared>(*table_)),
      host_(host),
      row_index_(row_index),
      gui_(std::make_unique<rt::GuiRing>()) {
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

bool Instance::init() {
    params::warm(row_->id_word);
    // The only host extensions the plug-in uses, asked for in this order. The log carries the few things a
    // user should hear about that no call can answer: a silenced block, a state that did not read.
    if (host_ && host_->get_extension) {
        host_latency_ = static_cast<const clap_host_latency_t*>(host_->get_extension(host_, CLAP_EXT_LATENCY));
        host_tail_ = static_cast<const clap_host_tail_t*>(host_->get_extension(host_, CLAP_EXT_TAIL));
        host_params_ = static_cast<const clap_host_params_t*>(host_->get_extension(host_, CLAP_EXT_PARAMS));
        host_state_ = static_cast<const clap_host_state_t*>(host_->get_extension(host_, CLAP_EXT_STATE));
        host_log_ = static_cast<const clap_host_log_t*>(host_->get_extension(host_, CLAP_EXT_LOG));
    }
    log_ = std::make_shared<LogQueue>(host_, host_log_);
    prebuilds_ = dsp::prebuild(row_->id_word, param_map(), std::nullopt) != nullptr;
    // A plug-in whose processor needs a state to play (the drum sampler, the sampled player, the chord
    // generator) starts from its own default; a state the host loads later replaces it. A default that reads a
    // folder of packages is found when something first asks for the state: a host that restores a project
    // loads its own state right after init, and the instance then never reads that folder.
    if (dsp::default_state_on_demand(row_->id_word)) {
        default_pending_ = true;
    } else {
        state_ = dsp::default_state(row_->id_word);
    }
    return true;
}

const std::optional<std::string>& Instance::state() const {
    if (default_pending_) {
        default_pending_ = false;
        state_ = dsp::default_state(row_->id_word);
    }
    return state_;
}

dsp::ParamMap Instance::param_map() const {
    return dsp::processor_params(row_->id_word, table_->param_map(shared_->values()));
}

void Instance::keep_named() {
    for (auto& object : dsp::keep_alive(row_->id_word, param_map())) {
        if (std::find(kept_.begin(), kept_.end(), object) == kept_.end()) kept_.push_back(std::move(object));
    }
}

LiveBox Instance::build() {
    std::unique_ptr<dsp::Processor> processor = dsp::create(row_->id_word);
    if (!processor) return nullptr;
    keep_named();
    processor->prepare(rt::kMaxFrames, float(sample_rate_));
    shared_->set_tap(processor->tap());
    if (log_) processor->set_log(log_);
    processor->set_state(state());
    // The instance keeps the text as it was given (saving again loses nothing); the user hears the fallback and
    // the host's log says why, once for each state.
    if (auto why = processor->state_error(); why && state_logged_at_ != edit_count_) {
        state_logged_at_ = edit_count_;
        log(CLAP_LOG_WARNING, fmt::format("korvane: {}: the saved state cannot be used as it is ({}); the text is "
                                          "kept unchanged",
                                          row_->id_word, *why));
    }
    dsp::ParamMap map = param_map();
    processor->set_params(map);
    if (offline_) processor->set_offline(true);
    // Built while active (a state edit, a load, a render mode, a library change): the host compensates the
    // activation's latency until the next one, whatever the present values need.
    if (shared_->active.load(std::memory_order_acquire)) {
        processor->hold_latency(shared_->latency.load(std::memory_order_acquire));
    }
    auto live = std::make_unique<LiveProcessor>();
    live->processor = std::move(processor);
    live->params = std::move(map);
    rt::index_values(*live, *table_);
    live->offline = offline_;
    if (auto sc = table_->index_by_name("sc_external")) live->sidechain = shared_->value(*sc) >= 0.5;
    return live;
}

bool Instance::activate(double sample_rate) {
    // Before anything is built: a processor sizes its buffers for the rate it is prepared at. A host shows only
    // that the activation failed; its log says why.
    if (!dsp::serves_rate(sample_rate)) {
        log(CLAP_LOG_ERROR, fmt::format("korvane: {}: cannot activate at {} Hz: it plays at rates from {} Hz to {} Hz",
                                        row_->id_word, sample_rate, dsp::kLowestRate, dsp::kHighestRate));
        return false;
    }
    const double previous_rate = sample_rate_;
    sample_rate_ = sample_rate;
    LiveBox live = build();
    if (!live) {
        // No processor of this plug-in exists in this build: refuse rather than run something else.
        sample_rate_ = previous_rate;
        return false;
    }
    // What the host reads now it compensates until the next activation: every processor of this activation
    // plays exactly that late.
    const auto latency = std::uint32_t(live->processor->latency());
    live->processor->hold_latency(latency);
    const std::uint32_t tail = rt::Rt::tail_frames(*row_, live->params, float(sample_rate), latency);
    auto rings = std::make_shared<Rings>();
    // A note effect ends what the processor of the last activation left sounding.
    if (stopped_) {
        dsp::Handover handover;
        handover.previous = stopped_->processor.get();
        handover.same_stream = false;
        live->processor->install_prebuilt(handover);
        stopped_.reset();
    }
    bridge_.reset();
    // The host may hold the tail it was last told of in the last activation or a shorter one it read since, then
    // or while inactive; from here it reads this activation's, if at all.
    if (told_tail_) told_tail_ = std::min(*told_tail_, shared_->shortest_tail_read());
    shared_->forget_tail_reads();
    bridge_ = std::make_unique<rt::Rt>(*row_, *table_, std::move(live), rings, prebuilds_, float(sample_rate_), latency,
                                       host_tail_, told_tail_);
    rings_ = std::move(rings);
    shared_->clear_flags(rt::kFlagRestart | rt::kFlagPrebuild | rt::kFlagApplyMap);
    shared_->tail.store(tail, std::memory_order_release);
    // Only activate writes the latency, so `before` is what the host read at the last activation (0 before the
    // first): an activation that serves a restart for another latency tells the host.
    const std::uint32_t before = shared_->latency.exchange(latency, std::memory_order_acq_rel);
    shared_->active.store(true, std::memory_order_release);
    if (before != latency && host_latency_ && host_latency_->changed) host_latency_->changed(host_);
    return true;
}

void Instance::deactivate() {
    shared_->active.store(false, std::memory_order_release);
    if (bridge_) told_tail_ = bridge_->told();
    // A note effect cannot send the note-offs of what still sounds until it processes again: its processor
    // is kept until the next activation, whose processor sends them.
    if (bridge_ && row_->kind == desc::Kind::note_effect) stopped_ = bridge_->release_live();
    bridge_.reset();  // the live processor and every tail are freed here, on the main thread
    rings_.reset();
}

void Instance::edit_state(std::optional<std::string> state) {
    if (state == this->state()) return;
    state_ = std::move(state);
    ++edit_count_;
    edit_pending_ = true;
    if (host_state_ && host_state_->mark_dirty) host_state_->mark_dirty(host_);
    pump_edits(false);
}

void Instance::pump_edits(bool force) {
    if (!edit_pending_) return;
    if (!shared_->active.load(std::memory_order_acquire)) {
        edit_pending_ = false;  // the next activation builds from the new state
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!force && last_push_ && (now < *last_push_ || now - *last_push_ < kEditThrottle)) return;
    if (!builds_have_room()) return;  // stays pending
    LiveBox live = build();
    if (!live) return;
    live->ring_out = true;
    rings_->builds.push(std::move(live));
    edit_pending_ = false;
    last_push_ = now;
    if (host_ && host_->request_process) host_->request_process(host_);
}

void Instance::log(clap_log_severity severity, std::string text) {
    if (log_) log_->write(severity, std::move(text));
}

void Instance::request_flush() {
    if (host_params_ && host_params_->request_flush) host_params_->request_flush(host_);
}

bool Instance::load(std::span<const double> values, std::optional<std::string> state) {
    const bool active = shared_->active.load(std::memory_order_acquire);
    // Checked before anything changes, so a refused load leaves values, state and processor as they were.
    if (active && !builds_have_room()) return false;
    default_pending_ = false;  // the loaded state replaces the default, found or not
    bool same = state == state_ && !edit_pending_;
    for (std::size_t i = 0; i < values.size() && i < table_->defs.size(); ++i) {
        same = same && shared_->value(i) == values[i];
        shared_->set_value(i, values[i]);
    }
    state_ = std::move(state);
    ++edit_count_;
    // The loaded state supersedes an editor edit still waiting for its turn.
    edit_pending_ = false;
    // Reloading what already plays would only restart the processor from silence.
    if (!active || same) return true;
    push_ring_out_build();
    return true;
}

bool Instance::set_render_offline(bool offline) {
    if (offline == offline_) return true;
    const bool active = shared_->active.load(std::memory_order_acquire);
    if (active && !builds_have_room()) return false;  // the mode stays as it was
    offline_ = offline;
    if (!active) return true;
    push_ring_out_build();
    return true;
}

// The caller has checked that the ring has room; the processor playing now rings out behind the new one.
void Instance::push_ring_out_build() {
    if (LiveBox live = build()) {  // an active instance always has its processor
        live->ring_out = true;
        rings_->builds.push(std::move(live));
    }
}

void Instance::on_main_thread() {
    if (log_) log_->deliver();
    const std::uint32_t flags = shared_->read_flags();
    if (flags & rt::kFlagGarbage) {
        shared_->clear_flags(rt::kFlagGarbage);
        if (rings_) {
            LiveBox live;
            while (rings_->retired.pop(live)) live.reset();
            PrebuiltBox object;
            while (rings_->displaced.pop(object)) object.reset();
        }
    }
    if (flags & rt::kFlagPrebuild) {
        shared_->clear_flags(rt::kFlagPrebuild);
        if (prebuilds_) {
            if (auto object = dsp::prebuild(row_->id_word, param_map(), state())) {
                if (rings_ && !rings_->prebuilt.push(std::move(object))) shared_->set_flags(rt::kFlagPrebuild);
            }
        } else {
            keep_named();  // before the audio thread applies the map and takes up what it names
            shared_->set_flags(rt::kFlagApplyMap);
        }
        if (host_ && host_->request_process) host_->request_process(host_);
    }
    if (flags & rt::kFlagRebuild) {
        shared_->clear_flags(rt::kFlagRebuild);
        if (shared_->active.load(std::memory_order_acquire)) {
            if (!builds_have_room()) {
                shared_->set_flags(rt::kFlagRebuild);
                if (host_ && host_->request_callback) host_->request_callback(host_);
            } else if (LiveBox live = build()) {
                rings_->builds.push(std::move(live));
            }
        }
    }
    if (flags & rt::kFlagSilenced) {
        shared_->clear_flags(rt::kFlagSilenced);
        if (!silence_logged_) {  // once per instance: a host log is no place for one line per block
            silence_logged_ = true;
            log(CLAP_LOG_WARNING, fmt::format("korvane: {}: the output was not a finite number (NaN or infinity); that "
                                              "block was silenced and the processor reset",
                                              row_->id_word));
        }
    }
    if (flags & rt::kFlagTail) {
        // The audio thread asked for the tail of the settings it plays: worked out here, it takes the answer in
        // at its next call.
        shared_->clear_flags(rt::kFlagTail);
        if (bridge_) {
            if (rt::TailWork* work = bridge_->tail_work()) work->work_out();
        }
        if (host_ && host_->request_process) host_->request_process(host_);
    }
    if (flags & rt::kFlagRestart) {
        if (host_ && host_->request_restart) host_->request_restart(host_);
    }
}

bool Instance::c_init(const clap_plugin_t* plugin) { return from(plugin)->init(); }

void Instance::c_destroy(const clap_plugin_t* plugin) {
    Instance* self = from(plugin);
    self->editor_.reset();  // the editor ends its gestures and notes while the instance is whole
    // Lines queued so far reach the host now; a loader finishing later reaches nothing.
    if (self->log_) self->log_->detach();
    delete self;
}

bool Instance::c_activate(const clap_plugin_t* plugin, double sample_rate, std::uint32_t, std::uint32_t) {
    return from(plugin)->activate(sample_rate);
}

void Instance::c_deactivate(const clap_plugin_t* plugin) { from(plugin)->deactivate(); }

bool Instance::c_start_processing(const clap_plugin_t* plugin) {
    if (rt::Rt* bridge = from(plugin)->bridge_.get()) bridge->set_processing(true);
    return true;
}

void Instance::c_stop_processing(const clap_plugin_t* plugin) {
    if (rt::Rt* bridge = from(plugin)->bridge_.get()) bridge->set_processing(false);
}

void Instance::c_reset(const clap_plugin_t* plugin) {
    if (rt::Rt* bridge = from(plugin)->bridge_.get()) bridge->reset();
}

clap_process_status Instance::c_process(const clap_plugin_t* plugin, const clap_process_t* process) {
    Instance* self = from(plugin);
    if (!process || !self->bridge_) return CLAP_PROCESS_ERROR;
    rt::DenormalGuard guard;
    self->bridge_->process(*self->shared_, self->host_, *process, *self->gui_);
    return CLAP_PROCESS_CONTINUE;
}

const void* Instance::c_get_extension(const clap_plugin_t* plugin, const char* id) {
    return extension(*from(plugin), id);
}

void Instance::c_on_main_thread(const clap_plugin_t* plugin) { from(plugin)->on_main_thread(); }

}  // namespace plugin
