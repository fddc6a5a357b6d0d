// Compiled without fused multiply-adds: the generator's polynomials and the section steps run as written.
#include "dsp/color/bassenh/bassenh.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/records.h"

namespace dsp::color::bassenh {

BassEnh::BassEnh() : TracedProcessor(tap::Traces(0, 3)), designed_freq_(std::numeric_limits<float>::quiet_NaN()) {}

void BassEnh::set_freq(float f) noexcept {
    constexpr float q = 0.7071068f;
    for (std::size_t side : {std::size_t(kLeft), std::size_t(kRight)}) {
        sections_[side + 0].set(FilterKind::low_pass, rate_, f, q, 0.0f);
        sections_[side + 1].set(FilterKind::low_pass, rate_, f, q, 0.0f);
        sections_[side + 2].set(FilterKind::high_pass, rate_, f, q, 0.0f);
        sections_[side + 3].set(FilterKind::high_pass, rate_, f, q, 0.0f);
    }
    sections_[kHarmHp + 0].set(FilterKind::high_pass, rate_, f, q, 0.0f);
    sections_[kHarmHp + 1].set(FilterKind::high_pass, rate_, f, q, 0.0f);
    sections_[kHarmLp + 0].set(FilterKind::low_pass, rate_, 6.0f * f, q, 0.0f);
    sections_[kHarmLp + 1].set(FilterKind::low_pass, rate_, 6.0f * f, q, 0.0f);
    release_ = std::exp(-1.0f / (0.06f * rate_));
}

void BassEnh::prepare(std::size_t, float sample_rate) {
    rate_ = sample_rate;
    freq_.coefficient = Smoother::per_step(0.03f, sample_rate / float(kChunk));
    harmonics_.coefficient = bass_gain_.coefficient = out_gain_.coefficient = Smoother::per_step(0.02f, sample_rate);
    designed_freq_ = std::numeric_limits<float>::quiet_NaN();
    set_freq(freq_.value > 0.0f ? freq_.value : 100.0f);
    traces_.prepare(sample_rate);
}

void BassEnh::set_params(const ParamMap& params) {
    const auto rows = records::bassenh().params;
    auto value = [&](std::string_view key) { return float(row_number(params, rows, key)); };
    freq_.set_target(std::clamp(value("freq"), 20.0f, 400.0f));
    harmonics_.set_target(std::clamp(value("harmonics"), 0.0f, 1.0f));
    bass_gain_.set_target(std::pow(10.0f, value("bass_db") / 20.0f));
    out_gain_.set_target(std::pow(10.0f, value("output_db") / 20.0f));
}

void BassEnh::process(std::span<float> left, std::span<float> right, const ProcessCtx&) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    float harm_peak = 0.0f, out_peak = 0.0f;
    auto run = [this](std::size_t first, float x) {
        return sections_[first + 1].process(sections_[first].process(x));
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (i % kChunk == 0) {
            const float f = freq_.step();
            if (std::isnan(designed_freq_) || std::abs(designed_freq_ - f) > 0.01f) {
                designed_freq_ = f;
                set_freq(f);
            }
        }
        const float k = harmonics_.step();
        const float b = bass_gain_.step();
        const float g = out_gain_.step();

        // Linkwitz-Riley crossover: two Butterworth sections in series each way.
        const float xl = left[i] + 1e-20f;
        const float xr = right[i] + 1e-20f;
        const float low_l = run(kLeft + 0, xl);
        const float high_l = run(kLeft + 2, xl);
        const float low_r = run(kRight + 0, xr);
        const float high_r = run(kRight + 2, xr);

        const float m = (low_l + low_r) / 2.0f;
        const float am = std::abs(m);
        envelope_ = am > envelope_ ? am : am + release_ * (envelope_ - am);

        // For a steady sine u = cos(theta) the polynomials give cos(2 theta), cos(3 theta), cos(4 theta).
        float p = 1e-20f;
        if (envelope_ > 0.00001f) {
            const float u = std::clamp(m / std::max(envelope_, 0.000001f), -1.0f, 1.0f);
            const float u2 = u * u;
            const float t2 = 2.0f * u2 - 1.0f;
            const float t3 = u * (4.0f * u2 - 3.0f);
            const float t4 = 8.0f * (u2 * u2) - 8.0f * u2 + 1.0f;
            p = envelope_ * (0.9f * t2 + 0.55f * t3 + 0.25f * t4) + 1e-20f;
        }
        // The high-pass also takes away the DC that the even polynomials leave.
        const float q = run(kHarmLp, run(kHarmHp, p));
        const float h = 1.3f * k * q;

        traces_.scope(0, (left[i] + right[i]) / 2.0f);
        const float out_l = g * (b * low_l + high_l + h);
        const float out_r = g * (b * low_r + high_r + h);
        left[i] = out_l;
        right[i] = out_r;
        traces_.scope(1, (out_l + out_r) / 2.0f);
        traces_.scope(2, h);
        harm_peak = std::max(harm_peak, std::abs(h));
        out_peak = std::max({out_peak, std::abs(out_l), std::abs(out_r)});
    }
    traces_.hub().set_meter(0, envelope_);
    traces_.hub().set_meter(1, harm_peak);
    traces_.hub().set_meter(2, out_peak);
}

void BassEnh::reset() noexcept {
    for (Biquad& s : sections_) s.clear();
    envelope_ = 0.0f;
}

}  // namespace dsp::color::bassenh
