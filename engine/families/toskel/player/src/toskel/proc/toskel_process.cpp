// The processor's audio path: mono detection, parameter smoothing, the two channels with the swap fade, the
// rig swap, the A/B switch and the meters.
#include <algorithm>
#include <array>
#include <cmath>

#include "toskel/proc/toskel.h"
#include "toskel/rig_runtime/bridged.h"

namespace toskel::proc {
namespace {

using amp::ChanParams;

// The thirteen values that glide towards their goals.
constexpr float ChanParams::*kFields[] = {
    &ChanParams::input,     &ChanParams::gain_db, &ChanParams::tight_hz,  &ChanParams::push_db,
    &ChanParams::sag,       &ChanParams::low_clean, &ChanParams::bass_db, &ChanParams::mid_db,
    &ChanParams::treble_db, &ChanParams::presence_db, &ChanParams::cab_blend, &ChanParams::level,
    &ChanParams::gain,
};

// Input trim, cabinet blend and level ramp across a block of n samples from `from` to `to`; the rest changes
// per block.
struct Ramp {
    const ChanParams& from;
    const ChanParams& to;
    float inv_n;

    // The ramped value of one field at sample i.
    float operator()(std::size_t i, float ChanParams::*f) const noexcept {
        const float t = float(i + 1) * inv_n;
        return from.*f + (to.*f - from.*f) * t;
    }
    // The three ramps over samples i0 to i0 + f.
    void fill(std::size_t i0, std::size_t f, float* input, float* blend, float* level) const noexcept {
        for (std::size_t i = 0; i < f; ++i) {
            input[i] = (*this)(i0 + i, &ChanParams::input);
            blend[i] = (*this)(i0 + i, &ChanParams::cab_blend);
            level[i] = (*this)(i0 + i, &ChanParams::level);
        }
    }
    // The parameters for sample i: `to` with the three ramped fields.
    ChanParams at(std::size_t i) const noexcept {
        ChanParams p = to;
        p.input = (*this)(i, &ChanParams::input);
        p.cab_blend = (*this)(i, &ChanParams::cab_blend);
        p.level = (*this)(i, &ChanParams::level);
        return p;
    }
};

// The swap fade over one channel's block, starting at `fade` and moving by `step` towards 0 while a rig waits
// (`out`), else towards 1; returns where it ends.
float apply_fade(float* buf, std::size_t n, float fade, float step, bool out) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        fade = out ? std::max(fade - step, 0.0f) : std::min(fade + step, 1.0f);
        buf[i] *= fade;
    }
    return fade;
}

}  // namespace

void Toskel::smooth(std::size_t n) noexcept {
    // A 25 ms time constant counted in whole blocks; a value this close to its goal lands on it.
    const float a = float(1.0 - std::exp(-double(n) / (0.025 * rate_)));
    for (float ChanParams::*f : kFields) {
        const float goal = goal_.*f;
        float& v = smoothed_.*f;
        v += a * (goal - v);
        if (std::abs(goal - v) < 1e-5f * (std::abs(goal) + 1.0f)) v = goal;
    }
}

void Toskel::leave_mono() noexcept {
    // The right channel sat idle in mono mode: it continues from the left one so nothing clicks.
    chans_[1].copy_state(chans_[0]);
    if (runtime_) {
        runtime_->chans[1].copy_state(runtime_->chans[0]);
        if (runtime_->bridges) (*runtime_->bridges)[1].copy_state((*runtime_->bridges)[0]);
    }
}

void Toskel::run_channel(std::size_t c, float* buf, std::size_t n, const ChanParams& from) noexcept {
    amp::Chan& ch = chan(c);
    const Voicing& voicing = *voicing_;
    ch.configure(smoothed_, voicing, rig_.instrument == rig::Instrument::bass);
    ch.clear_drive_peak();
    neural::infer::Bridge* bridge = runtime_ && runtime_->bridges ? &(*runtime_->bridges)[c] : nullptr;

    const Ramp ramp{from, smoothed_, 1.0f / float(n)};

    // The channel runs a stretch of samples at a time (behind a bridge, the model-rate samples that a stretch
    // of host samples makes due), each with its own ramp values.
    if (!bridge) {
        constexpr std::size_t kStretch = 4 * amp::Chan::kBlock;
        std::array<float, kStretch> input, blend, level;
        for (std::size_t i0 = 0; i0 < n; i0 += kStretch) {
            const std::size_t f = std::min(kStretch, n - i0);
            ramp.fill(i0, f, input.data(), blend.data(), level.data());
            ch.process(buf + i0, f, input.data(), blend.data(), level.data(), voicing);
        }
    } else {
        rig_runtime::run_bridged(*bridge, ch, buf, n, [&](std::size_t i) noexcept { return ramp.at(i); }, voicing);
    }

    const float fade = apply_fade(buf, n, swap_fade_, 1.0f / (0.006f * rate_), pending_ != nullptr);
    ch.flush_tiny();
    if (c == 0) swap_fade_end_ = fade;
}

