#include "dsp/nimb/fx/shimmer.h"

#include <algorithm>
#include <cmath>

namespace dsp::nimb::fx {
namespace {

constexpr float kLines[8] = {1553, 1867, 2203, 2591, 3019, 3413, 3877, 4363};
constexpr float kRatios[4] = {2.0f, 1.5f, 4.0f, 0.5f};
constexpr float kDiffusers[4] = {211, 317, 419, 547};

float wrap01(float x) noexcept { return x - std::floor(x); }

}  // namespace

void Shimmer::prepare(float sample_rate) {
    sample_rate_ = sample_rate;
    const float k = sample_rate / 48000.0f;
    for (Line& l : lines_) l.size_samples(std::size_t(std::floor(4400.0f * k * 1.1f)) + 8);
    for (std::size_t i = 0; i < 4; ++i) diffusers_[i].buf.assign(std::size_t(std::floor(kDiffusers[i] * k)), 0.0f);
    predelay_.size_for(0.26f, sample_rate);
    shifter_.size_for(0.25f, sample_rate);
    high_pass_[0] = high_pass_[1] = Biquad{};
    low_cut_ = 0.0f;
    low_corner_.prepare(sample_rate);
    reset();
}

void Shimmer::reset() noexcept {
    for (Line& l : lines_) l.clear();
    for (Diffuser& d : diffusers_) std::fill(d.buf.begin(), d.buf.end(), 0.0f);
    predelay_.clear();
    shifter_.clear();
    damping_.fill(0.0f);
    high_pass_[0].clear();
    high_pass_[1].clear();
    halo_ = 0.0f;
    freeze_ = 0.0f;
    // Positions and phases start over too, so a reset plays as a freshly prepared unit does.
    counter_ = diff_counter_ = shift_write_ = 0;
    shift_phase_ = mod_phase_ = 0.0f;
    level_ = 0.0f;
}

void Shimmer::run(std::span<const float> v, std::span<float> left, std::span<float> right,
                  const UnitCtx&) noexcept {
    if (lines_[0].empty()) return;
    const float rate = sample_rate_;
    const auto design = [&](float hz) {
        Biquad section;
        design_high_pass(section, rate, hz);
        take_coefficients(high_pass_[0], section);
        take_coefficients(high_pass_[1], section);
    };
    if (v[8] != low_cut_) {
        low_cut_ = v[8];
        low_corner_.set_target(low_cut_);
        design(low_corner_.now());
    }
    low_corner_.playing();
    const float k = rate / 48000.0f;
    const float scale = k * (v[1] * 0.65f + 0.35f);
    std::array<float, 8> d{}, g{};
    float g_sum = 0.0f;
    for (std::size_t j = 0; j < 8; ++j) {
        d[j] = scale * kLines[j];
        g[j] = std::pow(10.0f, -3.0f * d[j] / (rate * std::max(v[0], 0.1f)));
        g_sum += g[j];
    }
    const float ratio = kRatios[choice(v[4], 3)];
    const float damp = std::clamp(v[2], 0.0f, 1.0f);
    const float pre = std::clamp(rate * v[7] / 1000.0f, 1.0f, float(predelay_.size()) - 2.0f);
    const float window = 0.09f * rate;
    const float phase_step = (1.0f - ratio) / window;
    const float freeze_step = (v[6] > 0.5f ? 1.0f : -1.0f) / (0.05f * rate);
    const float halo_gain = v[3] * 1.2f * (1.0f - g_sum / 8.0f);
    const float mod = v[5];
    const float depth = 14.0f * k * mod;
    const float mix = v[9];
    const std::size_t shift_mask = shifter_.size() - 1;

    for (std::size_t i = 0; i < left.size(); ++i) {
        if (low_corner_.gliding()) design(low_corner_.step());
        const float in_l = left[i], in_r = right[i];
        freeze_ = std::clamp(freeze_ + freeze_step, 0.0f, 1.0f);
        const float open = 1.0f - freeze_;
        predelay_.at(std::size_t(counter_)) = 0.5f * (in_l + in_r);
        const float p = predelay_.read(std::size_t(counter_), pre);

        shift_phase_ = wrap01(shift_phase_ + phase_step);
        const float phase_b = wrap01(shift_phase_ + 0.5f);
        const float tap_a = shifter_.read(std::size_t(shift_write_), window * shift_phase_ + 2.0f);
        const float tap_b = shifter_.read(std::size_t(shift_write_), window * phase_b + 2.0f);
        const float sa = std::sin(float(M_PI) * shift_phase_), sb = std::sin(float(M_PI) * phase_b);
        halo_ += 0.35f * (sa * sa * tap_a + sb * sb * tap_b - halo_);

        float x = 2.0f * pade(std::clamp(0.5f * (open * p + open * halo_ * halo_gain), -3.0f, 3.0f));
        for (Diffuser& df : diffusers_) x = df.step(x, diff_counter_);
        ++diff_counter_;

        mod_phase_ = wrap01(mod_phase_ + 0.6f / rate);
        std::array<float, 8> y{};
        for (std::size_t j = 0; j < 8; ++j) {
            float e = d[j];
            if (mod > 0.0f) e += depth * std::sin(2.0f * float(M_PI) * (mod_phase_ + float(j) / 8.0f));
            e = std::max(e, 3.0f);
            float yj = lines_[j].read_cubic(std::size_t(counter_), e);
            yj += open * damp * 0.7f * (damping_[j] - yj);
            damping_[j] = yj;
            y[j] = yj;
        }
        // The Sylvester Hadamard product in natural order (sign (-1)^popcount(i & j)) as three butterfly
        // passes: 24 additions instead of 64 multiply-adds.
        std::array<float, 8> h = y;
        for (std::size_t span = 1; span < 8; span *= 2) {
            for (std::size_t i = 0; i < 8; i += 2 * span) {
                for (std::size_t j = i; j < i + span; ++j) {
                    const float a = h[j], b = h[j + span];
                    h[j] = a + b;
                    h[j + span] = a - b;
                }
            }
        }
        for (std::size_t r = 0; r < 8; ++r) {
            lines_[r].at(std::size_t(counter_)) = x + h[r] * 0.3535534f * (g[r] + (1.0f - g[r]) * freeze_) + 1e-20f;
        }
        const float tl = y[0] + y[2] + y[4] + y[6];
        const float tr = y[1] + y[3] + y[5] + y[7];
        shifter_.at(std::size_t(shift_write_)) = (tl + tr) / 4.0f;
        shift_write_ = (shift_write_ + 1) & shift_mask;
        ++counter_;
        const float wet_l = 0.5f * high_pass_[0].process(tl);
        const float wet_r = 0.5f * high_pass_[1].process(tr);
        level_ += 0.001f * (std::max(std::abs(wet_l), std::abs(wet_r)) - level_);
        left[i] = (1.0f - mix) * in_l + mix * wet_l;
        right[i] = (1.0f - mix) * in_r + mix * wet_r;
    }
}

void Shimmer::meters(std::span<float, 8> out) const noexcept {
    out[0] = level_;
    out[1] = freeze_;
}

}  // namespace dsp::nimb::fx
