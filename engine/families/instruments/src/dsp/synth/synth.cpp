/*
 * Turns MIDI events into audio by splitting a block at its events: the stretches between them are
 * rendered, and an event changes the voices before the next stretch. set_params turns parameter
 * rows into per-sample steps and coefficients with the sample rate that prepare stored, so a new
 * rate needs prepare first and set_params after it. The voices share one filter design but keep
 * their own filter state. Shadows of stolen voices are mixed in beside them and keep the design
 * they had when stolen.
 */
#include "dsp/synth/synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/records.h"

namespace dsp::synth {
namespace {

// The polynomial band-limited step correction around a wrap of the phase t (dt the phase increment).
float blep(float t, float dt) noexcept {
    // Just after the wrap the correction starts at -1 and just before it ends at +1, so a saw,
    // which subtracts it, meets at 0 from both sides. With t = 0.0025 and dt = 0.01, x is 0.25 and
    // the result is -0.5625.
    if (t < dt) {
        const float x = t / dt;
        return x + x - x * x - 1.0f;
    }
    if (t > 1.0f - dt) {
        const float x = (t - 1.0f) / dt;
        return x * x + x + x + 1.0f;
    }
    return 0.0f;
}

float oscillator(std::uint8_t wave, float p, float dt) noexcept {
    switch (wave) {
        case 0: return 2.0f * p - 1.0f - blep(p, dt);
        case 1: {
            // The falling edge lies half a period after the rising one, so the phase is shifted by
            // 0.5 to bring that edge to a wrap for blep.
            float q = p + 0.5f;
            if (q >= 1.0f) q -= 1.0f;
            return (p < 0.5f ? 1.0f : -1.0f) + blep(p, dt) - blep(q, dt);
        }
        case 2: return std::sin(2.0f * std::numbers::pi_v<float> * p);
        // Wave numbers from 3 up to the 255 that set_params lets through land here. Like the sine,
        // the triangle has no jump to correct.
        default: return 4.0f * std::abs(p - 0.5f) - 1.0f;
    }
}

}  // namespace

Synth::Synth() : TracedProcessor(tap::Traces(0, 1)) {
    // The envelope rates of the default parameters, so that a note played before the first set_params still
    // rises and ends.
    set_params({});
}

void Synth::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    traces_.prepare(sample_rate);
    corner_.prepare(sample_rate);
}

void Synth::design_voices(float cutoff) noexcept {
    Biquad design;
    design.set(FilterKind::low_pass, sample_rate_, cutoff, resonance_, 0.0f);
    for (Voice& v : voices_) take_coefficients(v.filter, design);
}

void Synth::set_params(const ParamMap& params) {
    const auto rows = records::synth().params;
    const double r = sample_rate_;
    const double wave = row_value(params, rows, "wave");
    // Converting NaN or an out-of-range double to an integer is undefined, hence the test and the
    // clamp before the cast.
    wave_ = std::isnan(wave) ? 0 : std::uint8_t(std::clamp(std::round(wave), 0.0, 255.0));
    // 10 ms at 48 kHz gives steps of 1/480; the floor of one sample keeps the step at 1 or below.
    attack_step_ = float(1.0 / std::max(row_value(params, rows, "attack_ms") * 0.001 * r, 1.0));
    // The time constant is a quarter of decay_ms, so after decay_ms about 2% of the distance to
    // the sustain level is left.
    decay_coef_ = float(std::exp(-1.0 / (r * std::max(row_value(params, rows, "decay_ms") * 0.25, 0.01) * 0.001)));
    sustain_ = float(row_value(params, rows, "sustain"));
    // 6.9 time constants fit into release_ms, which takes the level down to about a thousandth.
    release_coef_ = float(std::exp(-1.0 / (r * std::max(row_value(params, rows, "release_ms") / 6.9, 0.01) * 0.001)));
    cutoff_ = float(row_value(params, rows, "cutoff"));
    resonance_ = float(row_value(params, rows, "resonance"));
    gain_ = float(std::pow(10.0, row_value(params, rows, "gain_db") / 20.0));
    corner_.set_target(cutoff_);
    // Designed at the glide's present cutoff, not the new target: a new resonance applies at once
    // while render walks the cutoff there.
    design_voices(corner_.now());
}

void Synth::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    corner_.playing();
    // The voices add to the buffers, so these must start at zero.
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);

    split_at_events(
        ctx.events, n,
        [&](std::size_t from, std::size_t count) { render(left.data() + from, right.data() + from, count); },
        [&](MidiEvent e) { handle(e); });

    for (std::size_t i = 0; i < n; ++i) traces_.scope(0, left[i]);
    std::size_t sounding = 0;
    float highest = 0.0f;
    for (const Voice& v : voices_) {
        if (v.stage == Voice::off) continue;
        ++sounding;
        highest = std::max(highest, v.level);
    }
    traces_.hub().set_meter(0, float(sounding));
    traces_.hub().set_meter(1, highest);
}

