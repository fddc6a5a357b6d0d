// Compiled without fused multiply-adds: the tube stage and the section steps run exactly as written.
#include "dsp/color/tubeeq/tubeeq.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "dsp/records.h"
#include "dsp/ring.h"

namespace dsp::color::tubeeq {
namespace {

constexpr float kLowHz[] = {20.0f, 30.0f, 60.0f, 100.0f};
constexpr float kHighHz[] = {3000.0f, 4000.0f, 5000.0f, 8000.0f, 10000.0f, 12000.0f, 16000.0f};
constexpr float kCutHz[] = {5000.0f, 10000.0f, 20000.0f};

// The table entry of an enumerated key: rounded half away from zero and clamped; a missing (or NaN) value
// takes the row's default.
template <std::size_t N>
float pick(const ParamMap& params, std::span<const ParamSpec> rows, std::string_view key,
           const float (&table)[N]) noexcept {
    const int index = int(std::clamp(std::round(row_number(params, rows, key)), 0.0, double(N - 1)));
    return table[index];
}

// Where the three frequencies sit in the curve smoothers (log2 Hz).
constexpr bool kIsFrequency[8] = {true, false, false, true, false, false, true, false};

// The tube stage, 0.22 d t^2 - 0.05 d t^3 with t clamped to [-1.5, 1.5]: what it adds at its clamp at full drive.
constexpr float kClamp = 1.5f;
constexpr float kSquare = 0.22f;
constexpr float kCube = 0.05f;

// The four sections of the curve (frequencies as log2 Hz): low boost, low cut, high bell, high cut.
void design_curve(PreciseBiquad* sections, const float (&v)[8], float rate) noexcept {
    const float f_low = std::exp2(v[0]);
    const float f_high = std::exp2(v[3]);
    const float f_cut = std::exp2(v[6]);
    const float bell_q = 2.4f * std::pow(0.17f, v[5]);
    sections[0].set(FilterKind::low_shelf, rate, 1.6f * f_low, 1.1f, v[1]);
    sections[1].set(FilterKind::low_shelf, rate, 4.0f * f_low, 0.9f, -0.6f * v[2]);
    sections[2].set(FilterKind::peaking, rate, f_high, bell_q, v[4]);
    sections[3].set(FilterKind::high_shelf, rate, f_cut, 0.55f, -v[7]);
}

// Cookbook high-pass at 10 Hz with Q = 1 / 1.414, designed in doubles: in floats, cos(w) this close to 1 would
// lose the pole's position. Run in 64 bits where even its 32-bit coefficients would (above 96 kHz).
void design_dc_high_pass(PreciseBiquad& hp, float sample_rate) noexcept {
    const double w = 2.0 * 3.141592653589793 * 10.0 / double(sample_rate);
    const double alpha = std::sin(w) / 1.414;
    const double n = 1.0 + alpha;
    const double c = std::cos(w);
    const double b0 = (1.0 + c) / 2.0 / n;
    hp.assign({b0, -(1.0 + c) / n, b0, -2.0 * c / n, (1.0 - alpha) / n});
}

// The curve's values as the smoothers hold them: the three frequencies as log2 Hz.
void curve_values(const Curve& c, float (&v)[8]) noexcept {
    const float values[8] = {std::log2(c.low_hz), c.low_boost_db, c.low_cut_db,  std::log2(c.high_hz),
                             c.high_boost_db,     c.high_width,   std::log2(c.cut_hz), c.cut_db};
    std::copy(std::begin(values), std::end(values), v);
}

}  // namespace

Curve Curve::from_params(const ParamMap& params) noexcept {
    const auto rows = records::tubeeq().params;
    Curve c;
    c.low_hz = pick(params, rows, "low_freq", kLowHz);
    c.low_boost_db = float(row_value(params, rows, "low_boost_db"));
    c.low_cut_db = float(row_value(params, rows, "low_atten_db"));
    c.high_hz = pick(params, rows, "high_freq", kHighHz);
    c.high_boost_db = float(row_value(params, rows, "high_boost_db"));
    c.high_width = std::clamp(float(row_value(params, rows, "high_bw")), 0.0f, 1.0f);
    c.cut_hz = pick(params, rows, "high_atten_freq", kCutHz);
    c.cut_db = float(row_value(params, rows, "high_atten_db"));
    return c;
}

TubeEq::TubeEq() : TracedProcessor(tap::Traces(0, 2)) {
    designed_.fill(std::numeric_limits<float>::quiet_NaN());
}

void TubeEq::prepare(std::size_t, float sample_rate) {
    rate_ = sample_rate;
    const float curve_coef = Smoother::per_step(0.025f, sample_rate / float(kChunk));
    for (Smoother& s : curve_) s.coefficient = curve_coef;
    drive_.coefficient = gain_.coefficient = Smoother::per_step(0.02f, sample_rate);

    for (Chain* chain : {&left_, &right_}) design_dc_high_pass((*chain)[4], sample_rate);
    traces_.prepare(sample_rate);
    update_filters(true);
}

void TubeEq::set_params(const ParamMap& params) {
    const auto rows = records::tubeeq().params;
    float values[8];
    curve_values(Curve::from_params(params), values);
    for (std::size_t i = 0; i < 8; ++i) curve_[i].set_target(values[i]);
    drive_.set_target(std::clamp(float(row_value(params, rows, "drive")), 0.0f, 1.0f));
    gain_.set_target(std::pow(10.0f, float(row_value(params, rows, "output_db")) / 20.0f));
    if (std::isnan(designed_[0])) {
        for (Smoother& s : curve_) s.value = s.target;
        update_filters(true);
    }
}

void TubeEq::update_filters(bool force) noexcept {
    bool moved = force;
    for (std::size_t i = 0; i < 8; ++i) {
        curve_[i].step();
        // A NaN last design compares as moved.
        if (!(std::abs(curve_[i].value - designed_[i]) < 0.00001f)) moved = true;
    }
    if (!moved) return;
    float v[8];
    for (std::size_t i = 0; i < 8; ++i) v[i] = designed_[i] = curve_[i].value;
    for (Chain* chain : {&left_, &right_}) design_curve(chain->data(), v, rate_);
}

double TubeEq::tail_seconds(const ParamMap& params, float sample_rate) noexcept {
    float v[8];
    curve_values(Curve::from_params(params), v);
    PreciseBiquad sections[5];
    design_curve(sections, v, sample_rate);
    design_dc_high_pass(sections[4], sample_rate);
    ring::Cascade chain(sample_rate);
    for (std::size_t i = 0; i < 4; ++i) chain.biquad(sections[i]);
    // The tube stage adds at most what it adds at its clamp at full drive, and an offset the high-pass lets go.
    chain.gain(1.0 + kSquare * kClamp * kClamp + kCube * kClamp * kClamp * kClamp);
    chain.biquad(sections[4]);
    chain.gain(std::pow(10.0, row_value(params, records::tubeeq().params, "output_db") / 20.0));
    return chain.seconds();
}

Curve TubeEq::designed() const noexcept {
    return Curve{std::exp2(designed_[0]), designed_[1], designed_[2], std::exp2(designed_[3]),
                 designed_[4],            designed_[5], std::exp2(designed_[6]), designed_[7]};
}

float TubeEq::run_channel(Chain& chain, float x, float drive, float gain, float& added) noexcept {
    float e = x + 1e-20f;  // keeps the sections out of denormals
    for (std::size_t i = 0; i < 4; ++i) e = chain[i].process(e);
    // The square term adds even harmonics and an offset that the high-pass removes; the clamp stops very loud
    // peaks from folding back.
    const float t = std::clamp(e, -kClamp, kClamp);
    const float h = kSquare * drive * (t * t) - kCube * drive * (t * t * t);
    added = std::max(added, std::abs(h));
    return gain * chain[4].process(e + h);
}

void TubeEq::process(std::span<float> left, std::span<float> right, const ProcessCtx&) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    float added = 0.0f, out_peak = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % kChunk == 0) update_filters(false);
        const float d = drive_.step();
        const float g = gain_.step();
        traces_.scope(0, (left[i] + right[i]) / 2.0f);
        const float l = run_channel(left_, left[i], d, g, added);
        const float r = run_channel(right_, right[i], d, g, added);
        left[i] = l;
        right[i] = r;
        out_peak = std::max({out_peak, std::abs(l), std::abs(r)});
        traces_.scope(1, (l + r) / 2.0f);
    }
    traces_.hub().set_meter(0, added);
    traces_.hub().set_meter(1, out_peak);
}

void TubeEq::reset() noexcept {
    for (PreciseBiquad& s : left_) s.clear();
    for (PreciseBiquad& s : right_) s.clear();
}

}  // namespace dsp::color::tubeeq
