// The output chain of the vocal slice processor: filter and wobble, drive, crush, the embedded effects, output
// level and soft limiter, run over each chunk of mixed voices.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/pruv/chain.h"
#include "dsp/pruv/engine.h"
#include "tempo/tempo_map.h"

namespace dsp::pruv::engine {
namespace {

// Wobble cycles in beats: 1/1, 1/2, 1/4, 1/8, 1/16, 1/4 triplet.
constexpr double kWobbleBeats[] = {4.0, 2.0, 1.0, 0.5, 0.25, 2.0 / 3.0};

constexpr float kOn = 0.001f;  // a knob at or below this is off

// Not-a-number and infinity give 0, and the clamp comes before the cast because converting a
// double outside the range of long is undefined.
long rounded(double v) noexcept { return std::isfinite(v) ? long(std::round(std::clamp(v, -1e6, 1e6))) : 0; }

}  // namespace

// The fixed values set the character of each effect and the knobs scale the rest: the compressor
// at a = 0.5 gets a threshold of -18 dB, a ratio of 5 and 3 dB of makeup.
void fill_effect(Effect effect, const EffectKnobs& k, ParamBuf& map) {
    switch (effect) {
        case kSquashFx:
            map.fill({{"amount", k.a}, {"attack_ms", 6.0}, {"release_ms", 90.0}, {"makeup_db", -2.0 * k.a}, {"mix", 1.0}});
            break;
        case kCompFx:
            map.fill({{"threshold_db", -24.0 * k.a - 6.0},
                      {"ratio", 6.0 * k.a + 2.0},
                      {"attack_ms", 3.0},
                      {"release_ms", 80.0},
                      {"knee_db", 6.0},
                      {"makeup_db", 6.0 * k.a},
                      {"mix", 1.0}});
            break;
        case kDelayFx:
            map.fill({{"sync", k.b},
                      {"feedback", k.c},
                      {"mix", 0.6 * k.a},
                      {"style", 4.0},
                      {"ping_pong", 1.0},
                      {"low_cut", 250.0},
                      {"high_cut", 7000.0},
                      {"duck", 0.4}});
            break;
        default:
            map.fill({{"algo", k.b < 0.5 ? 1.0 : 2.0},
                      {"size", 0.6 * k.b + 0.3},
                      {"decay_s", 4.0 * k.b + 0.8},
                      {"mix", 0.5 * k.a},
                      {"predelay_ms", 20.0},
                      {"low_cut", 250.0},
                      {"damping", 0.5}});
            break;
    }
}

float soft_limit(float x) noexcept {
    const float a = std::abs(x);
    // Written as a negated test so that not-a-number also returns unchanged. The curve meets the
    // straight part with slope 1, so there is no corner at 0.8: an input of 1.0 gives 0.8 + 0.2 *
    // tanh(1), about 0.952.
    if (!(a > 0.8f)) return x;
    return std::copysign(0.8f + 0.2f * std::tanh((a - 0.8f) / 0.2f), x);
}

// Runs on every apply, so it rebuilds a map only when that effect's knobs differ from those last
// sent. prepare sets configure_all_ to send all of them again after it has prepared the effects.
void Pruv::configure_effects() noexcept {
    const std::array<EffectKnobs, kEffects> knobs = {{{p_[kSquash]},
                                                      {p_[kComp]},
                                                      {p_[kDelay], p_[kDelaySync], p_[kDelayFeedback]},
                                                      {p_[kReverb], p_[kReverbSize]}}};
    for (std::size_t i = 0; i < kEffects; ++i) {
        if (!configure_all_ && knobs[i] == fx_inputs_[i]) continue;
        fx_inputs_[i] = knobs[i];
        fill_effect(Effect(i), knobs[i], fx_params_[i]);
        fx_[i]->set_params(fx_params_[i].map());
    }
    configure_all_ = false;
}

// Works in place on left_ and right_, where render has mixed the voices, and writes to the outputs
// in the last loop. Filter states, wobble phase, crush hold and gain carry over from chunk to
// chunk, so the chunk borders are not heard.
void Pruv::chain(float* out_left, float* out_right, std::size_t n, std::uint64_t position,
                 const ProcessCtx& ctx) noexcept {
    float* l = left_.data();
    float* r = right_.data();
    const double rate = rate_;

    const long filter = rounded(p_[kFilter]);
    if (filter != 0) {
        const double cycle = kWobbleBeats[std::clamp(rounded(p_[kWobbleRate]), 0L, 5L)];
        const double tempo = std::isfinite(ctx.tempo) && ctx.tempo > 0.0 ? ctx.tempo : 120.0;
        // While the transport plays, each chunk takes its phase from the song position, so the
        // wobble stays locked to the beat. At 120 bpm and 48 kHz, position 36000 is 0.75 s or 1.5
        // beats, which is phase 0.5 of a one-beat cycle. When stopped, the phase runs on from
        // where it was.
        if (ctx.playing) {
            const double sec = double(position) / rate;
            const double beats = ctx.tempo_map ? ctx.tempo_map->sec_to_beat(sec) : sec * tempo / 60.0;
            const double phase = beats / cycle - std::floor(beats / cycle);
            wobble_phase_ = std::isfinite(phase) ? phase : 0.0;
        }
        const double step = tempo / 60.0 / rate / cycle;
        // Below half the rate, so that the tangent below stays finite and positive.
        const double top = 0.45 * rate;
        // Damping: 2 without resonance, down to 0.1 at full resonance.
        const double k = 2.0 - 1.9 * p_[kResonance];
        const double wobble = p_[kWobble];
        const double cutoff = p_[kCutoff];
        for (std::size_t i = 0; i < n; ++i) {
            const double lfo = wobble > 0.0 ? 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * wobble_phase_) : 0.0;
            wobble_phase_ += step;
            wobble_phase_ -= std::floor(wobble_phase_);
            // The wobble sweeps evenly in octaves around the cutoff, 2.5 down to 2.5 up at full
            // depth: 1000 Hz moves between about 177 and 5657 Hz. At depth 0 the factor is 1.
            const double fc = std::clamp(cutoff * std::exp2(5.0 * wobble * lfo - 2.5 * wobble), 30.0, top);
            const double g = std::tan(std::numbers::pi * fc / rate);
            const double a1 = 1.0 / (1.0 + g * (g + k));
            const double a2 = g * a1;
            const double a3 = g * a2;
            float* io[2] = {l + i, r + i};
            for (int ch = 0; ch < 2; ++ch) {
                const double x = *io[ch];
                // One step of a state-variable filter with trapezoidal integrators. Band and low
                // must both be computed from the old states before either state is updated.
                const double d = x - s2_[ch];
                const double band = a1 * s1_[ch] + a2 * d;
                const double low = s2_[ch] + a2 * s1_[ch] + a3 * d;
                s1_[ch] = float(2.0 * band - s1_[ch]);
                s2_[ch] = float(2.0 * low - s2_[ch]);
                // Mode 1 is low-pass, 2 is high-pass and any other value band-pass, scaled by k so
                // that resonance does not raise its peak.
                const double y = filter == 1 ? low : filter == 2 ? x - k * band - low : k * band;
                *io[ch] = float(y);
            }
        }
    }

