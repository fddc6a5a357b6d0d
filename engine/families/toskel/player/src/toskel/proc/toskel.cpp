// The processor's lifecycle off the audio path: construction, preparation, parameters, state loads and the
// rig install.
#include "toskel/proc/toskel.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "dsp/handover.h"
#include "dsp/records.h"
#include "toskel/cab/min_phase.h"
#include "toskel/rig/bound.h"
#include "toskel/rig/played.h"
#include "toskel/rig/voicings.h"

namespace toskel::proc {
namespace {

// The parameter rows of the built-in record, in table order.
std::span<const dsp::ParamSpec> rows() noexcept { return dsp::records::toskel().params; }

float clamp_row(std::size_t i, double v) noexcept {
    const dsp::ParamSpec& r = rows()[i];
    return float(std::isfinite(v) ? std::clamp(v, r.min, r.max) : r.def);
}

// Whether two rigs play through the same runtime: same network, cabinet, voicing and instrument. Everything
// else (gain, level, tone values, name, report, target) only changes the goal values.
bool same_runtime(const rig::Rig& a, const rig::Rig& b) {
    return a.cab_db == b.cab_db && a.voicing == b.voicing && a.instrument == b.instrument &&
           a.learned == b.learned && a.nam == b.nam;
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace

Toskel::Toskel()
    : chans_{amp::Chan(48000.0f), amp::Chan(48000.0f)},
      rig_(rig::Rig::fallback()),
      traces_(0, 1),
      voicing_(&rig_.voicing_row()),
      params_(rig_runtime::default_knobs()) {
    retarget();
    smoothed_ = goal_;
}

Toskel::~Toskel() = default;

void Toskel::prepare(std::size_t max_frames, float sample_rate) {
    (void)max_frames;
    const bool changed = sample_rate != rate_;
    rate_ = sample_rate;
    traces_.prepare(sample_rate);
    if (changed) chans_ = {amp::Chan(sample_rate), amp::Chan(sample_rate)};
    // Every own-channel install made at this rate then fits without allocating.
    const std::size_t taps_max = cab::cab_len(true, sample_rate);
    for (amp::Chan& c : chans_) c.cab.reserve(taps_max);

    // Room for the longest bridge delay at this rate (the lowest capture rate's): any rig's delay is padded to
    // any held latency.
    const std::size_t longest = neural::infer::Bridge::latency_for(sample_rate, 8000.0f);
    for (std::vector<float>& line : pad_lines_) line.assign(longest + 1, 0.0f);
    pad_write_ = 0;
    held_ = kNotHeld;
    waiting_.reset();

    rig::Rig rig = pending_ ? std::move(pending_->rig) : rig_;
    const double cut = pending_ ? pending_->cut_db : cut_db_;
    pending_.reset();
    rig_runtime::Prepared bundle = rig_runtime::Prepared::make(std::move(rig), sample_rate);
    bundle.cut_db = cut;
    install(bundle);
    swap_fade_ = 1.0f;
    snap_ = true;
}

void Toskel::set_params(const dsp::ParamMap& params) {
    for (std::size_t i = 0; i < rig_runtime::kKnobCount; ++i) {
        const dsp::ParamSpec& r = rows()[i];
        params_[i] = clamp_row(i, dsp::get(params, r.name, r.def));
    }
    retarget();
}

bool Toskel::set_param_real(std::size_t index, double value) noexcept {
    if (index >= rig_runtime::kKnobCount) return false;
    params_[index] = clamp_row(index, value);
    retarget();
    return true;
}

void Toskel::set_state(const std::optional<std::string>& state) {
    retired_.reset();

    if (last_state_ == state) {
        // Unchanged: only pick up a target section registered since the rig was loaded.
        if (pending_) {
            if (!pending_->target && pending_->rig.target) {
                pending_->target = rig_runtime::target_get(*pending_->rig.target);
            }
        } else if (!target_ && rig_.target) {
            target_ = rig_runtime::target_get(*rig_.target);
            playhead_ = 0;
        }
        return;
    }
    last_state_ = state;

    // A text that does not read plays the fallback; the reason is kept for the host's log.
    std::string why;
    std::optional<rig::Rig> read = rig::Rig::parse(view(state), &why);
    state_error_.reset();
    if (state && !read) state_error_ = "the rig does not read (" + why + "), so the Crunch guitar starting rig plays";
    // An unknown voicing, values past what the player's own rigs and knobs make (played held to those
    // ranges), and a rig that would play louder than the player's own rigs (its level held) are told; the
    // rest of the rig plays.
    std::string told;
    rig::bound::Held bound;
    if (read) {
        if (auto unknown = rig::unknown_voicing(read->instrument, read->voicing)) told = *unknown;
        const std::string held = rig::played::held_reason(*read);
        if (!held.empty()) told += (told.empty() ? "" : "; ") + held;
        bound = rig::bound::held(*read);
        if (!bound.told.empty()) told += (told.empty() ? "" : "; ") + bound.told;
    }
    if (!told.empty()) state_error_ = told + "; the rest of it is used";
    rig::Rig rig = read ? std::move(*read) : rig::Rig::fallback();
    if (!pending_ && same_runtime(rig, rig_)) {
        auto target = rig.target ? rig_runtime::target_get(*rig.target) : nullptr;
        if (target != target_) playhead_ = 0;
        target_ = std::move(target);
        rig_ = std::move(rig);
        cut_db_ = bound.cut_db;
        retarget();
        return;
    }
    rig_runtime::Prepared bundle = rig_runtime::Prepared::make(std::move(rig), rate_);
    bundle.cut_db = bound.cut_db;
    if (!bundle.refusal.empty()) {
        state_error_ = (told.empty() ? std::string() : told + "; ") + "the rig's network does not play (" +
                       bundle.refusal + "), so the rig plays without it";
    }
    if (!started_) {
        // Nothing has been heard yet: play the new rig from the first sample rather than fading the one this
        // processor was prepared with out and back in. What it replaces is freed here, off the audio thread.
        pending_.reset();
        waiting_.reset();
        install(bundle);
        if (held_ != kNotHeld) hold_latency(held_);
        return;
    }
    if (held_ != kNotHeld && bundle.runtime && bundle.runtime->latency() > held_) {
        // It cannot play as late as the host compensates: the rig that plays stays until the next activation.
        waiting_ = std::move(bundle.runtime);
        return;
    }
    waiting_.reset();
    pending_ = std::make_unique<rig_runtime::Prepared>(std::move(bundle));
}

void Toskel::install(rig_runtime::Prepared& bundle) {
    std::swap(rig_, bundle.rig);
    std::swap(cut_db_, bundle.cut_db);
    voicing_ = &rig_.voicing_row();
    for (amp::Chan& c : chans_) {
        c.cab.set_taps(bundle.cab);  // allocates only beyond what prepare reserved
        c.reset();
        c.invalidate();
    }
    std::swap(target_, bundle.target);
    std::swap(runtime_, bundle.runtime);
    if (runtime_) runtime_->clear(true);
    goal_ = rig_runtime::goal_params(
        rig_, std::span<const float, rig_runtime::kToneKnobs>(params_.data(), rig_runtime::kToneKnobs), cut_db_);
    smoothed_ = goal_;
    playhead_ = 0;
    fit_pad();
}

void Toskel::fit_pad() noexcept {
    const std::size_t bridge = runtime_ ? runtime_->latency() : 0;
    const std::size_t room = pad_lines_[0].empty() ? 0 : pad_lines_[0].size() - 1;
    pad_ = held_ == kNotHeld || bridge >= held_ ? 0 : std::min(held_ - bridge, room);
}

void Toskel::hold_latency(std::size_t frames) noexcept {
    held_ = frames;
    if (waiting_ && !started_ && waiting_->latency() <= held_) {
        // Held longer again before anything played: the rig's network fits after all.
        runtime_ = std::move(waiting_);
        runtime_->clear();
    }
    if (runtime_ && runtime_->latency() > held_) {
        // The rig's channels play on without the network until a handover brings the rig that played before.
        for (amp::Chan& c : chans_) {
            c.reset();
            c.invalidate();
        }
        waiting_ = std::move(runtime_);
    }
    fit_pad();
}

bool Toskel::install_prebuilt(dsp::Prebuilt& object) noexcept {
    auto* handover = dynamic_cast<dsp::Handover*>(&object);
    if (!handover || !handover->same_stream || !waiting_) return false;
    auto* other = dynamic_cast<Toskel*>(handover->previous);
    if (!other || other == this || other->rate_ != rate_ || other->held_ != held_) return false;
    // Everything that makes the sound, swapped: the other goes off to be freed with what this one had. The
    // knobs stay this processor's (the runtime has set the present values), as do the tap, the state text and
    // the rig that waits.
    std::swap(chans_, other->chans_);
    std::swap(rig_, other->rig_);
    std::swap(cut_db_, other->cut_db_);
    std::swap(pending_, other->pending_);
    std::swap(retired_, other->retired_);
    std::swap(runtime_, other->runtime_);
    std::swap(mono_count_, other->mono_count_);
    std::swap(target_, other->target_);
    std::swap(playhead_, other->playhead_);
    std::swap(swap_fade_, other->swap_fade_);
    std::swap(swap_fade_end_, other->swap_fade_end_);
    std::swap(smoothed_, other->smoothed_);
    std::swap(ab_mix_, other->ab_mix_);
    std::swap(played_ms_, other->played_ms_);
    std::swap(snap_, other->snap_);
    std::swap(mono_, other->mono_);
    std::swap(playing_, other->playing_);
    std::swap(started_, other->started_);
    std::swap(pad_lines_, other->pad_lines_);
    std::swap(pad_write_, other->pad_write_);
    std::swap(pad_, other->pad_);
    for (Toskel* t : {this, other}) {
        t->voicing_ = &t->rig_.voicing_row();
        t->retarget();
    }
    return true;
}

void Toskel::retarget() noexcept {
    goal_ = rig_runtime::goal_params(
        rig_, std::span<const float, rig_runtime::kToneKnobs>(params_.data(), rig_runtime::kToneKnobs), cut_db_);
    ab_goal_ = params_[rig_runtime::knob::ab] > 0.5f ? 1.0f : 0.0f;
}

void Toskel::reset() noexcept {
    for (amp::Chan& c : chans_) c.reset();
    if (runtime_) runtime_->clear();
    for (std::vector<float>& line : pad_lines_) std::fill(line.begin(), line.end(), 0.0f);
    playhead_ = 0;
    mono_count_ = 0;
    played_ms_ = 0.0f;  // a loudness followed through a bad block would be no reference for the A/B switch
}

std::size_t Toskel::latency() const noexcept {
    const rig_runtime::LearnedRt* rt = waiting_ ? waiting_.get() : pending_ ? pending_->runtime.get() : runtime_.get();
    return rt ? rt->latency() : 0;
}

std::shared_ptr<dsp::tap::FxTap> Toskel::tap() { return traces_.tap(); }

}  // namespace toskel::proc