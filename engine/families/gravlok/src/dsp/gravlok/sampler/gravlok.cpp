// The sampler's lifecycle: construction, prepare, the kit-wide values, the state and the kit requests.
#include "dsp/gravlok/sampler/gravlok.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include <fmt/format.h>

#include "core/utf8.h"
#include "dsp/rows/compressor_rows.h"
#include "dsp/rows/buscomp_rows.h"
#include "dsp/gravlok/kit/cache.h"
#include "dsp/gravlok/library/changes.h"
#include "dsp/gravlok/library/install.h"
#include "dsp/gravlok/library/generation.h"
#include "dsp/gravlok/library/kits.h"
#include "dsp/records.h"
#include "dsp/row_key.h"
#include "dsp/rows/reverb_rows.h"

namespace dsp::gravlok::sampler {
namespace {

namespace k = state::kit_row;

// Keys of the kit bus's embedded processors, checked against their records when compiling.
consteval std::string_view glue_key(std::string_view key) { return row_key(records::rows::kBuscompParams, key); }
consteval std::string_view room_key(std::string_view key) { return row_key(records::rows::kReverbParams, key); }
consteval std::string_view parallel_key(std::string_view key) {
    return row_key(records::rows::kCompressorParams, key);
}

void fill(ParamMap& map, std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) map.insert_or_assign(std::string(key), 0.0);
}

void put(ParamMap& map, std::string_view key, double v) noexcept { map.find(key)->second = v; }

bool same_spec(const kit::LoadSpec& a, const kit::LoadSpec& b) {
    const bool same_dir = a.dir == b.dir || kit::component_key(a.dir) == kit::component_key(b.dir);
    return same_dir && a.samples == b.samples && a.muted == b.muted;
}

// Whether anything (a folder, a file, a link) stands at the state's kit path.
bool folder_exists(const std::optional<std::string>& kit) {
    if (!kit || kit->empty()) return false;
    std::error_code ec;
    return std::filesystem::symlink_status(*kit, ec).type() != std::filesystem::file_type::not_found && !ec;
}

}  // namespace

Gravlok::Gravlok()
    : slot_(std::make_shared<kit::Slot>()),
      chains_(128),
      room_send_l_(kChunk),
      room_send_r_(kChunk),
      par_l_(kChunk),
      par_r_(kChunk),
      scratch_l_(kChunk),
      scratch_r_(kChunk),
      tap_(tap::FxTap::make(2, 128)) {
    pad_rt_.fill(PadRt::from(state::pad_defaults()));
    for (auto& row : rr_last_) row.fill(0xFFFF);
    for (auto& g : mic_gain_) g = {1.0f, 1.0f};
    fill(glue_params_, {glue_key("threshold_db"), glue_key("ratio"), glue_key("attack_ms"), glue_key("auto_release"),
                        glue_key("makeup_db"), glue_key("mix"), glue_key("sc_hpf_hz")});
    fill(room_params_, {room_key("algo"), room_key("size"), room_key("decay_s"), room_key("predelay_ms"),
                        room_key("low_cut"), room_key("high_cut"), room_key("damping"), room_key("mix"),
                        room_key("width"), room_key("early"), room_key("mod_depth")});
    glue_.prepare(max_frames_, rate_);
    room_.prepare(max_frames_, rate_);
    parallel_.prepare(max_frames_, rate_);
    for (auto& c : chains_) c.prepare(rate_);
    tap_->set_rates(48000.0f, 0.0f);
    params_ = default_params(records::gravlok());
    prepare_parallel();
    apply_params();
}

Gravlok::~Gravlok() = default;

void Gravlok::prepare_parallel() {
    ParamMap p;
    p.insert_or_assign(std::string(parallel_key("threshold_db")), -34);
    p.insert_or_assign(std::string(parallel_key("ratio")), 10);
    p.insert_or_assign(std::string(parallel_key("attack_ms")), 0.8);
    p.insert_or_assign(std::string(parallel_key("release_ms")), 90);
    p.insert_or_assign(std::string(parallel_key("knee_db")), 6);
    p.insert_or_assign(std::string(parallel_key("makeup_db")), 14);
    p.insert_or_assign(std::string(parallel_key("mix")), 1);
    parallel_.set_params(p);
}

