// The flagship synthesizer's render loop: each stretch between events in control blocks, with everything that
// is not audio advanced once per block and the voices, mono-below filter, output gain and soft clip per sample.
#include <algorithm>
#include <cmath>

#include "dsp/nimb/curves.h"
#include "dsp/nimb/param_model.h"
#include "dsp/nimb/synth/nimb.h"
#include "dsp/nimb/synth/rows.h"
#include "dsp/nimb/voice/random.h"
#include "tempo/tempo_map.h"

namespace dsp::nimb::synth {
namespace {

// Carries the synthesizer from its parameter targets to finished stereo audio. render cuts a
// stretch into control blocks, and render_block takes each one through smoothing, controllers,
// chaos, run_lfos, the voices, the follower, the effects rack, the mono-below filter and the
// output gain. The order matters: sources_ is refilled after the voices have rendered, so LFO rate
// modulation uses the previous block's values while the level and rack slots use the present ones.
// Once silence has lasted long enough, idle_ makes render_block return at once.
constexpr float kClipKnee = 0.708f;
constexpr float kClipSpan = 0.292f;
constexpr float kSilent = 0.000001f;

// The fractional part, in [0, 1).
float wrap(double x) noexcept {
    const double f = x - std::floor(x);
    return f < 1.0 ? float(f) : 0.0f;
}

// The old target becomes the start of the new cycle, so the smooth random shape joins up across
// the wrap.
void draw(voice::Lfo& l) noexcept {
    l.held = l.next;
    l.next = voice::bipolar(voice::step(l.generator));
}

}  // namespace

// At the knee the curve starts with slope 1, so there is no corner. At u = 3 the fraction is 3 x
// 36 / 108 = 1, so inputs of about 1.584 and above come out at full scale, 0.708 + 0.292 = 1.
float soft_clip(float y) noexcept {
    const float a = std::fabs(y);
    // Written as a negated test so that NaN also leaves here unchanged.
    if (!(a > kClipKnee)) return y;
    const float u = std::clamp((a - kClipKnee) / kClipSpan, -3.0f, 3.0f);
    const float f = u * (u * u + 27.0f) / (9.0f * u * u + 27.0f);
    return std::copysign(kClipKnee + kClipSpan * f, y);
}

// p0 is the song position of the first frame, in samples, and moves on with each block. block_len_
// must be above zero, or the loop would make no headway.
void Nimb::render(float* left, float* right, std::size_t frames, const ProcessCtx& ctx, std::uint64_t p0) noexcept {
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t n = std::min(block_len_, frames - done);
        render_block(left + done, right + done, n, ctx, p0 + done);
        done += n;
    }
}

// Picks the highest stamp among voices that are not free; on a tie the later one in the array
// wins. Returns null when all are free, which the caller must handle.
const voice::Voice* Nimb::global_mods() const noexcept {
    const voice::Voice* newest = nullptr;
    for (const voice::Voice& v : voices_) {
        if (v.state() != voice::Voice::kFree && (!newest || v.stamp() >= newest->stamp())) newest = &v;
    }
    return newest;
}

// Skips LFOs that no one needs or that are set to per-voice; their lfo_values entries keep what
// they held.
void Nimb::run_lfos(float t, const ProcessCtx& ctx, std::uint64_t p) noexcept {
    voice::Shared& sh = *shared_;
    for (std::size_t n = 0; n < kNumLfos; ++n) {
        const std::size_t base = kLfoRow + n * kLfoStride;
        if (!sh.needed[4 + n] || sh.params[base + kLfoPoly] >= 0.5f) continue;
        voice::LfoSettings s = sh.lfos[n];
        voice::Lfo& l = lfos_[n];

        float sum = 0;
        for (std::size_t i = 0; i < sh.slot_count; ++i) {
            const voice::Slot& slot = sh.slots[i];
            if (slot.dest != base + kLfoRate) continue;
            sum += voice::contribution(slot, sources_);
        }
        const float raw_sync = sh.params[base + kLfoSync];
        int sync = raw_sync > 0.0f ? int(std::min(raw_sync, 15.0f)) : 0;
        if (sum != 0.0f) {
            if (sync != 0) {
                // Modulation moves a synced LFO through the table of lengths, ten entries for a
                // sum of 1. From entry 7 (1 beat), a sum of 0.25 rounds to 3 and gives entry 10
                // (half a beat), 4 Hz at tempo 120. The lower limit of 1 keeps it from landing on
                // "off".
                sync = std::clamp(int(std::round(10.0f * sum)) + sync, 1, 15);
                s.rate = sh.tempo / 60.0f / voice::kSyncBeats[std::size_t(sync)];
            } else {
                // A free rate is moved in normalised units, so an equal amount covers an equal
                // share of the parameter's range.
                s.rate = from_norm(base + kLfoRate, std::clamp(sh.norm[base + kLfoRate] + sum, 0.0f, 1.0f));
            }
        }

        if (sync != 0 && sh.params[base + kLfoRetrig] < 0.5f && ctx.playing) {
            // Locked to the song: the same song position gives the same phase whatever the blocks were.
            const double sec = double(p) / double(sh.sample_rate);
            const double beats = ctx.tempo_map ? ctx.tempo_map->sec_to_beat(sec) : ctx.tempo * sec / 60.0;
            const double length = voice::kSyncBeats[std::size_t(sync)];
            const float phase = wrap(double(wrap(beats / length)) + double(s.phase));
            // A fall of more than half a cycle counts as a wrap: 0.95 to 0.05 draws a new value,
            // 0.30 to 0.28 does not.
            if (phase < l.phase - 0.5f) draw(l);
            l.phase = phase;
        } else {
            l.phase += t * s.rate / 1000.0f;
            if (l.phase >= 1.0f) {
                // More than one cycle may pass in a block, so all whole cycles are removed, yet
                // there is one draw.
                l.phase -= std::floor(l.phase);
                draw(l);
            }
            l.fade_time += t;
        }
        const float fade = s.fade <= 0.5f ? 1.0f : std::min(l.fade_time / s.fade, 1.0f);
        l.value = fade * l.shape_at(s, voice::lfo_steps(sh.params, n), l.phase);
        sh.lfo_values[n] = l.value;
    }
}