    const float drive = float(p_[kDrive]);
    if (drive > kOn) {
        // The gain into the curve reaches 15 at full drive, and drive_makeup_, which apply derives
        // from the same knob, brings the level back down to 0.3125 there.
        const float pre = 14.0f * drive + 1.0f;
        for (std::size_t i = 0; i < n; ++i) {
            l[i] = drive_makeup_ * std::tanh(pre * l[i]);
            r[i] = drive_makeup_ * std::tanh(pre * r[i]);
        }
    }

    const float crush = float(p_[kCrush]);
    if (crush > kOn) {
        // A crush of 0.5 holds each sample for 24 * 0.25 + 1 = 7 samples and rounds it to steps of
        // 1/512, as q is 2 to the power of 9.
        const float hold = 24.0f * crush * crush + 1.0f;
        const float q = std::exp2(15.0f - 12.0f * crush);
        for (std::size_t i = 0; i < n; ++i) {
            crush_count_ += 1.0f;
            if (crush_count_ >= hold) {
                // Subtracting keeps the fraction, so a hold of 2.5 samples alternates between 2
                // and 3 instead of always taking 3.
                crush_count_ -= hold;
                crush_held_[0] = std::round(l[i] * q) / q;
                crush_held_[1] = std::round(r[i] * q) / q;
            }
            l[i] = crush_held_[0];
            r[i] = crush_held_[1];
        }
    }

    const float knobs[4] = {float(p_[kSquash]), float(p_[kComp]), float(p_[kDelay]), float(p_[kReverb])};
    ProcessCtx inner;
    inner.tempo = ctx.tempo;
    inner.time_sig = ctx.time_sig;
    inner.position = position;
    inner.tempo_map = ctx.tempo_map;
    inner.sample_rate = ctx.sample_rate;
    inner.playing = ctx.playing;
    for (std::size_t i = 0; i < fx_.size(); ++i) {
        // An effect whose knob is off is not run at all, so its inner state stands still until the
        // knob comes up again.
        if (knobs[i] > kOn) fx_[i]->process(std::span<float>(l, n), std::span<float>(r, n), inner);
    }

    for (std::size_t i = 0; i < n; ++i) {
        const float before = out_gain_;
        // Moves 0.2 % of the remaining way per sample, a time constant of about 500 samples, so
        // that a level change does not click.
        out_gain_ += (out_target_ - out_gain_) * 0.002f;
        if (out_gain_ == before) out_gain_ = out_target_;  // the glide would stall a few ulps short
        const float a = soft_limit(l[i] * out_gain_);
        const float b = soft_limit(r[i] * out_gain_);
        out_left[i] = a;
        out_right[i] = b;
        // Measured after the limiter. process publishes the peak at the end of the block and
        // clears it.
        out_peak_ = std::max({out_peak_, std::abs(a), std::abs(b)});
    }
}

}  // namespace dsp::pruv::engine
