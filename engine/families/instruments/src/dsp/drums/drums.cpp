/*
 * Turns note-ons into synthesized drum hits, each pad mixing up to four layers: a swept sine body,
 * filtered noise, six square waves and a short click. set_params() and prepare() both end in
 * derive(), which turns recipe, kit-wide values and rate into the per-pad constants that render()
 * reads. process() clears the outputs, then alternates render() and handle() so that a hit starts
 * on its own sample, and last feeds the scope and meters. Voice state carries across these cuts,
 * so the sound does not depend on block size.
 */
#include "dsp/drums/drums.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/records.h"

namespace dsp::drums {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// Multiplied by 5 and the recipe's base frequency in derive(), so the six squares run from 10 to
// about 41 times that base.
constexpr float kMetalRatios[6] = {2.0f, 3.0f, 4.16f, 5.43f, 6.79f, 8.21f};

// A level row in dB as a gain; -60 dB and below is silence.
float level_gain(double db) noexcept { return db <= -60.0 ? 0.0f : float(std::pow(10.0, db / 20.0)); }

// The per-sample factor that brings an envelope to 1/e (about 0.37) after the given time. The
// floor of 2 ms also prevents a division by zero.
float decay_coef(float rate, float seconds) noexcept {
    return std::exp(-1.0f / (rate * std::max(seconds, 0.002f)));
}

// Zero would map to zero for good, so the state must start from a non-zero seed.
std::uint32_t xorshift(std::uint32_t x) noexcept {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

}  // namespace

// The corner must lie below half the rate, where the tangent is finite and positive; derive() sees
// to that. At a quarter of the rate g is 1, and with k = 1 all three coefficients are 1/3.
Svf Svf::design(float fc, float rate, float k) noexcept {
    const float g = std::tan(kPi * fc / rate);
    const float a1 = 1.0f / (1.0f + g * (g + k));
    const float a2 = g * a1;
    return {a1, a2, g * a2, k};
}

Drums::Drums() : TracedProcessor(tap::Traces(0, 1)) { set_params(ParamMap{}); }

void Drums::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    traces_.prepare(sample_rate);
    // render() only reads the constants, so a new rate has no effect on them until they are
    // derived again.
    derive();
}

void Drums::set_params(const ParamMap& params) {
    const auto rows = records::drums().params;
    const double kit = row_value(params, rows, "kit");
    // NaN is caught first because clamping would let it through and converting it to an integer is
    // undefined.
    const auto chosen = Kit(std::uint8_t(std::isnan(kit) ? 0.0 : std::clamp(std::round(kit), 0.0, 3.0)));
    recipes_ = kit_recipes(chosen);
    for (std::size_t i = 0; i < kPadCount; ++i) {
        group_levels_[i] = level_gain(row_value(params, rows, kPads[i].level_key));
    }
    // Twelve semitones double the frequency: +12 gives 2, -12 gives 0.5.
    tune_ratio_ = float(std::exp2(row_value(params, rows, "tune_st") / 12.0));
    decay_mult_ = float(row_value(params, rows, "decay"));
    tone_ = float(row_value(params, rows, "tone"));
    drive_ = float(row_value(params, rows, "drive"));
    gain_ = level_gain(row_value(params, rows, "gain_db"));
    derive();
}

