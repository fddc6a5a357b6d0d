#include "dsp/classic/fet.h"

#include <algorithm>
#include <cmath>

#include "dsp/builtin/knee.h"
#include "dsp/builtin/levels.h"
#include "dsp/builtin/sidechain.h"
#include "dsp/classic/snap.h"
#include "dsp/records.h"

namespace dsp::classic {
namespace {

// The four ratios and the knee width that goes with each: the harder the ratio, the firmer the knee.
struct RatioStep {
    float ratio;
    float knee_db;
};
constexpr RatioStep kRatios[] = {{4.0f, 6.0f}, {8.0f, 4.0f}, {12.0f, 3.0f}, {20.0f, 2.0f}};

constexpr float kThresholdDb = -10.0f;
constexpr float kHeadroom = 1.2589254f;  // 2 dB: the drive stage's full scale sits a little above 0 dBFS
// The saturation's drive k: at least kDrive, growing with the reduction (kDrivePerDb) up to kDriveMost, and
// kDriveAll more in the all mode; its bias: kBias, and kBiasAll more in the all mode.
constexpr float kDrive = 0.12f;
constexpr float kDrivePerDb = 0.035f;
constexpr float kDriveMost = 0.9f;
constexpr float kDriveAll = 0.5f;
constexpr float kBias = 0.12f;
constexpr float kBiasAll = 0.08f;

// The saturation's output, (tanh(b + k x) - tanh(b)) kHeadroom / k / (1 - tanh(b)^2), can reach
// (1 + tanh(b)) kHeadroom / k / (1 - tanh(b)^2); at its least drive, in or out of the all mode.
double largest_saturated() noexcept {
    double most = 0.0;
    for (double a : {0.0, 1.0}) {
        const double b = kBias + kBiasAll * a;
        const double t = std::tanh(b);
        most = std::max(most, (1.0 + t) * kHeadroom / (kDrive + kDriveAll * a) / (1.0 - t * t));
    }
    return most;
}

}  // namespace

Fet::Fet() : TracedProcessor(tap::Traces(3, 0)) {}

double Fet::tail_seconds(const ParamMap& params, float sample_rate) noexcept {
    const double out = builtin::db_to_gain(row_value(params, records::fet().params, "output_db"));
    return DcBlocker::ring_seconds(sample_rate, largest_saturated(), out);
}

void Fet::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    const float glide = 1.0f - std::exp(-1.0f / (0.02f * sample_rate));
    for (Smoother* s : {&input_, &output_, &mix_, &slope_, &knee_, &all_}) s->coefficient = glide;
    dc_left_.prepare(sample_rate);
    dc_right_.prepare(sample_rate);
    compute_time_coefficients();
    traces_.prepare(sample_rate);
    applied_ = false;
}

void Fet::compute_time_coefficients() noexcept {
    attack_ = builtin::time_coefficient(attack_us_ / 1000.0f, sample_rate_);
    release_ = builtin::time_coefficient(release_ms_, sample_rate_);
    all_attack_ = builtin::time_coefficient(2.5f * attack_us_ / 1000.0f + 0.15f, sample_rate_);
    all_release_ = builtin::time_coefficient(0.55f * release_ms_, sample_rate_);
}

void Fet::set_params(const ParamMap& params) {
    const auto rows = records::fet().params;
    input_.target = builtin::db_to_gain(row_value(params, rows, "input_db"));
    output_.target = builtin::db_to_gain(row_value(params, rows, "output_db"));
    mix_.target = std::clamp(float(row_value(params, rows, "mix")), 0.0f, 1.0f);
    // The parameter layer has snapped the ratio already; a map that did not pass through it lands on the same
    // step here.
    const float ratio = float(snap("fet", "ratio", double(float(row_value(params, rows, "ratio")))));
    const RatioStep* step = &kRatios[0];
    for (const RatioStep& r : kRatios) {
        if (r.ratio == ratio) step = &r;
    }
    slope_.target = 1.0f - 1.0f / step->ratio;
    knee_.target = step->knee_db;
    all_.target = row_value(params, rows, "all") > 0.5 ? 1.0f : 0.0f;
    attack_us_ = std::clamp(float(row_value(params, rows, "attack_us")), 20.0f, 800.0f);
    release_ms_ = std::clamp(float(row_value(params, rows, "release_ms")), 50.0f, 1100.0f);
    compute_time_coefficients();
    if (!applied_) {
        for (Smoother* s : {&input_, &output_, &mix_, &slope_, &knee_, &all_}) s->settle();
        applied_ = true;
    }
}