void Synth::reset() noexcept {
    for (Voice& v : voices_) {
        v.level = 0.0f;
        v.stage = Voice::off;
    }
    for (Fading& f : fading_) f.left = 0;
}

void Synth::handle(MidiEvent event) noexcept {
    const std::uint8_t kind = event.status() & 0xf0;
    const std::uint8_t note = event.data1();
    if (kind == 0x90 && event.data2() > 0) {
        note_on(note, event.data2());
    } else if (kind == 0x80 || kind == 0x90) {
        for (Voice& v : voices_) {
            // Relies on the numeric order of the stages: voices that are off or already releasing
            // are passed over.
            if (v.note == note && v.stage >= Voice::attack && v.stage <= Voice::sustain) v.stage = Voice::release;
        }
    } else if (kind == 0xb0 && (note == 120 || note == 123)) {
        for (Voice& v : voices_) {
            if (v.stage != Voice::off) v.stage = Voice::release;
        }
    }
}

void Synth::note_on(std::uint8_t note, std::uint8_t velocity) noexcept {
    ++note_counter_;
    Voice* chosen = nullptr;
    for (Voice& v : voices_) {
        if (v.stage == Voice::off) {
            chosen = &v;
            break;
        }
    }
    if (!chosen) {
        chosen = &voices_[0];
        for (Voice& v : voices_) {
            // With no voice free, the oldest note-on loses its voice, whatever its level or stage.
            if (v.stamp < chosen->stamp) chosen = &v;
        }
        // The stolen sound plays on in the voice's shadow and fades out, rather than stopping dead.
        Fading& f = fading_[std::size_t(chosen - voices_.data())];
        // Copied before the fields below are overwritten, so phase, level and filter state carry
        // on without a jump.
        f.voice = *chosen;
        f.left = kStealFade;
    }
    Voice& v = *chosen;
    v.note = note;
    v.velocity = float(velocity) / 127.0f;
    v.increment = float(440.0 * std::pow(2.0, (double(note) - 69.0) / 12.0) / double(sample_rate_));
    v.phase = 0.0f;
    v.level = 0.0f;
    v.stage = Voice::attack;
    v.stamp = note_counter_;
    // Uses the gliding cutoff so that a note begun in mid-glide matches the other voices; clear
    // then drops the previous note's filter history.
    v.filter.set(FilterKind::low_pass, sample_rate_, corner_.now(), resonance_, 0.0f);
    v.filter.clear();
}

void Synth::render(float* left, float* right, std::size_t frames) noexcept {
    std::size_t at = 0;
    // While the cutoff glides, every frame gets its own design.
    for (; at < frames && corner_.gliding(); ++at) {
        design_voices(corner_.step());
        render_voices(left + at, right + at, 1);
    }
    if (at < frames) render_voices(left + at, right + at, frames - at);
}

void Synth::render_voices(float* left, float* right, std::size_t frames) noexcept {
    for (Fading& f : fading_) {
        Voice& v = f.voice;
        for (std::size_t i = 0; i < frames && f.left > 0; ++i, --f.left) {
            const float x = oscillator(wave_, v.phase, v.increment);
            v.phase += v.increment;
            if (v.phase >= 1.0f) v.phase -= 1.0f;
            const float y = v.filter.process(x);
            // Runs from 192/192 down to 1/192; the count lives in the shadow, so the fade
            // continues across calls.
            const float fade = float(f.left) / float(kStealFade);
            const float out = gain_ * y * v.level * v.velocity * fade;
            left[i] += out;
            right[i] += out;
        }
    }
    for (Voice& v : voices_) {
        if (v.stage == Voice::off) continue;
        for (std::size_t i = 0; i < frames; ++i) {
            switch (v.stage) {
                case Voice::attack:
                    v.level += attack_step_;
                    if (v.level >= 1.0f) {
                        v.level = 1.0f;
                        v.stage = Voice::decay;
                    }
                    break;
                case Voice::decay:
                    v.level = sustain_ + decay_coef_ * (v.level - sustain_);
                    // The approach is exponential and would not arrive exactly, so within 0.001
                    // the level is simply held.
                    if (std::abs(v.level - sustain_) < 0.001f) v.stage = Voice::sustain;
                    break;
                case Voice::release:
                    v.level *= release_coef_;
                    break;
                default: break;
            }
            // Tested after the switch, so this break leaves the frame loop and the voice adds
            // nothing more.
            if (v.stage == Voice::release && v.level < 0.0001f) {
                v.stage = Voice::off;
                break;
            }
            const float x = oscillator(wave_, v.phase, v.increment);
            v.phase += v.increment;
            if (v.phase >= 1.0f) v.phase -= 1.0f;
            const float y = v.filter.process(x);
            const float out = gain_ * y * v.level * v.velocity;
            left[i] += out;
            right[i] += out;
        }
    }
}

}  // namespace dsp::synth
