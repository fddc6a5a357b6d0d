// The voice engine: the kit swap at each block, chunks and events, note-ons (layers, round robins, choke,
// same-pad limit, polyphony), note-offs and the all-off controllers, and the block's meters.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/flush.h"
#include "dsp/gravlok/sampler/gravlok.h"

namespace dsp::gravlok::sampler {
namespace {

namespace k = state::kit_row;

// Turns MIDI events into sampler voices and drives their rendering, one block at a time. A block
// first takes over a newly published kit, then runs in chunks: audio is rendered up to each event,
// the event starts, releases or fades voices, and the rest of the chunk follows. A note-on makes
// room in the order choke, same-pad limit, polyphony, and only then fills an entry of the shared
// voice array. A voice on its way out carries a non-zero fade step, which the later passes read to
// leave it out of their counts. Voices of the previous kit are flagged, so that their pad index is
// looked up in that kit.
float fade_step_for(float rate, float seconds) noexcept { return 1.0f / std::max(rate * seconds, 1.0f); }

}  // namespace

void Gravlok::fade(PadVoice& v, float step) noexcept {
    // The larger step wins, so a second request can hasten a fade under way but cannot slow it.
    if (v.fade_step == 0 || v.fade_step < step) v.fade_step = step;
}

// A 32-bit xorshift: zero maps to itself, so the state must start non-zero. The top 24 bits fit a
// float exactly, which keeps the result at 0 or above and below 1.
float Gravlok::draw() noexcept {
    std::uint32_t x = rng_;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    rng_ = x;
    return float(x >> 8) * (1.0f / 16777216.0f);
}

const kit::Pad* Gravlok::pad_of(std::uint8_t note) const noexcept {
    if (!kit_) return nullptr;
    std::int16_t i = kit_->by_note[note & 127];
    if (i < 0) {
        // The fallback is tried only when the kit has no pad on the note itself, so a kit's own
        // mapping comes first.
        if (const auto f = gm_fallback(note & 127)) i = kit_->by_note[*f];
    }
    if (i < 0 || std::size_t(i) >= kit_->pads.size()) return nullptr;
    return &kit_->pads[std::size_t(i)];
}

namespace {
std::int32_t kit_group(const std::optional<std::int64_t>& choke) noexcept {
    if (!choke) return 0;
    // Zero means "no group" to the callers, so a kit's group 0 is moved to 100; a kit that also
    // uses 100 shares that group.
    if (*choke == 0) return 100;
    return std::int32_t(std::clamp<std::int64_t>(*choke, -1000000000, 1000000000));
}
}  // namespace

std::int32_t Gravlok::group_of(const PadVoice& v) const noexcept {
    const std::int32_t g = pad_rt_[v.note].choke;
    // A runtime value of -1 leaves the choice to the kit; any other value, 0 included, overrides
    // it.
    if (g != -1) return g;
    // The voice's pad index belongs to the kit it was started from, so a voice of the outgoing kit
    // must be looked up there.
    const kit::Kit* kit = v.old_kit ? prev_kit_ : kit_;
    if (!kit || v.pad >= kit->pads.size()) return 0;
    return kit_group(kit->pads[v.pad].choke);
}

std::uint16_t Gravlok::choose_rr(std::uint8_t note, std::size_t layer, const kit::Layer& l, const PadRt& rt) noexcept {
    // The memory has 16 places per note, so layers from index 15 up share the last one.
    const std::size_t c = std::min<std::size_t>(layer, 15);
    const std::size_t r = l.rrs.size();
    std::size_t pick = 0;
    if (r < 2) {
        pick = 0;
    } else if (rt.hit > 0) {
        // The hit the user chose is the kit document's, which is not the runtime position once one was dropped.
        pick = l.hit_position(std::uint32_t(rt.hit - 1));
    } else if (kit_vals_[k::rr_mode] > 0.5f) {
        // Draws among the r - 1 hits other than the last one, by stepping over it. With r = 4 and
        // last hit 1, kk of 0, 1 or 2 gives hit 0, 2 or 3.
        const std::size_t p = rr_last_[note][c];
        const float u = draw();
        const std::size_t kk = std::size_t(u * float(r - 1)) % (r - 1);
        pick = kk < std::min(p, r) ? kk : std::min(kk + 1, r - 1);
    } else {
        // The modulo brings back into range a position left by a layer with more hits, through a
        // shared place or an earlier kit.
        const std::size_t kk = rr_next_[note][c] % r;
        rr_next_[note][c] = std::uint16_t(kk + 1 == r ? 0 : kk + 1);
        pick = kk;
    }
    // Recorded in every mode, so a switch to random play still avoids the hit heard last.
    rr_last_[note][c] = std::uint16_t(pick);
    return std::uint16_t(pick);
}

void Gravlok::note_on(std::uint8_t note, std::uint8_t velocity) noexcept {
    const kit::Pad* pad = pad_of(note);
    if (!pad || pad->layers.empty()) return;
    // The pad's own note, not the struck one: a note that reached the pad by fallback shares its
    // settings, round robins and voice limit.
    const std::uint8_t n = pad->note & 127;
    const PadRt& rt = pad_rt_[n];
    const float rate = rate_;

    std::uint32_t delay = 0;
    if (kit_vals_[k::humanize_ms] > 0) {
        const float u = draw();
        // Only ever later, never earlier: 10 ms with a draw of 0.5 at 48000 Hz gives 240 samples.
        delay = std::uint32_t(rate * (kit_vals_[k::humanize_ms] * u * 0.001f));
    }
    int v = velocity;
    if (kit_vals_[k::humanize_vel] > 0) {
        const float u = draw();
        // The draw is spread to -1..1, so a setting of 1 moves the velocity by up to 24 steps: 100
        // with a draw of 0.75 becomes 112. The clamp below keeps a soft hit from reaching 0.
        v = int(std::round(float(velocity) + kit_vals_[k::humanize_vel] * (2.0f * u - 1.0f) * 24.0f));
    }
    v = std::clamp(v, 1, 127);

    // Choke: every other pad of the same group fades out.
    const std::int32_t g = rt.choke != -1 ? rt.choke : kit_group(pad->choke);
    // Voices of the struck pad are left out here, since their number is limited separately below.
    if (g != 0) {
        for (auto& other : voices_) {
            if (other.active && !other.old_kit && other.note != n && group_of(other) == g)
                fade(other, fade_step_for(rate, 0.0025f));
        }
    }

    // At most three unfaded voices of one pad with the new one.
    std::array<std::pair<std::uint64_t, std::size_t>, kVoices> same{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < kVoices; ++i) {
        const auto& o = voices_[i];
        // The serial comes first in the pair, so comparing pairs orders the voices by age.
        if (o.active && !o.old_kit && o.note == n && o.fade_step == 0) same[count++] = {o.serial, i};
    }
    if (count >= 3) {
        for (std::size_t i = 1; i < count; ++i) {  // insertion sort, oldest first
            const auto x = same[i];
            std::size_t j = i;
            for (; j > 0 && same[j - 1] > x; --j) same[j] = same[j - 1];
            same[j] = x;
        }
        // Leaves the two newest, to which the new voice adds a third: with three found only index
        // 0 fades, with five indexes 0 to 2.
        for (std::size_t i = 0; i + 2 < count; ++i) fade(voices_[same[i].second], fade_step_for(rate, 0.004f));
    }

    // Polyphony: the quietest unfaded voice fades out.
    std::size_t sounding = 0;
    std::size_t quietest = kVoices;
    for (std::size_t i = 0; i < kVoices; ++i) {
        const auto& o = voices_[i];
        // Voices faded by the choke or the same-pad limit above no longer count, so one note does
        // not cost more voices than needed.
        if (!o.active || o.fade_step != 0) continue;
        ++sounding;
        if (quietest == kVoices) {
            quietest = i;
            continue;
        }
        const auto& q = voices_[quietest];
        const float lo = o.env * o.vel_gain, lq = q.env * q.vel_gain;
        // Equal loudness is settled by age: the older voice goes.
        if (lo < lq || (lo == lq && o.serial < q.serial)) quietest = i;
    }
    // The new voice is not yet counted, so reaching the limit is enough: at a limit of 8 with 8
    // sounding, one fades and the new one makes 8 again.
    if (quietest < kVoices && sounding >= std::size_t(std::max(kit_vals_[k::polyphony], 0.0f)))
        fade(voices_[quietest], fade_step_for(rate, 0.004f));

    // The voice: a free one, else the one closest to silence.
    std::size_t slot = kVoices;
    for (std::size_t i = 0; i < kVoices; ++i) {
        if (!voices_[i].active) {
            slot = i;
            break;
        }
    }
    if (slot == kVoices) {
        slot = 0;
        for (std::size_t i = 1; i < kVoices; ++i) {
            // With no free entry a voice is replaced at once, so the choice weighs in its fade:
            // one almost faded out is the least missed.
            if (voices_[i].env * voices_[i].fade < voices_[slot].env * voices_[slot].fade) slot = i;
        }
    }

    // Layers and the cross-fade.
    const std::size_t a = pad->layer_for(std::uint8_t(v));
    const kit::Layer& la = pad->layers[a];
    std::size_t b = a;
    float mix = 1;
    std::uint8_t layers = 1;
    const float w = kit_vals_[k::layer_xfade];
    if (w > 0.5f) {
        if (a > 0) {
            // Distance from the edge between the two layers, half a step below the lowest
            // velocity. With lo = 64, a width of 8 and velocity 65, d is 1.5 and the mix 0.6875;
            // at the edge it would be 0.5.
            const float d = float(v) - (float(la.lo) - 0.5f);
            if (d < w / 2) {
                b = a - 1;
                mix = std::clamp(d / w + 0.5f, 0.0f, 1.0f);
                layers = 2;
            }
        }
        // The upper neighbour is tried only if the lower one did not join, as a voice holds at
        // most two layers.
        if (layers == 1 && a + 1 < pad->layers.size()) {
            const float d = (float(la.hi) + 0.5f) - float(v);
            if (d < w / 2) {
                b = a + 1;
                mix = std::clamp(d / w + 0.5f, 0.0f, 1.0f);
                layers = 2;
            }
        }
    }
    const std::uint16_t rr_a = choose_rr(n, a, la, rt);
    std::uint16_t rr_b = 0;
    if (layers == 2) rr_b = choose_rr(n, b, pad->layers[b], rt);
    else b = a;

    // Measured against the top of the layer, where the gain is 1. At velocity 64 of a layer up to
    // 127 with sensitivity 1 it is about 0.44; a sensitivity of 0 gives 1 throughout.
    const float vel_gain =
        std::pow(std::min(float(v) / float(std::max<int>(la.hi, 1)), 1.0f), rt.vel_sens * 1.2f);
    double end = std::max(la.rrs[rr_a].len_s, 0.0);
    if (layers == 2) end = std::max(end, pad->layers[b].rrs[rr_b].len_s);
    // A muted pad, or one left out by another's solo, still gets its voice, at gain zero.
    const float pad_gain = rt.mute || (any_solo_ && !rt.solo) ? 0.0f : rt.gain;
    // The tangent grows without bound towards half the sample rate, so the corner is held to 0.45
    // of the rate.
    auto corner = [&](float hz) { return std::tan(std::numbers::pi_v<float> * std::min(hz, 0.45f * rate) / rate); };

    PadVoice& voice = voices_[slot];
    // Clears what the entry's former voice left behind, the old-kit flag and fade step among it,
    // before the new values are set.
    voice = PadVoice{};
    // Square roots make the squares of the two gains add up to 1, so the power stays even across
    // the cross-fade.
    voice.layer_gain = layers == 2 ? std::array<float, 2>{std::sqrt(mix), std::sqrt(1.0f - mix)}
                                   : std::array<float, 2>{1.0f, 0.0f};
    voice.pos = rt.start_s;
    // Position and end are in seconds, so the step is the sample time scaled by the pitch.
    voice.step = rt.pitch / double(rate);
    voice.end = end;
    voice.serial = ++voice_serial_;
    voice.layer = {std::uint16_t(a), std::uint16_t(b)};
    voice.rr = {rr_a, rr_b};
    voice.vel_gain = vel_gain;
    voice.delay = delay;
    voice.pan_now = {rt.pan_l * pad_gain, rt.pan_r * pad_gain};
    voice.lp_g = corner(rt.lowpass_hz);
    voice.hp_g = corner(rt.highpass_hz);
    voice.pad = std::uint16_t(pad - kit_->pads.data());
    voice.note = n;
    voice.layers = layers;
    voice.active = true;

    hit_count_ = (hit_count_ + 1) % 1000000;
    tap_->set_meter(5, float(n));
    // The cell that sounds, as the kit document (and so the panel) counts layers and hits.
    tap_->set_meter(6, float(la.index));
    tap_->set_meter(7, float(la.rrs[rr_a].index));
    tap_->set_meter(8, float(hit_count_));
}

void Gravlok::note_off(std::uint8_t note) noexcept {
    const kit::Pad* pad = pad_of(note);
    if (!pad) return;
    const std::uint8_t n = pad->note & 127;
    // Pads that are not gated ignore the release and play on.
    if (!pad_rt_[n].gated) return;
    for (auto& v : voices_) {
        // A voice already in stage 3 is passed over, since resetting its count would start the
        // release again.
        if (v.active && v.note == n && v.stage != 3) {
            v.stage = 3;
            v.count = 0;
        }
    }
}

void Gravlok::all_sound_off() noexcept {
    const float step = 1.0f / (rate_ * 0.004f);
    for (auto& v : voices_) {
        // Applies to gated and ungated pads alike, unlike the notes-off below.
        if (v.active) fade(v, step);
    }
}

void Gravlok::all_notes_off() noexcept {
    for (auto& v : voices_) {
        if (v.active && pad_rt_[v.note].gated && v.stage != 3) {
            v.stage = 3;
            v.count = 0;
        }
    }
}

void Gravlok::take_kit() noexcept {
    const kit::Kit* now = slot_->acquire(2);
    if (now == kit_) {
        slot_->hold(2, nullptr);
        return;
    }
    // Only one outgoing kit is kept, so voices still sounding from the one before it stop at once,
    // before its pointer is replaced.
    if (prev_kit_) {
        for (auto& v : voices_) {
            if (v.active && v.old_kit) v.active = false;
        }
    }
    const float step = fade_step_for(rate_, 0.008f);
    for (auto& v : voices_) {
        if (!v.active) continue;
        v.old_kit = true;
        fade(v, step);
    }
    prev_kit_ = kit_;
    // The outgoing kit is entered under 1 before 0 is overwritten, and the new one stays under 2
    // until 0 has it, so neither is without an entry during the swap.
    slot_->hold(1, prev_kit_);
    kit_ = now;
    slot_->hold(0, now);
    slot_->hold(2, nullptr);
    resolve_mics();
}

void Gravlok::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    FlushToZero ftz;
    started_ = true;
    // The shorter slice bounds the block; samples past it are left as they are.
    const std::size_t n = std::min(left.size(), right.size());
    left = left.first(n);
    right = right.first(n);
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    take_kit();
    unit_ctx_ = ctx;
    unit_ctx_.events = {};
    unit_ctx_.sidechain.reset();