void Drums::derive() noexcept {
    const float r = sample_rate_;
    // At least a frame each: the clap's bursts divide by their length.
    click_len_ = std::max(std::uint32_t(0.0012 * double(r)), std::uint32_t(1));
    burst_ = std::max(std::uint32_t(0.011 * double(r)), std::uint32_t(1));
    // Every designed frequency stays below the Nyquist frequency: a corner past it makes the filters unstable
    // (tan turns negative), an oscillator past it steps more than a cycle a frame. At low rates the upper bound
    // wins over the lower one.
    const float top = 0.45f * r;
    const auto below_top = [top](float hz, float low) { return std::min(std::max(hz, low), top); };
    // The tone value counts octaves: 1 doubles the filter corners, -1 halves them.
    const float brightness = std::exp2(tone_);
    for (std::size_t i = 0; i < kPadCount; ++i) {
        const Recipe& p = recipes_[i];
        PadConstants& c = constants_[i];
        c.body_coef = decay_coef(r, p.body_decay_s * decay_mult_);
        c.noise_coef = decay_coef(r, p.noise_decay_s * decay_mult_);
        c.metal_coef = decay_coef(r, p.metal_decay_s * decay_mult_);
        c.pitch_coef = decay_coef(r, p.sweep_s);  // the sweep does not follow the decay multiplier
        c.noise_filter = Svf::design(below_top(p.cutoff_hz * brightness, 40.0f), r, 1.0f / std::max(p.q, 0.3f));
        // The damping 1.2 appears again as a literal in render()'s high-pass sum, so the two must
        // change together.
        c.metal_filter = Svf::design(below_top(6800.0f * brightness, 1000.0f), r, 1.2f);
        // Constant-power panning, scaled so that the centre gives 1 on both sides. A pan of 0.5
        // gives about 0.71 left and 1.22 right. Pan must stay within -1 to 1, or a square root
        // gets a negative argument.
        c.left_gain = std::sqrt(2.0f) * std::sqrt((1.0f - p.pan) / 2.0f);
        c.right_gain = std::sqrt(2.0f) * std::sqrt((1.0f + p.pan) / 2.0f);
        c.start_hz = below_top(p.start_hz * tune_ratio_, 0.0f);
        c.end_hz = below_top(p.end_hz * tune_ratio_, 0.0f);
        for (int j = 0; j < 6; ++j) {
            c.metal_inc[j] = below_top(5.0f * kMetalRatios[j] * p.metal_base_hz * tune_ratio_, 0.0f) / r;
        }
        c.level = p.level * group_levels_[i];
    }
}

void Drums::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);

    split_at_events(
        ctx.events, n,
        [&](std::size_t from, std::size_t count) { render(left.data() + from, right.data() + from, count); },
        [&](MidiEvent e) { handle(e); });

    for (std::size_t i = 0; i < n; ++i) traces_.scope(0, 0.5f * (left[i] + right[i]));
    for (std::size_t i = 0; i < kPadCount; ++i) {
        const PadVoice& v = voices_[i];
        const Recipe& p = recipes_[i];
        float meter = 0.0f;
        if (v.active) {
            // The meter follows the loudest layer's envelope and velocity; the group level and
            // output gain are not part of it.
            const float env = std::max({p.body * v.body_env, p.noise * v.noise_env, p.metal * v.metal_env});
            meter = std::min(v.velocity_gain * env * v.choke, 1.0f);
        }
        traces_.hub().set_meter(i, meter);
    }
}

void Drums::reset() noexcept {
    for (PadVoice& v : voices_) v = PadVoice{};
}

void Drums::handle(MidiEvent event) noexcept {
    const std::uint8_t kind = event.status() & 0xf0;
    // A note-on with velocity 0 is a note-off in MIDI. Note-offs are ignored, so a hit rings for
    // its own length.
    if (kind == 0x90 && event.data2() > 0) {
        const auto pad = pad_for_note(event.data1());
        if (!pad) return;
        PadVoice& v = voices_[*pad];
        if (v.active) {
            v.fade_value = v.last;
            v.fade_count = kFadeSamples;
        }
        v.counter = 0;
        // The curve favours hard hits: velocity 64 gives about 0.33 and not 0.5.
        v.velocity_gain = std::pow(float(event.data2()) / 127.0f, 1.6f);
        v.body_phase = 0.0f;
        v.metal_phase.fill(0.0f);
        v.noise_z1 = v.noise_z2 = v.metal_z1 = v.metal_z2 = 0.0f;
        v.body_env = v.noise_env = v.metal_env = v.pitch_env = 1.0f;
        v.last = 0.0f;
        v.choke = 1.0f;
        v.active = true;
        // A closed hat cuts the open one. Any value below 1 sets off the fall in render(), which
        // ends the voice after roughly 1,840 samples, about 38 ms at 48 kHz.
        if (*pad == pad::hat && voices_[pad::open_hat].active) voices_[pad::open_hat].choke = 0.999f;
    } else if (kind == 0xb0 && (event.data1() == 120 || event.data1() == 123)) {
        for (PadVoice& v : voices_) {
            if (v.active) v.choke = std::min(v.choke, 0.999f);
        }
    }
}