void Toskel::run_pair(float* l, float* r, std::size_t n, const ChanParams& from) noexcept {
    amp::Chan& a = chan(0);
    amp::Chan& b = chan(1);
    const Voicing& voicing = *voicing_;
    for (amp::Chan* ch : {&a, &b}) {
        ch->configure(smoothed_, voicing, rig_.instrument == rig::Instrument::bass);
        ch->clear_drive_peak();
    }
    const Ramp ramp{from, smoothed_, 1.0f / float(n)};
    constexpr std::size_t kStretch = 4 * amp::Chan::kBlock;
    std::array<float, kStretch> input, blend, level;
    if (!runtime_ || !runtime_->bridges) {
        for (std::size_t i0 = 0; i0 < n; i0 += kStretch) {
            const std::size_t f = std::min(kStretch, n - i0);
            ramp.fill(i0, f, input.data(), blend.data(), level.data());
            amp::Chan::process_pair(a, b, l + i0, r + i0, f, input.data(), blend.data(), level.data(), voicing);
        }
    } else {
        // Bridges in step make the same model-rate samples due on both sides.
        neural::infer::Bridge& ba = (*runtime_->bridges)[0];
        neural::infer::Bridge& bb = (*runtime_->bridges)[1];
        const std::size_t most = ba.most_per_host();
        std::array<float, kStretch> xa, xb;
        std::array<std::uint16_t, kStretch> due;
        for (std::size_t i0 = 0; i0 < n;) {
            std::size_t h = 0;
            std::size_t m = 0;
            for (; i0 + h < n && h < kStretch && m + most <= kStretch; ++h) {
                const std::size_t i = i0 + h;
                const float in = ramp(i, &ChanParams::input);
                const float bl = ramp(i, &ChanParams::cab_blend);
                const float lv = ramp(i, &ChanParams::level);
                std::size_t mb = m;
                due[h] = std::uint16_t(ba.up(l[i], [&](float v) noexcept {
                    xa[m] = v;
                    input[m] = in;
                    blend[m] = bl;
                    level[m] = lv;
                    ++m;
                }));
                bb.up(r[i], [&](float v) noexcept { xb[mb++] = v; });
            }
            if (h == 0) {  // a host sample that could make more model samples due than a stretch holds
                const ChanParams p = ramp.at(i0);
                l[i0] = ba.process(l[i0], [&](float v) noexcept { return a.tick(v, p, voicing); });
                r[i0] = bb.process(r[i0], [&](float v) noexcept { return b.tick(v, p, voicing); });
                ++i0;
                continue;
            }
            amp::Chan::process_pair(a, b, xa.data(), xb.data(), m, input.data(), blend.data(), level.data(), voicing);
            std::size_t ka = 0;
            std::size_t kb = 0;
            for (std::size_t j = 0; j < h; ++j) {
                l[i0 + j] = ba.down(due[j], [&]() noexcept { return xa[ka++]; });
                r[i0 + j] = bb.down(due[j], [&]() noexcept { return xb[kb++]; });
            }
            i0 += h;
        }
    }
    const float fade_step = 1.0f / (0.006f * rate_);
    const bool out = pending_ != nullptr;
    swap_fade_end_ = apply_fade(l, n, swap_fade_, fade_step, out);
    apply_fade(r, n, swap_fade_, fade_step, out);
    a.flush_tiny();
    b.flush_tiny();
}

