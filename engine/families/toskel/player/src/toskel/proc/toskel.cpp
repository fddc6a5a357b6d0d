// The processor's lifecycle off the audio path: construction, preparation, parameters, state loads and the
// rig install.
#include "toskel/proc/toskel.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "dsp/records.h"
#include "toskel/cab/min_phase.h"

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

    rig::Rig rig = pending_ ? std::move(pending_->rig) : rig_;
    pending_.reset();
    rig_runtime::Prepared bundle = rig_runtime::Prepared::make(std::move(rig), sample_rate);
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
    rig::Rig rig = read ? std::move(*read) : rig::Rig::fallback();
    if (!pending_ && same_runtime(rig, rig_)) {
        auto target = rig.target ? rig_runtime::target_get(*rig.target) : nullptr;
        if (target != target_) playhead_ = 0;
        target_ = std::move(target);
        rig_ = std::move(rig);
        retarget();
        return;
    }
    rig_runtime::Prepared bundle = rig_runtime::Prepared::make(std::move(rig), rate_);
    if (!bundle.refusal.empty())
        state_error_ = "the rig's network does not play (" + bundle.refusal + "), so the rig plays without it";
    if (!started_) {
        // Nothing has been heard yet: play the new rig from the first sample rather than fading the one this
        // processor was prepared with out and back in. What it replaces is freed here, off the audio thread.
        pending_.reset();
        install(bundle);
        return;
    }
    pending_ = std::make_unique<rig_runtime::Prepared>(std::move(bundle));
}

void Toskel::install(rig_runtime::Prepared& bundle) {
    std::swap(rig_, bundle.rig);
    voicing_ = &rig_.voicing_row();
    for (amp::Chan& c : chans_) {
        c.cab.set_taps(bundle.cab);  // allocates only beyond what prepare reserved
        c.reset();
        c.invalidate();
    }
    std::swap(target_, bundle.target);
    std::swap(runtime_, bundle.runtime);
    if (runtime_) {
        for (amp::Chan& c : runtime_->chans) {
            c.reset();
            c.invalidate();
        }
        if (runtime_->bridges) {
            for (auto& b : *runtime_->bridges) b.clear();
        }
    }
    goal_ = rig_runtime::goal_params(
        rig_, std::span<const float, rig_runtime::kToneKnobs>(params_.data(), rig_runtime::kToneKnobs));
    smoothed_ = goal_;
    playhead_ = 0;
}

void Toskel::retarget() noexcept {
    goal_ = rig_runtime::goal_params(
        rig_, std::span<const float, rig_runtime::kToneKnobs>(params_.data(), rig_runtime::kToneKnobs));
    ab_goal_ = params_[rig_runtime::knob::ab] > 0.5f ? 1.0f : 0.0f;
}

void Toskel::reset() noexcept {
    for (amp::Chan& c : chans_) c.reset();
    if (runtime_) {
        for (amp::Chan& c : runtime_->chans) c.reset();
        if (runtime_->bridges) {
            for (auto& b : *runtime_->bridges) b.clear();
        }
    }
    playhead_ = 0;
    mono_count_ = 0;
    played_ms_ = 0.0f;  // a loudness followed through a bad block would be no reference for the A/B switch
}

std::size_t Toskel::latency() const noexcept {
    const rig_runtime::LearnedRt* rt = pending_ ? pending_->runtime.get() : runtime_.get();
    return rt ? rt->latency() : 0;
}

std::shared_ptr<dsp::tap::FxTap> Toskel::tap() { return traces_.tap(); }

}  // namespace toskel::proc