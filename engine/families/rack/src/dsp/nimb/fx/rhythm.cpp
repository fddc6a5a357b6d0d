/*
 * Shapes volume in time with the beat. Both units get a clock for the call from beat_clock, turn
 * each frame's beat into a place in a pattern or cycle, and smooth a gain towards the target found
 * there. The pump can instead take its target from the sidechain's level. Each unit keeps its own
 * stopped-transport position and its gain between calls, so block edges make no steps.
 */
#include "dsp/nimb/fx/rhythm.h"

#include <algorithm>
#include <cmath>

#include "tempo/tempo_map.h"

namespace dsp::nimb::fx {
namespace {

constexpr std::uint8_t kPatterns[8][16] = {
    {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1}, {1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1},
    {1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0}, {1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0},
    {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 1, 1}, {1, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 0, 1, 0},
};

// The pump's gain curve over a cycle, p running from 0 to 1: 0 is the full duck, 1 none. Shape 1,
// for example, holds 0 until p = 0.3 and is fully back at 0.55.
float shape(unsigned s, float p) noexcept {
    switch (s) {
        case 0: return std::pow(std::min(1.6f * p, 1.0f), 1.6f);
        case 1: return std::clamp((p - 0.3f) * 4.0f, 0.0f, 1.0f);
        case 2: return p * p;
        case 3: return std::pow(1.0f - p, 1.5f);
        case 4: {
            const float v = std::sin(float(M_PI) * p);
            return v * v;
        }
        case 5: return p < 0.5f ? 1.0f : 0.0f;
        default: return 0.5f + 0.5f * std::cos(2.0f * float(M_PI) * p);
    }
}

}  // namespace

BeatClock beat_clock(const UnitCtx& uc, std::size_t n, double& own) noexcept {
    BeatClock c;
    // The floor of 20 BPM keeps bps above zero, as Gate::run divides by it. At 120 BPM and 48 kHz,
    // inc is 2 / 48000 beats.
    c.bps = std::max(uc.ctx.tempo, 20.0) / 60.0;
    c.inc = c.bps / double(uc.sample_rate);
    if (uc.ctx.playing) {
        c.by_frame = uc.ctx.tempo_map == nullptr;
        c.frame0 = uc.ctx.position;
        c.start = c.by_frame ? double(uc.ctx.position) * c.inc
                             : uc.ctx.tempo_map->sec_to_beat(double(uc.ctx.position) / double(uc.sample_rate));
        // Zeroed on every playing call, so after a stop the own clock starts from beat 0.
        own = 0.0;
    } else {
        c.start = own;
        own = c.start + double(n) * c.inc;
    }
    return c;
}

void Gate::reset() noexcept {
    own_ = 0.0;
    gain_ = 1.0f;
}

void Gate::run(std::span<const float> v, std::span<float> left, std::span<float> right,
               const UnitCtx& uc) noexcept {
    const std::size_t n = left.size();
    const BeatClock clock = beat_clock(uc, n, own_);
    const double step = kSyncBeats[rate_index(v[0])];
    const auto& pattern = kPatterns[choice(v[1], 7)];
    const float depth = v[2], mix = v[4];
    // Smoothing time in seconds, scaled to the step so fast rates keep their shape: a quarter-beat
    // step at 120 BPM lasts 0.125 s, and smooth 0.5 gives 0.026 s. The added 1 ms softens the
    // edges even at smooth 0.
    const float time = v[3] * 0.4f * float(step / clock.bps) + 0.001f;
    const float c = one_pole(time, uc.sample_rate);
    for (std::size_t i = 0; i < n; ++i) {
        const double steps = clock.at(i) / step;
        const double whole = std::floor(steps);
        const std::size_t index = std::size_t(std::fmod(whole, 16.0));
        // An open step closes for its last fifth, so neighbouring open steps still sound as
        // separate pulses.
        const bool open = pattern[index] == 1 && steps - whole < 0.8;
        const float target = open ? 1.0f : 1.0f - depth;
        gain_ += (1.0f - c) * (target - gain_);
        // Mixing the gain equals mixing dry and gated signal, without a copy of the input.
        const float g = 1.0f + mix * (gain_ - 1.0f);
        left[i] *= g;
        right[i] *= g;
    }
}

void Pump::reset() noexcept {
    own_ = 0.0;
    gain_ = 1.0f;
}

void Pump::run(std::span<const float> v, std::span<float> left, std::span<float> right,
               const UnitCtx& uc) noexcept {
    const std::size_t n = left.size();
    const BeatClock clock = beat_clock(uc, n, own_);
    const double cycle = kSyncBeats[rate_index(v[0])];
    const unsigned shape_index = unsigned(choice(v[1], 6));
    const float depth = v[2], smooth = v[3], mix = v[4];
    const float g = one_pole(smooth * 0.03f + 0.0015f, uc.sample_rate);
    // Without a sidechain the trigger setting has no effect and the tempo cycle drives the duck.
    // Kept as a member for meters to report.
    keyed_ = uc.ctx.sidechain.has_value() && v[5] > 0.5f;
    const float key_attack = one_pole(0.002f, uc.sample_rate);
    const float key_release = one_pole(smooth * 0.4f + 0.06f, uc.sample_rate);
    for (std::size_t i = 0; i < n; ++i) {
        float target;
        if (keyed_) {
            const Sidechain& sc = *uc.ctx.sidechain;
            // A sidechain shorter than the call reads as silence past its end.
            const float kl = i < sc.left.size() ? std::abs(sc.left[i]) : 0.0f;
            const float kr = i < sc.right.size() ? std::abs(sc.right[i]) : 0.0f;
            const float k = std::max(kl, kr);
            key_ += (1.0f - (k > key_ ? key_attack : key_release)) * (k - key_);
            // The duck reaches its full depth once the followed level is 0.25, about -12 dB.
            target = 1.0f - depth * std::min(4.0f * key_, 1.0f);
        } else {
            const double pos = clock.at(i) / cycle;
            // The whole cycles come off in double precision, so the phase stays fine far into a
            // song.
            const float p = float(pos - std::floor(pos));
            target = 1.0f - depth * (1.0f - shape(shape_index, p));
        }
        gain_ += (1.0f - g) * (target - gain_);
        const float m = 1.0f + mix * (gain_ - 1.0f);
        left[i] *= m;
        right[i] *= m;
    }
}

void Pump::meters(std::span<float, 8> out) const noexcept {
    out[0] = gain_;
    out[1] = keyed_ ? 1.0f : 0.0f;
}

}  // namespace dsp::nimb::fx
