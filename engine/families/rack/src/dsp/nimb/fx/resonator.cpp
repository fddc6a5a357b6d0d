/*
 * Rings five tuned delay loops from one mono excitation. Each call turns note, tune and chord into
 * target periods; each frame then glides the periods, reads the lines, feeds the damped result
 * back with the input and mixes the panned strings with the dry signal. The lines share one write
 * index, and until prepare has sized them the input passes untouched.
 */
#include "dsp/nimb/fx/resonator.h"

#include <algorithm>
#include <cmath>

namespace dsp::nimb::fx {
namespace {

constexpr float kChords[6][5] = {
    {0, 0, 12, 12, 24}, {0, 12, 24, -12, 36}, {0, 7, 12, 19, 24},
    {0, 4, 7, 12, 16},  {0, 3, 7, 12, 15},    {0, 5, 7, 12, 17},
};

}  // namespace

void Resonator::prepare(float sample_rate) {
    sample_rate_ = sample_rate;
    // Room for a 20 Hz period, 2400 frames at 48 kHz; run clamps longer periods to what fits.
    for (Line& l : lines_) l.size_for(1.0f / 20.0f, sample_rate);
    write_ = 0;
    reset();
}

void Resonator::reset() noexcept {
    for (Line& l : lines_) l.clear();
    damping_.fill(0.0f);
    periods_.fill(0.0f);
    dc_ = 0.0f;
}

void Resonator::run(std::span<const float> v, std::span<float> left, std::span<float> right,
                    const UnitCtx& uc) noexcept {
    if (lines_[0].empty()) return;
    const float rate = sample_rate_;
    const float base = std::clamp(uc.note_hz, 20.0f, 8000.0f) * std::exp2(v[0] / 12.0f);
    const std::size_t chord = choice(v[1], 5);
    const float len = float(lines_[0].size());
    const float damp = std::clamp(v[3], 0.0f, 1.0f) * 0.85f;
    std::array<float, 5> target{}, lag{};
    for (std::size_t j = 0; j < 5; ++j) {
        const float f = std::min(base * std::exp2(kChords[chord][j] / 12.0f), 0.2f * rate);
        target[j] = std::clamp(rate / f, 2.0f, len - 4.0f);
        // The damping low-pass in the loop delays the string's fundamental by its phase delay there; the line
        // is read that much earlier, so the loop's period is the string's period and it rings in tune.
        const float w = 2.0f * float(M_PI) / target[j];
        lag[j] = std::atan2(damp * std::sin(w), 1.0f - damp * std::cos(w)) / w;
    }
    const float c_period = one_pole(0.02f, rate);
    // Frames in which the loop gain alone falls by 60 dB: with ring at 48000 and a period of 480,
    // each trip scales by 10^-0.03, about 0.933, and 100 trips leave 0.001.
    const float ring = rate * (0.05f + 6.0f * v[2] * v[2]);
    const float mix = v[4];
    const std::size_t mask = lines_[0].size() - 1;

    for (std::size_t i = 0; i < left.size(); ++i) {
        const float in_l = left[i], in_r = right[i];
        const float m = 0.5f * (in_l + in_r);
        dc_ += 0.002f * (m - dc_);
        const float x = 0.3f * (m - dc_);
        float sum_l = 0.0f, sum_r = 0.0f;
        for (std::size_t j = 0; j < 5; ++j) {
            float& u = periods_[j];
            // Zero marks a string that has not run since reset: it takes its pitch at once instead
            // of gliding up from no period.
            u = u == 0.0f ? target[j] : u + (1.0f - c_period) * (target[j] - u);
            const float r = lines_[j].read(std::size_t(write_), std::max(u - lag[j], 1.0f));
            damping_[j] = r + (damping_[j] - r) * damp;
            lines_[j].at(std::size_t(write_)) = std::pow(10.0f, -3.0f * u / ring) * damping_[j] + x + 1e-20f;
            // String 0 goes out at 1.0 left and 0.3 right, string 4 the other way round.
            const float a = 0.7f * float(j) / 4.0f;
            sum_l += r * (1.0f - a);
            sum_r += r * (a + 0.3f);
        }
        write_ = (write_ + 1) & mask;
        left[i] = in_l + mix * (0.5f * sum_l - in_l);
        right[i] = in_r + mix * (0.5f * sum_r - in_r);
    }
}

}  // namespace dsp::nimb::fx
