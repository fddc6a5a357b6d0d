/*
 * Turns times and rates into per-sample coefficients and moves the voice's control signals on, one
 * sample per step call. Env::set prepares the coefficients that the inline Env::step in the header
 * works with, so it has to run before an envelope can move. lfo_increment gives the cycles per
 * sample that Lfo::step adds to its phase. Glide::slide or snap sets a destination, and
 * Glide::step then walks the position towards it.
 */
#include "dsp/sorva/env.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dsp::sorva::env {
namespace {

constexpr double kLn13Over03 = 1.4663372;  // ln(1.3 / 0.3): aiming at 1.3 from 0, level 1 falls at the time
constexpr double kLn100 = 4.60517;         // 40 dB of the distance in the time

double samples(float ms, float floor_ms, float rate) {
    // std::max would pass a NaN in its first argument through, as the comparison is false, so NaN
    // is swapped for the floor first.
    const double t = std::isnan(ms) ? floor_ms : std::max(ms, floor_ms);
    return std::max(t * 0.001 * double(rate), 1.0);
}

}  // namespace

const double kSyncBeats[14] = {0, 16, 8, 4, 2, 1.5, 1, 2.0 / 3.0, 0.75, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125};

void Env::set(float attack_ms, float decay_ms, float sustain, float release_ms, bool loop, float rate) noexcept {
    sustain_ = std::clamp(sustain, 0.0f, 1.0f);
    // std::clamp lets NaN through, hence the separate test.
    if (std::isnan(sustain)) sustain_ = 0.0f;
    loop_ = loop;
    // The cached values start as NaN, which equals nothing, so the first call gets past this test.
    if (attack_ms == cached_attack_ && decay_ms == cached_decay_ && release_ms == cached_release_ &&
        rate == cached_rate_) {
        return;
    }
    cached_attack_ = attack_ms;
    cached_decay_ = decay_ms;
    cached_release_ = release_ms;
    cached_rate_ = rate;
    attack_coef_ = float(1.0 - std::exp(-kLn13Over03 / samples(attack_ms, 0.25f, rate)));
    decay_coef_ = float(std::exp(-kLn100 / samples(decay_ms, 0.5f, rate)));
    release_coef_ = float(std::exp(-kLn100 / samples(release_ms, 0.5f, rate)));
}

float Lfo::step(double increment, int shape) noexcept {
    phase_ += increment;
    if (phase_ >= 1.0) {
        // Subtracting the floor copes with increments above one cycle; such a call still draws a
        // single new value.
        phase_ -= std::floor(phase_);
        previous_ = newest_;
        newest_ = uniform(rng_);
    }
    const float p = float(phase_);
    switch (shape) {
        case 0: out_ = 1.0f - 4.0f * std::abs(p - 0.5f); break;
        case 1: out_ = p < 0.49999997f ? 1.0f : -1.0f; break;
        case 2: out_ = 2.0f * p - 1.0f; break;
        case 3: out_ = 1.0f - 2.0f * p; break;
        case 4: out_ = float(std::sin(2.0 * std::numbers::pi * phase_)); break;
        case 5: out_ = newest_; break;
        default:
            // Half a cosine eases from previous_ at p = 0 to newest_ near p = 1. The wrap then
            // turns newest_ into previous_, so the curve joins up.
            out_ = previous_ + (newest_ - previous_) * (0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * p));
            break;
    }
    return out_;
}

double lfo_increment(float sync, float rate_hz, double tempo, float sample_rate) noexcept {
    const double s = std::isnan(sync) ? 0.0 : std::min<double>(std::round(sync), 13.0);
    // At tempo 120, sync 4 gives 2 / 2 = 1 Hz. The test on s also keeps the zero in entry 0 from
    // becoming a divisor.
    const double hz = s > 0.0 ? (tempo / 60.0) / kSyncBeats[int(s)] : double(rate_hz);
    return hz / double(sample_rate);
}

void Drift::step(float rate) noexcept {
    if (counter_ == 0) {
        const float period = 32.0f / rate;  // seconds between steps
        const float c = std::min(2.2f * period, 1.0f);
        for (Gen& g : gens_) {
            if (g.countdown > 0) {
                --g.countdown;
            } else {
                g.target = uniform(g.rng);
                const float u = (uniform(g.rng) + 1.0f) / 2.0f;
                // At 48 kHz a step lasts 0.667 ms, so the countdown lies between about 450 and
                // 2250 steps.
                g.countdown = std::uint32_t((0.3f + 1.2f * u) / std::max(period, 1e-6f));
            }
            g.stage1 += (g.target - g.stage1) * c;
            g.stage2 += (g.stage1 - g.stage2) * c;
        }
    }
    counter_ = (counter_ + 1) % 32;
}

void Glide::step() noexcept {
    if (position == target) return;
    if (exponential) {
        const float next = target + (position - target) * coefficient;
        // Near a large note number a step can be too small to change a float: that stall also ends the glide.
        position = next == position || std::abs(next - target) < 1e-4f ? target : next;
        return;
    }
    if (countdown > 0) --countdown;
    if (countdown == 0) {
        position = target;
    } else {
        // Computed from start, so rounding does not build up: 60 to 72 in 4 steps gives 63, 66,
        // 69, 72.
        position = target + (start - target) * float(countdown) / float(total);
    }
}

void Glide::snap(float note) noexcept {
    position = target = note;
    countdown = 0;
}

void Glide::slide(float note, float n, bool exp_curve) noexcept {
    target = note;
    exponential = exp_curve;
    if (exp_curve) {
        coefficient = float(std::exp(-kLn100 / double(n)));
    } else {
        start = position;
        total = countdown = std::uint32_t(std::round(n));
    }
}

}  // namespace dsp::sorva::env