void Gravlok::prepare(std::size_t max_frames, float sample_rate) {
    const float old = rate_;
    rate_ = sample_rate;
    max_frames_ = max_frames;
    glue_.prepare(max_frames, sample_rate);
    room_.prepare(max_frames, sample_rate);
    for (auto& c : chains_) c.prepare(sample_rate);
    parallel_.prepare(max_frames, sample_rate);
    prepare_parallel();
    bus_drive_ready_ = false;
    bus_eq_fresh_ = true;
    frames_ = 0;
    tap_->set_rates(sample_rate, 0.0f);
    apply_params();
    if (std::abs(sample_rate - old) > 0.5f && spec_) request();
}

void Gravlok::set_params(const ParamMap& params) {
    // In place over the record's keys: a key the map lacks reads as its row's default; nothing is allocated.
    const auto rows = state::kit_rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto it = params.find(rows[i].name);
        params_.find(rows[i].name)->second = it == params.end() ? rows[i].def : it->second;
    }
    apply_params();
}

void Gravlok::apply_params() {
    for (std::size_t i = 0; i < kit_vals_.size(); ++i) kit_vals_[i] = float(base_.param(params_, i));
    if (!started_) out_gain_ = std::pow(10.0f, kit_vals_[k::level_db] / 20.0f);
    const float g = kit_vals_[k::glue];
    put(glue_params_, glue_key("threshold_db"), -22.0 * g - 2.0);
    put(glue_params_, glue_key("ratio"), g > 0.6f ? 4.0 : 2.0);
    put(glue_params_, glue_key("attack_ms"), 10);
    put(glue_params_, glue_key("auto_release"), 1);
    put(glue_params_, glue_key("makeup_db"), 5.0 * g);
    put(glue_params_, glue_key("mix"), 1);
    put(glue_params_, glue_key("sc_hpf_hz"), 60);
    glue_.set_params(glue_params_);
    const double s = kit_vals_[k::room_size];
    put(room_params_, room_key("algo"), 3);
    put(room_params_, room_key("size"), s);
    put(room_params_, room_key("decay_s"), kit_vals_[k::room_decay_s]);
    put(room_params_, room_key("predelay_ms"), 4.0 + 16.0 * s);
    put(room_params_, room_key("low_cut"), 180);
    put(room_params_, room_key("high_cut"), 9000);
    put(room_params_, room_key("damping"), 0.45);
    put(room_params_, room_key("mix"), 1);
    put(room_params_, room_key("width"), 1);
    put(room_params_, room_key("early"), 0.55);
    put(room_params_, room_key("mod_depth"), 0.15);
    room_.set_params(room_params_);
}

