// Voice rendering: each sounding pad's voices (mics mixed, filtered, enveloped, panned) summed into its pad bus,
// the bus through the pad's chain, then into the outputs and the room send.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/gravlok/sampler/gravlok.h"

namespace dsp::gravlok::sampler {
namespace {

namespace k = state::kit_row;

// A state variable filter in trapezoidal form, which stays stable while its coefficient moves from
// sample to sample. m1 is the band-pass output and m2 the low-pass; the high-pass is what remains
// of the input after subtracting damping times m1, and m2.
struct Svf {
    float a1, a2, a3;
    static Svf of(float g, float damping) noexcept {
        const float a1 = 1.0f / (1.0f + g * (g + damping));
        const float a2 = g * a1;
        return {a1, a2, g * a2};
    }
    // Answers (m1, m2) and advances the two states.
    std::pair<float, float> step(float x, float& ic1, float& ic2) const noexcept {
        const float m3 = x - ic2;
        const float m1 = a1 * ic1 + a2 * m3;
        const float m2 = ic2 + a2 * ic1 + a3 * m3;
        // The tiny offset keeps decaying states out of the denormal range, where arithmetic can
        // become very slow.
        ic1 = 2.0f * m1 - ic1 + 1e-20f;
        ic2 = 2.0f * m2 - ic2 + 1e-20f;
        return {m1, m2};
    }
};

// Both states must be tiny, since one of them can cross zero while the other still holds energy.
void settle_pair(float& a, float& b) noexcept {
    if (std::abs(a) < 1e-18f && std::abs(b) < 1e-18f) a = b = 0.0f;
}

}  // namespace

// Adds one voice to the pad buffers and advances it by up to n samples. It clears v.active when
// the voice ends, which frees the slot. `peak` only rises, so it collects the loudest amplitude
// across the pad's voices.
void Gravlok::render_voice(PadVoice& v, float* pad_l, float* pad_r, std::size_t n, float& peak) noexcept {
    const kit::Kit* kit = v.old_kit ? prev_kit_ : kit_;
    if (!kit || v.pad >= kit->pads.size()) {
        v.active = false;
        return;
    }
    const kit::Pad& pad = kit->pads[v.pad];
    const kit::Rr* rrs[2] = {nullptr, nullptr};
    for (std::size_t j = 0; j < v.layers; ++j) {
        // Layer and round-robin numbers index into the kit, so they are checked again on each
        // call, and a voice that no longer fits is dropped.
        if (v.layer[j] >= pad.layers.size() || v.rr[j] >= pad.layers[v.layer[j]].rrs.size()) {
            v.active = false;
            return;
        }
        rrs[j] = &pad.layers[v.layer[j]].rrs[v.rr[j]];
    }
    const PadRt& rt = pad_rt_[v.note];
    const float rate = rate_;
    // One-pole smoothing with a 4 ms time constant: at 48 kHz, 192 samples cover 63% of a gain or
    // pan change.
    const float s = std::exp(-1.0f / (rate * 0.004f));
    // Mute wins over solo. A silenced voice keeps running at gain 0, so unmuting brings it back at
    // the place it would have reached.
    const float pad_gain = rt.mute || (any_solo_ && !rt.solo) ? 0.0f : rt.gain;
    const float target_l = rt.pan_l * pad_gain, target_r = rt.pan_r * pad_gain;
    constexpr float pi = std::numbers::pi_v<float>;
    // The tangent grows without bound towards half the rate, so the cutoff stops at 0.45 of it,
    // 21600 Hz at 48 kHz.
    const float g_lp = std::tan(pi * std::min(rt.lowpass_hz, 0.45f * rate) / rate);
    const float g_hp = std::tan(pi * std::min(rt.highpass_hz, 0.45f * rate) / rate);
    // An open filter is skipped, but only once its gliding coefficient has also opened. Otherwise
    // turning the knob fully up would cut the filter out with a jump.
    const bool lp_run = rt.lowpass_hz < 19990.0f || v.lp_g < 0.999f * std::tan(pi * std::min(0.45f * rate, 19990.0f) / rate);
    const bool hp_run = rt.highpass_hz > 20.5f || v.hp_g > std::tan(pi * 20.5f / rate);
    // Starting inside the sample usually lands on a nonzero value, so the attack is then at least
    // 1 ms to avoid a click.
    const float m = rt.start_s > 0 ? 0.001f : 0.0f;
    const auto attack_len = std::uint32_t(rate * std::max(rt.attack_s, m));
    const auto hold_len = std::uint32_t(rate * rt.hold_s);
    const bool decay_on = std::isfinite(rt.decay_s);
    // exp(-6.907755) is 0.001, so the envelope falls by 60 dB in the set time, which is at least 5
    // ms.
    const float decay_f = decay_on ? std::exp(-6.907755f / (rate * std::max(rt.decay_s, 0.005f))) : 1.0f;
    const float release_f = std::exp(-6.907755f / (rate * std::max(rt.release_s, 0.005f)));
    const std::size_t mics = std::min<std::size_t>(kit->mic_hashes.size(), mic_gain_.size());
    const auto gains = mic_gain_;
    const double len[2] = {rrs[0]->len_s, rrs[1] ? rrs[1]->len_s : 0.0};

    for (std::size_t i = 0; i < n; ++i) {
        // A delayed voice stands still: neither its position nor its envelope moves until the
        // delay has run out.
        if (v.delay > 0) {
            --v.delay;
            continue;
        }
        if (v.pos >= v.end) {
            v.active = false;
            break;
        }
        float l = 0, r = 0;
        for (std::size_t j = 0; j < v.layers; ++j) {
            const kit::Rr& rr = *rrs[j];
            const double t = rt.reverse ? len[j] - v.pos : v.pos;
            const float g = v.layer_gain[j] * rr.gain;
            const std::size_t count = std::min(mics, rr.pcm.size());
            for (std::size_t mi = 0; mi < count; ++mi) {
                const Pcm* pcm = rr.pcm[mi].get();
                if (!pcm || (gains[mi][0] == 0 && gains[mi][1] == 0)) continue;
                // Positions are in seconds, so each mic's recording may have its own rate. In
                // reverse, one frame is taken off because the last frame is length minus 1: 1 s at
                // 48 kHz starts at frame 47999.
                const double frame = t * double(pcm->rate) - (rt.reverse ? 1.0 : 0.0);
                const float a = pcm->read(0, frame);
                const float b = pcm->channels >= 2 ? pcm->read(1, frame) : a;
                l += a * g * gains[mi][0];
                r += b * g * gains[mi][1];
            }
        }
        if (lp_run || hp_run) {
            // Both coefficients glide even if only one filter runs, each covering 63% of the way
            // in about 500 samples.
            v.lp_g += 0.002f * (g_lp - v.lp_g);
            v.hp_g += 0.002f * (g_hp - v.hp_g);
            if (hp_run) {
                const Svf f = Svf::of(v.hp_g, rt.damping);
                const auto [ml, ml2] = f.step(l, v.hp_state[0], v.hp_state[1]);
                const auto [mr, mr2] = f.step(r, v.hp_state[2], v.hp_state[3]);
                l = l - rt.damping * ml - ml2;
                r = r - rt.damping * mr - mr2;
            }
            if (lp_run) {
                const Svf f = Svf::of(v.lp_g, rt.damping);
                l = f.step(l, v.lp_state[0], v.lp_state[1]).second;
                r = f.step(r, v.lp_state[2], v.lp_state[3]).second;
            }
        }
        switch (v.stage) {
            case 0:
                // The ramp starts at 0: a length of 48 gives 0, 1/48 and so on up to 47/48, then
                // 1. A length of 0 is at full level from the first sample.
                if (attack_len > 0 && v.count < attack_len) {
                    v.env = float(v.count) / float(attack_len);
                    ++v.count;
                } else {
                    v.env = 1;
                    v.count = 0;
                    v.stage = 1;
                }
                break;
            case 1:
                v.env = 1;
                // Without a decay the voice stays here until another stage is set from outside or
                // the sample ends.
                if (v.count >= hold_len && decay_on) {
                    v.stage = 2;
                    v.count = 0;
                } else {
                    ++v.count;
                }
                break;
            case 2: v.env *= decay_f; break;
            default: v.env *= release_f; break;
        }
        // The fade is linear and separate from the envelope, so it can end a voice in any stage. A
        // step of 0 means no fade.
        if (v.fade_step > 0) {
            v.fade -= v.fade_step;
            if (v.fade <= 0) {
                v.active = false;
                break;
            }
        }
        v.pan_now[0] += (1.0f - s) * (target_l - v.pan_now[0]);
        v.pan_now[1] += (1.0f - s) * (target_r - v.pan_now[1]);
        const float amp = v.env * v.fade * v.vel_gain;
        pad_l[i] += l * amp * v.pan_now[0];
        pad_r[i] += r * amp * v.pan_now[1];
        peak = std::max(peak, amp);
        v.pos += v.step;
        // Tested only from the decay on, because an attack begins at 0 and would end at once. At
        // 60 dB per decay time, the -80 dB limit comes after 4/3 of it: 0.4 s for a 0.3 s decay.
        if (v.stage >= 2 && v.env < 1e-4f) {
            v.active = false;
            break;
        }
    }
    settle_pair(v.lp_state[0], v.lp_state[1]);
    settle_pair(v.lp_state[2], v.lp_state[3]);
    settle_pair(v.hp_state[0], v.hp_state[1]);
    settle_pair(v.hp_state[2], v.hp_state[3]);
}

void Gravlok::render(std::span<float> left, std::span<float> right, std::size_t offset, std::uint64_t frame,
                     const ProcessCtx&) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    std::array<std::uint8_t, kVoices> notes{};
    std::size_t count = 0;
    for (const auto& v : voices_) {
        // Lists each sounding note once, so its voices share one pass through the pad's chain. A
        // voice adds at most one entry, so the array cannot overflow.
        if (v.active && std::find(notes.begin(), notes.begin() + count, v.note) == notes.begin() + count)
            notes[count++] = v.note;
    }
    const bool room_on = !raw_ && kit_vals_[k::room] > 0.0005f;
    float* pad_l = scratch_l_.data();
    float* pad_r = scratch_r_.data();
    for (std::size_t c = 0; c < count; ++c) {
        const std::uint8_t note = notes[c];
        // The scratch buffers are shared by all pads and voices add into them, so they must be
        // zeroed before each pad.
        std::fill_n(pad_l, n, 0.0f);
        std::fill_n(pad_r, n, 0.0f);
        float peak = 0;
        for (auto& v : voices_) {
            if (v.active && v.note == note) render_voice(v, pad_l, pad_r, n, peak);
        }
        const PadRt& rt = pad_rt_[note];
        const float gr = chains_[note].run(rt, rate_, raw_, {pad_l, n}, {pad_r, n}, frame + offset, unit_ctx_);
        pad_gr_[note] = std::max(pad_gr_[note], gr);
        for (std::size_t i = 0; i < n; ++i) {
            left[i] += pad_l[i];
            right[i] += pad_r[i];
        }
        if (room_on && rt.room > 0) {
            for (std::size_t i = 0; i < n; ++i) {
                // The output spans begin at this piece, while the room send is indexed from the
                // start of the larger block, hence the offset.
                room_send_l_[offset + i] += rt.room * pad_l[i];
                room_send_r_[offset + i] += rt.room * pad_r[i];
            }
        }
        pad_peak_[note] = std::max(pad_peak_[note], peak * std::min(rt.gain, 1.5f));
    }
    // The previous kit is let go only when its last voice has ended, since those voices still read
    // its samples. The pointer is cleared before the hold is released, so it never outlives what
    // it points to.
    if (prev_kit_) {
        const bool playing = std::any_of(voices_.begin(), voices_.end(),
                                         [](const PadVoice& v) { return v.active && v.old_kit; });
        if (!playing) {
            prev_kit_ = nullptr;
            slot_->hold(1, nullptr);
        }
    }
}

}  // namespace dsp::gravlok::sampler