void Nimb::render_block(float* left, float* right, std::size_t n, const ProcessCtx& ctx, std::uint64_t p) noexcept {
    if (idle_) return;
    voice::Shared& sh = *shared_;
    // Block length in ms: 48 frames at 48000 Hz give 1.
    const float t = float(n) * 1000.0f / sh.sample_rate;

    // Parameter smoothing, in normalised units with a 12 ms time constant.
    if (moving_) {
        // The exponential makes the glide the same for any block length; a 12 ms block covers
        // about 63 % of the distance.
        const float a = 1.0f - std::exp(-t / 12.0f);
        bool still = false;
        for (std::size_t r : dests()) {
            const float d = targets_[r] - sh.norm[r];
            if (d == 0.0f) continue;
            // Close enough to land: the plain value is taken straight from params, free of
            // conversion rounding, and the row no longer keeps moving_ set.
            if (std::fabs(d) < 0.00001f) {
                sh.norm[r] = targets_[r];
                sh.plain[r] = sh.params[r];
            } else {
                sh.norm[r] += a * d;
                sh.plain[r] = from_norm(r, std::clamp(sh.norm[r], 0.0f, 1.0f));
                still = true;
            }
        }
        moving_ = still;
    }

    // Controllers, with an 8 ms time constant.
    const float k = 1.0f - std::exp(-t / 8.0f);
    for (std::size_t m = 0; m < 4; ++m) sh.macros[m] += k * (sh.params[kMacro1 + m] - sh.macros[m]);
    sh.bend += k * (bend_ - sh.bend);
    sh.modwheel += k * (modwheel_ - sh.modwheel);
    sh.aftertouch += k * (aftertouch_ - sh.aftertouch);

    // Chaos: the Lorenz system in steps of at most 0.01 time units.
    float s = t / 1000.0f * sh.plain[kChaosRate] * 0.9f;
    auto& [x, y, z] = chaos_state_;
    while (s > 0.0f) {
        const float h = std::min(s, 0.01f);
        // All three updates must read the state from before the step, hence the copies. A state of
        // all zeros would stay there, so chaos_state_ has to begin elsewhere.
        const float x0 = x, y0 = y, z0 = z;
        x += h * 10.0f * (y0 - x0);
        y += h * ((28.0f - z0) * x0 - y0);
        z += h * (x0 * y0 - 8.0f / 3.0f * z0);
        s -= h;
    }
    sh.chaos = std::clamp(x / 18.0f, -1.0f, 1.0f);

    lfo_params();
    run_lfos(t, ctx, p);

    // Voices.
    bool rendered = false;
    for (voice::Voice& v : voices_) {
        if (v.state() == voice::Voice::kFree) continue;
        v.render(sh, left, right, n);
        rendered = true;
    }

    // Follower of the voices' sum: 4 ms up, 160 ms down.
    float peak = 0;
    // Measured before the rack and the output gain, so neither effects nor level affect the
    // follower.
    for (std::size_t i = 0; i < n; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    // A peak of one third already counts as full.
    const float v = std::min(3.0f * peak, 1.0f);
    sh.follower += (1.0f - std::exp(-t / (v > sh.follower ? 4.0f : 160.0f))) * (v - sh.follower);

    // Synthesizer-wide sources: the newest voice's, or the controllers when every voice is free.
    if (const voice::Voice* newest = global_mods()) {
        sources_ = newest->modulation().sources;
        // Note 69 gives 440 Hz and note 57 gives 220. With no voice sounding, the last pitch stays
        // for the rack.
        note_hz_ = 440.0f * std::exp2((newest->pitch() - 69.0f) / 12.0f);
    } else {
        for (std::size_t e = 0; e < 4; ++e) sources_[voice::kEnv1 + e] = 0;
        sources_[voice::kAftertouch] = sh.aftertouch;
        sources_[voice::kModwheel] = sh.modwheel;
        sources_[voice::kPitchbend] = sh.bend;
        for (std::size_t m = 0; m < 4; ++m) sources_[voice::kMacro1 + m] = sh.macros[m];
        sources_[voice::kChaos] = sh.chaos;
        sources_[voice::kFollower] = sh.follower;
    }
    for (std::size_t l = 0; l < kNumLfos; ++l) {
        // Shared LFOs replace whatever the newest voice supplied; per-voice ones keep that voice's
        // value.
        if (sh.needed[4 + l] && sh.params[kLfoRow + l * kLfoStride + kLfoPoly] < 0.5f) {
            sources_[voice::kLfo1 + l] = sh.lfo_values[l];
        }
    }

    // Synthesizer-wide slots: the output level and the rack rows.
    float level_offset = 0;
    rack_offsets_.fill(0);
    for (std::size_t i = 0; i < global_count_; ++i) {
        const voice::Slot& slot = global_slots_[i];
        const float c = voice::contribution(slot, sources_);
        // Several slots on one destination add up before the sum is applied and limited.
        if (slot.dest == kLevel) level_offset += c;
        else if (slot.dest >= kRackRow) rack_offsets_[slot.dest - kRackRow] += c;
    }
    // With no offset the smoothed plain value is used as it is, sparing the conversion.
    for (std::size_t r = 0; r < rack_values_.size(); ++r) {
        const std::size_t row = kRackRow + r;
        rack_values_[r] = rack_offsets_[r] == 0.0f
                              ? sh.plain[row]
                              : from_norm(row, std::clamp(sh.norm[row] + rack_offsets_[r], 0.0f, 1.0f));
    }
    const float level_db = level_offset == 0.0f
                               ? sh.plain[kLevel]
                               : from_norm(kLevel, std::clamp(sh.norm[kLevel] + level_offset, 0.0f, 1.0f));
    // Decibels to a factor: 0 dB gives 1, -20 dB gives 0.1.
    const float target = std::pow(10.0f, level_db / 20.0f);

    // The effects rack, told where this control block sits in the song and given its part of the sidechain.
    ProcessCtx at = ctx;
    // Works on a copy, so the caller's context keeps its events and position.
    at.events = {};
    at.position = p;
    if (ctx.sidechain) {
        // Needs p at or past ctx.position, since the difference is unsigned.
        const std::size_t offset = std::size_t(p - ctx.position);
        auto narrow = [&](std::span<const float> x) {
            // Sidechain shorter than the stretch is cut, not read past its end: with 500 samples,
            // offset 480 and n = 64, the rack gets 20.
            return offset >= x.size() ? std::span<const float>() : x.subspan(offset, std::min(n, x.size() - offset));
        };
        at.sidechain = Sidechain{narrow(ctx.sidechain->left), narrow(ctx.sidechain->right)};
    }
    rack_.process(rack_values_, std::span<float>(left, n), std::span<float>(right, n), at, note_hz_);

    // Mono below: the side signal through two high-pass sections.
    const float mono_below = sh.plain[kMonoBelow];
    if (mono_below > 1.0f) {
        // Coefficients are worked out again only when the frequency has changed.
        if (mono_below != mono_hz_) {
            for (Biquad& b : mono_filters_) b.set(FilterKind::high_pass, sh.sample_rate, mono_below, 0.707f, 0.0f);
            mono_hz_ = mono_below;
        }
        for (std::size_t i = 0; i < n; ++i) {
            // The middle passes untouched while low frequencies leave the side, so lows become
            // equal in both channels: a low tone at 1 on the left and 0 on the right tends to 0.5
            // on each.
            const float mid = (left[i] + right[i]) * 0.5f;
            const float side = mono_filters_[1].process(mono_filters_[0].process((left[i] - right[i]) * 0.5f));
            left[i] = mid + side;
            right[i] = mid - side;
        }
    }

    // Output gain, ramped across the block, and the soft clip.
    const float step = (target - gain_) / float(n);
    const bool clip = sh.params[kSoftClip] > 0.5f;
    float g = gain_;
    float loudest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        g += step;
        float l = left[i] * g, r = right[i] * g;
        if (clip) {
            l = soft_clip(l);
            r = soft_clip(r);
        }
        left[i] = l;
        right[i] = r;
        loudest = std::max({loudest, std::fabs(l), std::fabs(r)});
    }
    // Storing the target itself keeps rounding in the ramp from building up over blocks.
    gain_ = target;

    // Idle after a stretch of silence: longer while an effect may still ring, never while a frozen shimmer holds.
    if (rendered || loudest > kSilent) {
        silence_ = 0;
        return;
    }
    silence_ += n;
    const auto on = [&](std::size_t row) { return sh.params[row] > 0.5f; };
    // Echoes may leave gaps below the threshold, so one of these effects stretches the wait from
    // 12000 to 288000 frames at 48000 Hz.
    const double seconds = (on(row_delay_on_) || on(row_reverb_on_) || on(row_shimmer_on_) || on(row_resonator_on_))
                               ? 6.0
                               : 0.25;
    if (double(silence_) > seconds * double(sh.sample_rate) && !(on(row_shimmer_on_) && on(row_freeze_))) {
        idle_ = true;
    }
}

}  // namespace dsp::nimb::synth