void Gravlok::set_state(const std::optional<std::string>& text) {
    const std::uint64_t gen = library::GENERATION.load(std::memory_order_acquire);
    if (text == state_text_) {
        if (spec_ || !text || gen == lib_gen_) return;
        lib_gen_ = gen;
    } else {
        lib_gen_ = gen;
        state_text_ = text;
    }
    state::State st;
    state_error_.reset();
    std::vector<std::string> notes;  // what the text holds that does not play, when the rest of it is used
    if (text) {
        // An empty or blank text is no JSON either: told like any other text that does not read.
        state::State::Reading read = state::State::read(*text);
        st = std::move(read.state);
        if (read.refused) state_error_ = *read.refused + ", so none of it is used and no kit plays";
        notes = std::move(read.notes);
    }
    Base b;
    b.raw = st.raw;
    std::string unusable;  // why the kit cannot be loaded, if it cannot
    if (const auto dir = resolve_dir(st)) {
        if (const auto manifest = kit::manifest(*dir)) {
            b = base(st, **manifest);
            const std::vector<std::string>& mics = (*manifest)->mics;
            for (const auto& [name, values] : st.mics) {
                if (std::find(mics.begin(), mics.end(), name) == mics.end()) {
                    notes.push_back(fmt::format("{}: the kit has no mic of that name, so its values are not used",
                                                core::shown_text("mics." + name)));
                }
            }
        } else {
            unusable = manifest.error();
        }
    } else if (st.kit || st.kit_id) {
        unusable = unresolved_reason(st);
    }
    if (!state_error_ && !notes.empty()) {
        std::string joined;
        for (const std::string& n : notes) joined += (joined.empty() ? "" : "; ") + n;
        state_error_ = joined + "; the rest of it is used";
    }
    raw_ = st.raw;
    bool solo = false;
    for (std::size_t n = 0; n < 128; ++n) {
        const PadRt rt = PadRt::from(st.pad_over(std::uint8_t(n), b.pad(std::uint8_t(n))));
        chains_[n].configure(rt);
        pad_rt_[n] = rt;
        solo = solo || rt.solo;
    }
    any_solo_ = solo;
    mic_count_ = 0;
    std::vector<std::string> names;
    for (const auto& [name, values] : b.mics) names.push_back(name);
    for (const auto& [name, values] : st.mics) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    for (std::size_t i = 0; i < names.size() && mic_count_ < mic_set_.size(); ++i) {
        const state::MicValues v = st.mic_over(names[i], b.mic(names[i]));
        const float gain = v[2] > 0.5 ? 0.0f : std::pow(10.0f, float(v[0]) / 20.0f);
        const float angle = float((v[1] + 1.0) * 0.25 * std::numbers::pi);
        mic_set_[mic_count_++] = {kit::name_hash(names[i]), gain * std::cos(angle) * 1.4142135f,
                                  gain * std::sin(angle) * 1.4142135f};
    }
    resolve_mics();
    base_ = std::move(b);
    apply_params();

    auto new_spec = spec_for(st, rate_);
    // A kit that is not there may be downloaded, but never over a folder that is there and did not read: the
    // installer would replace it with the user's files in it.
    bool downloading = false;  // the log hears how the download of the state's pack ends instead
    if (!new_spec && !folder_exists(st.kit) && !resolve_dir(st)) {
        if (const std::optional<std::string> id = download_id(st)) {
            // The starter pack: what a new instance names when the kits folder holds no kit.
            if (slot_->log && text && !st.kit && *id == kStarterKit) downloading = starter_reported(*id);
            else library::ensure_download(*id);
        }
    }
    if (!new_spec && (st.kit || st.kit_id) && slot_->log && text && !downloading) report_unusable(st, unusable);
    const bool both_absent = !spec_ && !new_spec;
    const bool equal = spec_ && new_spec && same_spec(*spec_, *new_spec);
    if (both_absent || equal) {
        if (slot_->requested.load(std::memory_order_acquire) == 0 && spec_) request();
        else if (both_absent && slot_->requested.load(std::memory_order_acquire) != 0) request();
        return;
    }
    spec_ = std::move(new_spec);
    request();
}

// A kit the state names that is not installed, or whose document does not read: the state keeps it (a later
// load or activation finds it once it is back, or installed), and the host's log says which, why and where it
// was looked for.
void Gravlok::report_unusable(const state::State& st, const std::string& why) {
    const std::string named = st.kit && !st.kit->empty() ? *st.kit : st.kit_id.value_or("");
    const std::string where = why + "; looked in the kits folder " + core::shown_path(library::kits_root().native());
    warn_unusable(*slot_->log, std::hash<std::string>{}("gravlok kit\n" + named),
                  {.what = "gravlok: the kit", .name = named, .fails = "that the state names cannot be loaded",
                   .why = where, .then = "its pads stay silent, and the state keeps the kit for when it is back"});
}