// Adds the pads into the buffers and then saturates the sum in place, so the range must hold zeros
// on entry and be rendered once.
void Drums::render(float* left, float* right, std::size_t frames) noexcept {
    const float r = sample_rate_;
    const std::uint32_t click_len = click_len_;
    const std::uint32_t burst = burst_;
    // Keeps a voice alive through the clap's bursts and the click. A pad with nothing but a click
    // has an envelope of 0 and would otherwise end on its first sample.
    const std::uint32_t min_life = 3 * burst + click_len;

    for (std::size_t pi = 0; pi < kPadCount; ++pi) {
        PadVoice& v = voices_[pi];
        if (!v.active && v.fade_count == 0) continue;
        const Recipe& p = recipes_[pi];
        const PadConstants& c = constants_[pi];
        const float amplitude = c.level * v.velocity_gain;

        for (std::size_t i = 0; i < frames; ++i) {
            float out = 0.0f;
            if (v.active) {
                float sum = 0.0f;
                if (p.body > 0.0f) {
                    // The pitch glides from start_hz to end_hz as pitch_env falls: from 200 to 50
                    // Hz, it is at 125 Hz when the envelope is 0.5. The step stays below half a
                    // cycle, so one subtraction wraps the phase.
                    v.body_phase += (c.end_hz + (c.start_hz - c.end_hz) * v.pitch_env) / r;
                    if (v.body_phase >= 1.0f) v.body_phase -= 1.0f;
                    sum += p.body * std::sin(2.0f * kPi * v.body_phase) * v.body_env;
                    v.body_env *= c.body_coef;
                    v.pitch_env *= c.pitch_coef;
                }
                if (p.noise > 0.0f) {
                    v.noise = xorshift(v.noise);
                    const float x = float(double(v.noise) / 4294967296.0 * 2.0 - 1.0);
                    const Svf::Out f = c.noise_filter.step(x, v.noise_z1, v.noise_z2);
                    float y;
                    switch (p.noise_mode) {
                        case NoiseMode::low_pass: y = f.low; break;
                        case NoiseMode::band_pass: y = 1.6f * f.band; break;
                        // High-pass: what remains of the input without its damped band and low
                        // parts.
                        default: y = x - c.noise_filter.k * f.band - f.low; break;
                    }
                    float env;
                    // The clap opens with three bursts that each fall linearly from 1. noise_env
                    // is left at 1 meanwhile, so the tail starts its decay at full level.
                    if (p.clap && v.counter < 3 * burst) {
                        env = 1.0f - float(v.counter % burst) / float(burst);
                    } else {
                        env = v.noise_env;
                        v.noise_env *= c.noise_coef;
                    }
                    sum += p.noise * y * env;
                }
                if (p.metal > 0.0f) {
                    float squares = 0.0f;
                    for (int j = 0; j < 6; ++j) {
                        v.metal_phase[j] += c.metal_inc[j];
                        if (v.metal_phase[j] >= 1.0f) v.metal_phase[j] -= 1.0f;
                        squares += v.metal_phase[j] < 0.5f ? 1.0f : -1.0f;
                    }
                    const float x = squares / 6.0f;
                    const Svf::Out f = c.metal_filter.step(x, v.metal_z1, v.metal_z2);
                    sum += p.metal * (x - 1.2f * f.band - f.low) * v.metal_env * 1.6f;
                    v.metal_env *= c.metal_coef;
                }
                if (p.click > 0.0f && v.counter < click_len) {
                    sum += p.click * std::sin(kPi * float(v.counter) / float(click_len));
                }
                const float choke = v.choke;
                if (choke < 1.0f) v.choke = choke * 0.995f;
                out = sum * amplitude * choke;
                ++v.counter;
                v.last = out;
                // A layer with weight 0 never decays its envelope, so the weights here keep it
                // from holding the voice open.
                const float env = std::max({p.body * v.body_env, p.noise * v.noise_env, p.metal * v.metal_env});
                if ((env < 0.0001f && v.counter > min_life) || v.choke < 0.0001f) {
                    v.active = false;
                    v.last = 0.0f;
                }
            } else if (v.fade_count == 0) {
                break;
            }
            if (v.fade_count > 0) {
                // The value cut off by a retrigger fades linearly over 96 samples beside the new
                // hit, which avoids a click.
                out += v.fade_value * float(v.fade_count) / float(kFadeSamples);
                --v.fade_count;
            }
            left[i] += c.left_gain * out;
            right[i] += c.right_gain * out;
        }
    }

    const float d = 1.0f + 5.0f * drive_;
    // Scales the curve so that an input of 1 comes out at 0.8 times the gain whatever the drive,
    // which then changes the character more than the peak level.
    const float norm = gain_ * 0.8f / std::max(std::tanh(0.8f * d), 0.2f);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = norm * std::tanh(0.8f * d * left[i]);
        right[i] = norm * std::tanh(0.8f * d * right[i]);
    }
}

}  // namespace dsp::drums