    const auto events = ctx.events;
    std::size_t ei = 0;
    for (std::size_t start = 0; start < n;) {
        const std::size_t len = std::min(kChunk, n - start);
        const bool last = start + len >= n;
        std::fill_n(room_send_l_.begin(), len, 0.0f);
        std::fill_n(room_send_r_.begin(), len, 0.0f);
        auto out_l = left.subspan(start, len);
        auto out_r = right.subspan(start, len);
        std::size_t pos = 0;
        for (; ei < events.size(); ++ei) {
            const MidiEvent e = events[ei];
            std::size_t at = e.offset() < start ? 0 : e.offset() - start;
            // An event for a later chunk waits there, its index kept. The last chunk takes all
            // that remain, with offsets past the block held to its end.
            if (!last && at >= len) break;
            at = std::min(at, len);
            if (at > pos) {
                // Rendering up to the event first makes it take effect on its own sample rather
                // than at the chunk's start.
                render(out_l.subspan(pos, at - pos), out_r.subspan(pos, at - pos), pos, frames_, ctx);
                pos = at;
            }
            const std::uint8_t status = e.status() & 0xF0;
            // A note-on with velocity 0 counts as a note-off, as MIDI defines it. The channel was
            // masked away, so all channels play the same kit.
            if (status == 0x90 && e.data2() > 0) note_on(e.data1(), e.data2());
            else if (status == 0x80 || status == 0x90) note_off(e.data1());
            else if (status == 0xB0 && e.data1() == 120) all_sound_off();
            else if (status == 0xB0 && e.data1() == 123) all_notes_off();
        }
        if (pos < len) render(out_l.subspan(pos), out_r.subspan(pos, len - pos), pos, frames_, ctx);
        kit_bus(out_l, out_r, frames_, ctx);
        frames_ += len;
        start += len;
    }

    auto& ring0 = tap_->ring(0);
    auto& ring1 = tap_->ring(1);
    for (std::size_t i = 0; i < 128; ++i) {
        ring0.push(pad_peak_[i]);
        ring1.push(pad_gr_[i]);
    }
    // Cleared after being sent, so that the next block's values start afresh.
    pad_peak_.fill(0.0f);
    pad_gr_.fill(0.0f);
    tap_->set_meter(3, float(active_voices()));
    const std::uint64_t wanted = slot_->requested.load(std::memory_order_acquire);
    // 1 when the kit in use is the one requested, 0.5 while another is still wanted, 0 when none
    // is.
    tap_->set_meter(4, kit_ && kit_->key == wanted ? 1.0f : wanted != 0 ? 0.5f : 0.0f);
}

}  // namespace dsp::gravlok::sampler