void Toskel::process(std::span<float> left, std::span<float> right, const dsp::ProcessCtx& ctx) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    if (n == 0) return;
    started_ = true;
    float* l = left.data();
    float* r = right.data();
    if (held_ != kNotHeld) pad(l, r, n);

    // Mono detection: more than a second of identical channels runs the chain once.
    float in_peak = 0.0f;
    bool same = true;
    for (std::size_t i = 0; i < n; ++i) {
        same = same && l[i] == r[i];
        in_peak = std::max(in_peak, std::abs(l[i]));
    }
    mono_count_ = same ? mono_count_ + n : 0;
    const bool mono = same && double(mono_count_) > double(rate_);
    if (mono_ && !mono) leave_mono();
    mono_ = mono;
    if (!mono) {
        for (std::size_t i = 0; i < n; ++i) in_peak = std::max(in_peak, std::abs(r[i]));
    }

    // Smoothing; the ramps start from where the previous block ended.
    ChanParams from = smoothed_;
    if (snap_) {
        smoothed_ = goal_;
        from = goal_;
        snap_ = false;
    } else if (!(smoothed_ == goal_)) {
        smooth(n);
    }

    const auto* bridges = runtime_ && runtime_->bridges ? &*runtime_->bridges : nullptr;
    // Two channels of the same capture share each pass over its weights; two channels without networks run in
    // the lanes of one vector.
    const bool both_nam = chan(0).nam && chan(1).nam;
    const bool plain = !chan(0).nam && !chan(1).nam && !chan(0).learned && !chan(1).learned;
    if (!mono && (both_nam || plain) && (!bridges || (*bridges)[0].in_step_with((*bridges)[1]))) {
        run_pair(l, r, n, from);
    } else {
        run_channel(0, l, n, from);
        if (mono) {
            std::copy_n(l, n, r);
        } else {
            run_channel(1, r, n, from);
        }
    }
    swap_fade_ = swap_fade_end_;
    const amp::Chan& first = chan(0);
    const float drive_peak = first.drive_peak();
    const float sag_gain = first.sag_gain();

    // Rig swap, once the old rig has faded out; the next blocks fade the new one in.
    if (pending_ && swap_fade_ <= 0.0f) {
        install(*pending_);
        retired_ = std::move(pending_);  // frees the bundle an earlier install retired
    }

    if (ctx.playing && !playing_) playhead_ = 0;  // the transport starts: the target loop starts over
    playing_ = ctx.playing;

    // Loudness of what the rig plays, the reference of the A/B switch (1.5 s time constant).
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double m = 0.5 * (double(l[i]) + double(r[i]));
        sum += m * m;
    }
    const float ms = float(sum / double(n));
    if (ms > 1e-7f) {
        played_ms_ = played_ms_ <= 0.0f
                         ? ms
                         : played_ms_ + (ms - played_ms_) * float(1.0 - std::exp(-double(n) / (1.5 * rate_)));
    }

    if (ab_goal_ > 0.0f || ab_mix_ > 0.0f) play_target(l, r, n);

    float out_peak = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float m = 0.5f * (l[i] + r[i]);
        out_peak = std::max(out_peak, std::abs(m));
        traces_.scope(0, m);
    }
    dsp::tap::FxTap& hub = traces_.hub();
    hub.set_meter(kMeterInPeak, in_peak);
    hub.set_meter(kMeterDrivePeak, drive_peak);
    hub.set_meter(kMeterOutPeak, out_peak);
    hub.set_meter(kMeterSagDb, -20.0f * std::log10(std::max(sag_gain, 1e-6f)));
    hub.set_meter(kMeterAbMix, ab_mix_);
}

void Toskel::pad(float* l, float* r, std::size_t n) noexcept {
    // Always written while held, so a pad that grows at a rig swap reads input that was really there.
    const std::size_t size = pad_lines_[0].size();
    if (size == 0) return;
    float* a = pad_lines_[0].data();
    float* b = pad_lines_[1].data();
    std::size_t w = pad_write_;
    const std::size_t back = size - pad_;
    for (std::size_t i = 0; i < n; ++i) {
        a[w] = l[i];
        b[w] = r[i];
        const std::size_t at = w + back >= size ? w + back - size : w + back;
        l[i] = a[at];
        r[i] = b[at];
        w = w + 1 == size ? 0 : w + 1;
    }
    pad_write_ = w;
}

void Toskel::play_target(float* l, float* r, std::size_t n) noexcept {
    if (!target_ || target_->samples.empty()) {
        ab_mix_ = 0.0f;
        return;
    }
    const std::span<const float> t = target_->samples;
    const std::size_t len = t.size();
    if (playhead_ >= len) playhead_ = 0;
    // The target at the loudness the rig plays at the moment; a silent or unknown target level takes the
    // largest gain.
    const float played = played_ms_ > 0.0f ? std::sqrt(played_ms_) : 0.1f;
    const float g = target_->rms > 0.0f ? std::clamp(played / target_->rms, 0.05f, 8.0f) : 8.0f;
    const float edge = float(std::max<std::size_t>(std::min(std::size_t(std::floor(0.02 * rate_)), len / 4), 1));
    // A linear crossfade that completes in 20 ms whichever way it goes.
    const float step = (ab_goal_ > ab_mix_ ? 1.0f : ab_goal_ < ab_mix_ ? -1.0f : 0.0f) / (0.02f * rate_);
    for (std::size_t i = 0; i < n; ++i) {
        ab_mix_ = std::clamp(ab_mix_ + step, 0.0f, 1.0f);
        // Loop with 20 ms fades at both ends.
        const float e = float(std::min(playhead_, len - 1 - playhead_));
        const float s = std::clamp(t[playhead_] * g * std::min(e / edge, 1.0f), -1.0f, 1.0f);
        l[i] = (1.0f - ab_mix_) * l[i] + ab_mix_ * s;
        r[i] = (1.0f - ab_mix_) * r[i] + ab_mix_ * s;
        if (++playhead_ >= len) playhead_ = 0;
    }
    traces_.hub().set_meter(kMeterTargetProgress, float(playhead_) / float(len));
}

}  // namespace toskel::proc