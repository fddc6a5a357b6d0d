// Compiled without fused multiply-adds: the generator's polynomials and the section steps run as written.
#include "dsp/color/bassenh/bassenh.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/records.h"
#include "dsp/ring.h"

namespace dsp::color::bassenh {
namespace {

// A crossover section at f (a low-pass or a high-pass), and the top of the harmonics' band (f to 6 f).
void design_split(Biquad& s, FilterKind kind, float rate, float f) noexcept { s.set(kind, rate, f, 0.7071068f, 0.0f); }
void design_harmonic_top(Biquad& s, float rate, float f) noexcept {
    design_split(s, FilterKind::low_pass, rate, 6.0f * f);
}
// The envelope's release per sample: 60 ms.
float release_at(float rate) noexcept { return std::exp(-1.0f / (0.06f * rate)); }
// The Chebyshev mix's largest value per unit of envelope: 0.9 + 0.55 + 0.25.
constexpr float kMixMost = 1.7f;
// The mix's largest distance from where it rests once the low band has gone (u = 0, where the even polynomials
// leave -0.9 + 0.25 = -0.65 of the envelope): from kMixMost at u = 1 down to -0.65, 2.35 per unit of envelope.
// A low band falling silent from full scale moves the generator's output by that much, not by kMixMost.
constexpr float kMixSwing = 2.35f;
constexpr float kHarmonicGain = 1.3f;

float crossover(const ParamMap& params) noexcept {
    return std::clamp(float(row_number(params, records::bassenh().params, "freq")), 20.0f, 400.0f);
}

}  // namespace

double BassEnh::tail_seconds(const ParamMap& params, float sample_rate) noexcept {
    const auto rows = records::bassenh().params;
    const float f = crossover(params);
    Biquad low, high, top;
    design_split(low, FilterKind::low_pass, sample_rate, f);
    design_split(high, FilterKind::high_pass, sample_rate, f);
    design_harmonic_top(top, sample_rate, f);
    const double out = std::pow(10.0, row_number(params, rows, "output_db") / 20.0);
    // Four paths add up: each is counted down to a quarter of -90 dB.
    ring::Cascade bass(sample_rate), rest(sample_rate), harmonics(sample_rate), held(sample_rate);
    for (ring::Cascade* c : {&bass, &rest, &harmonics, &held}) c->gain(4.0 * out);
    bass.biquad(low);
    bass.biquad(low);
    bass.gain(std::pow(10.0, row_number(params, rows, "bass_db") / 20.0));
    rest.biquad(high);
    rest.biquad(high);
    // The generator's harmonics fade with the low band that drives it (the polynomials of m / envelope lose
    // their swing as m rings down, the mix moving from as far as kMixSwing away to its rest); what is left follows the envelope as it lets go, a slow fall that the
    // harmonics' high-pass sections mostly take away.
    const double gain = kHarmonicGain * std::clamp(row_number(params, rows, "harmonics"), 0.0, 1.0);
    harmonics.biquad(low);
    harmonics.biquad(low);
    harmonics.gain(kMixSwing);
    const float release = release_at(sample_rate);
    held.decay(release, kMixMost * ring::gain_at(high, release) * ring::gain_at(high, release));
    for (ring::Cascade* c : {&harmonics, &held}) {
        for (const Biquad* b : {&high, &high, &top, &top}) c->biquad(*b);
        c->gain(gain);
    }
    return std::max({bass.seconds(), rest.seconds(), harmonics.seconds(), held.seconds()});
}

BassEnh::BassEnh() : TracedProcessor(tap::Traces(0, 3)), designed_freq_(std::numeric_limits<float>::quiet_NaN()) {}

void BassEnh::set_freq(float f) noexcept {
    for (std::size_t side : {std::size_t(kLeft), std::size_t(kRight)}) {
        design_split(sections_[side + 0], FilterKind::low_pass, rate_, f);
        design_split(sections_[side + 1], FilterKind::low_pass, rate_, f);
        design_split(sections_[side + 2], FilterKind::high_pass, rate_, f);
        design_split(sections_[side + 3], FilterKind::high_pass, rate_, f);
    }
    design_split(sections_[kHarmHp + 0], FilterKind::high_pass, rate_, f);
    design_split(sections_[kHarmHp + 1], FilterKind::high_pass, rate_, f);
    design_harmonic_top(sections_[kHarmLp + 0], rate_, f);
    design_harmonic_top(sections_[kHarmLp + 1], rate_, f);
    release_ = release_at(rate_);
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
    freq_.set_target(crossover(params));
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
    // The harmonic high-pass pair: the same coefficients, the states in 64 bits.
    auto run_wide = [this](double x) {
        for (std::size_t j = 0; j < 2; ++j) x = harm_hp_states_[j].process(sections_[kHarmHp + j], x);
        return float(x);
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
            p = envelope_ * (0.9f * t2 + 0.55f * t3 + 0.25f * t4) + 1e-20f;  // at most kMixMost x envelope
        }
        // The high-pass also takes away the DC that the even polynomials leave.
        const float q = run(kHarmLp, run_wide(p));
        const float h = kHarmonicGain * k * q;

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
    harm_hp_states_ = {};
    envelope_ = 0.0f;
}

}  // namespace dsp::color::bassenh