// The starter pack is downloaded when no kit is installed: while it may still come the log says nothing, and a
// download that fails is told with its reason, from the thread that ran it, as what it is: no state named a kit.
bool Gravlok::starter_reported(const std::string& id) {
    const std::weak_ptr<HostLog> weak = slot_->log;
    const auto tell = [weak, id, folder = core::shown_path(library::kits_root().native())](std::string_view why) {
        if (const std::shared_ptr<HostLog> log = weak.lock()) {
            warn_unusable(*log, std::hash<std::string>{}("gravlok starter\n" + id + "\n" + std::string(why)),
                          {.what = "gravlok: the starter pack", .name = id, .fails = "could not be downloaded",
                           .why = why, .then = "its pads stay silent until a kit is installed in the kits folder " + folder});
        }
    };
    // An earlier attempt in this process failed, and no second one starts: told now, with nothing to wait for.
    if (const std::optional<library::InstallStatus> earlier = library::status_of(id); earlier && earlier->stage == "failed") {
        tell(earlier->error.value_or("no reason given"));
        return true;
    }
    // Registered before the download starts, so that no ending is missed.
    library::on_install_failed([weak, id, tell](std::string_view failed, std::string_view why) {
        if (weak.expired()) return false;
        if (failed != id) return true;
        tell(why);
        return false;
    });
    library::ensure_download(id);
    const std::optional<library::InstallStatus> status = library::status_of(id);
    if (!status || status->stage == "done") return false;  // none started (something stands at its folder) or over
    // Failed already (the listener may have told it too: the log keeps one line of it).
    if (status->stage == "failed") tell(status->error.value_or("no reason given"));
    return true;
}

void Gravlok::request() {
    if (!spec_) {
        slot_->requested.store(0, std::memory_order_release);
        slot_->store(nullptr);
        return;
    }
    spec_->rate = rate_;
    const std::uint64_t key = spec_->key();
    slot_->requested.store(key, std::memory_order_release);
    const kit::Status st = kit::request(*spec_, slot_);
    if (const auto* ready = std::get_if<kit::Ready>(&st)) {
        slot_->store(ready->kit);
        slot_->report_faults(*ready->kit);  // an answer from the cache; a load in progress reports when it ends
    } else if (const auto* failed = std::get_if<kit::Failed>(&st)) {
        slot_->store(nullptr);
        slot_->report(key, spec_->dir, failed->error);
    }
    if (offline_) wait_loaded(kOfflineWait);
}

bool Gravlok::wait_loaded(std::chrono::milliseconds timeout) {
    const std::uint64_t key = slot_->requested.load(std::memory_order_acquire);
    if (key == 0) return true;
    const kit::Status st = kit::wait(key, timeout);
    if (const auto* ready = std::get_if<kit::Ready>(&st)) {
        if (slot_->requested.load(std::memory_order_acquire) == key) slot_->store(ready->kit);
        return true;
    }
    return false;
}

void Gravlok::set_offline(bool offline) {
    offline_ = offline;
    if (offline) wait_loaded(kOfflineWait);
}

void Gravlok::resolve_mics() noexcept {
    const kit::Kit* kit = kit_;
    if (!kit) return;
    for (std::size_t j = 0; j < kit->mic_hashes.size() && j < mic_gain_.size(); ++j) {
        mic_gain_[j] = {1.0f, 1.0f};
        for (std::size_t i = 0; i < mic_count_; ++i) {
            if (mic_set_[i].hash == kit->mic_hashes[j]) {
                mic_gain_[j] = {mic_set_[i].left, mic_set_[i].right};
                break;
            }
        }
    }
}

void Gravlok::reset() noexcept {
    for (auto& c : chains_) c.reset();
    parallel_.reset();
    bus_drive_ready_ = false;
    bus_eq_fresh_ = true;
    frames_ = 0;
    for (auto& v : voices_) {
        v.active = false;
        v.lp_state = {};
        v.hp_state = {};
    }
    prev_kit_ = nullptr;
    slot_->hold(1, nullptr);
    glue_.reset();
    room_.reset();
    room_tail_ = 0;
    out_gain_ = std::pow(10.0f, kit_vals_[k::level_db] / 20.0f);
}

std::size_t Gravlok::active_voices() const noexcept {
    std::size_t n = 0;
    for (const auto& v : voices_) n += v.active ? 1 : 0;
    return n;
}

}  // namespace dsp::gravlok::sampler