void Fet::process(std::span<float> left, std::span<float> right, const ProcessCtx&) noexcept {
    const std::size_t n = builtin::block_frames(left, right);
    float k = 0.12f;
    float bias_all = -1.0f;  // the all amount that tanh_b and its scale below were computed for
    float tanh_b = 0.0f;
    float slope_scale = 1.0f;

    for (std::size_t i = 0; i < n; ++i) {
        const float in_gain = input_.step_landing();
        const float out_gain = output_.step_landing();
        const float mix = mix_.step_landing();
        const float slope = slope_.step_landing();
        const float knee = knee_.step_landing();
        const float a = all_.step_landing();

        const float dry_l = left[i];
        const float dry_r = right[i];
        const float xl = dry_l * in_gain;
        const float xr = dry_r * in_gain;
        const float p = std::max(std::abs(xl), std::abs(xr));
        traces_.feed(0, p);

        const float over = 20.0f * std::log10(std::max(p, 1e-9f)) - kThresholdDb;
        float g = builtin::soft_knee(over, slope, knee);
        if (a > 0.0f) {
            // Every ratio at once: a 4:1 curve around -13 dBFS with a wide knee plus 0.37 dB per dB above -7 dBFS.
            const float g_all = builtin::soft_knee(over + 3.0f, 0.75f, 10.0f) +
                                0.37f * builtin::soft_knee(over - 3.0f, 1.0f, 6.0f);
            g = g + a * (g_all - g);
        }
        const float c_att = attack_ + a * (all_attack_ - attack_);
        const float c_rel = release_ + a * (all_release_ - release_);
        envelope_ = g + (g > envelope_ ? c_att : c_rel) * (envelope_ - g);
        if (envelope_ < 1e-6f) envelope_ = 0.0f;
        traces_.feed(2, envelope_);

        const float gain = std::pow(10.0f, -envelope_ / 20.0f);

        // Asymmetric soft saturation with unity small-signal gain: the bias tilts the curve (even harmonics),
        // the drive k grows with the reduction and the all mode.
        k = std::min(kDrive + kDrivePerDb * envelope_, kDriveMost) + kDriveAll * a;
        if (a != bias_all) {
            bias_all = a;
            tanh_b = std::tanh(kBias + kBiasAll * a);
            slope_scale = 1.0f / (1.0f - tanh_b * tanh_b);
        }
        const float b = kBias + kBiasAll * a;
        const float scale = kHeadroom / k * slope_scale;
        const float yl = (std::tanh(b + k * xl * gain / kHeadroom) - tanh_b) * scale;
        const float yr = (std::tanh(b + k * xr * gain / kHeadroom) - tanh_b) * scale;

        const float zl = dc_left_.process(yl);
        const float zr = dc_right_.process(yr);
        const float out_l = dry_l + mix * (out_gain * zl - dry_l);
        const float out_r = dry_r + mix * (out_gain * zr - dry_r);
        left[i] = out_l;
        right[i] = out_r;
        traces_.feed(1, std::max(std::abs(out_l), std::abs(out_r)));
    }
    traces_.hub().set_meter(0, envelope_);
    traces_.hub().set_meter(1, n == 0 ? 0.0f : std::clamp((k - 0.12f) / 1.28f, 0.0f, 1.0f));
    traces_.hub().set_meter(2, all_.value);
}

void Fet::reset() noexcept {
    envelope_ = 0.0f;
    dc_left_.clear();
    dc_right_.clear();
}

}  // namespace dsp::classic
