#include "dsp/classic/clipper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "dsp/builtin/sidechain.h"
#include "dsp/records.h"

namespace dsp::classic {
namespace {

constexpr std::size_t kTaps = 129;
constexpr std::size_t kPhaseTaps = 33;

// The modified Bessel function of the first kind, order 0, as its power series (40 terms).
double bessel_i0(double x) {
    double sum = 0.0;
    double term = 1.0;  // (x/2)^k / k!
    for (int k = 0; k < 40; ++k) {
        if (k > 0) term *= (x / 2.0) / double(k);
        sum += term * term;
    }
    return sum;
}

float to_db(float v) noexcept { return 20.0f * std::log10(std::max(v, 1e-9f)); }

}  // namespace

std::array<float, 129> clipper_prototype() noexcept {
    constexpr double beta = 7.9;
    const double norm = bessel_i0(beta);
    std::array<double, kTaps> h{};
    double sum = 0.0;
    for (std::size_t n = 0; n < kTaps; ++n) {
        const double t = double(n) - 64.0;
        const double s = std::abs(t) < 1e-9 ? 0.25 : std::sin(std::numbers::pi * t / 4.0) / (std::numbers::pi * t);
        const double r = 2.0 * double(n) / 128.0 - 1.0;
        const double w = bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
        h[n] = s * w;
        sum += h[n];
    }
    std::array<float, kTaps> out{};
    for (std::size_t n = 0; n < kTaps; ++n) out[n] = float(h[n] / sum);
    return out;
}

float clipper_curve(float u, float c, float s) noexcept {
    const float k = c * s;
    float a = std::abs(u);
    if (k < 0.000001f) {
        a = std::min(a, c);
    } else {
        const float t = c - k;
        // tanh of a non-negative argument as 1 - 2 / (e^2y + 1): one expf, several times cheaper than tanhf,
        // within a unit in the last place of the result (e^2y overflowing to infinity gives exactly 1).
        if (a > t) a = t + k * (1.0f - 2.0f / (std::exp(2.0f * (a - t) / k) + 1.0f));
        a = std::min(a, c);
    }
    return std::copysign(a, u);
}

Clipper::Clipper() : TracedProcessor(tap::Traces(3, 0)), h_(clipper_prototype()) {
    for (std::size_t j = 0; j < kPhaseTaps; ++j) {
        const std::size_t k = kPhaseTaps - 1 - j;  // history position j holds x[n - k]
        for (std::size_t p = 0; p < 4; ++p) {
            const std::size_t i = 4 * k + p;
            interp_[p][j] = i < kTaps ? 4.0f * h_[i] : 0.0f;
        }
    }
    reset();
}

void Clipper::prepare(std::size_t, float sample_rate) {
    const float coef = 1.0f - std::exp(-1.0f / (0.02f * sample_rate));
    for (Smoother* s : {&input_, &output_, &ceiling_, &shape_, &delta_}) s->coefficient = coef;
    recovery_ = std::exp(-1.0f / (0.005f * sample_rate));
    env_decay_ = std::exp(-1.0f / (0.06f * sample_rate));
    traces_.prepare(sample_rate);
    reset();
    applied_ = false;
}

void Clipper::set_params(const ParamMap& params) {
    const auto rows = records::clipper().params;
    input_.target = std::pow(10.0f, float(row_value(params, rows, "input_db")) / 20.0f);
    output_.target = std::pow(10.0f, float(row_value(params, rows, "output_db")) / 20.0f);
    ceiling_.target = std::pow(10.0f, std::min(float(row_value(params, rows, "ceiling_db")), 0.0f) / 20.0f);
    shape_.target = std::clamp(float(row_value(params, rows, "shape")), 0.0f, 1.0f);
    delta_.target = row_value(params, rows, "delta") > 0.5 ? 1.0f : 0.0f;
    if (!applied_) {
        for (Smoother* s : {&input_, &output_, &ceiling_, &shape_, &delta_}) s->settle();
        applied_ = true;
    }
}

namespace {

// Eight floats in one vector (two SSE registers or one AVX register, as the target allows).
using Lanes = float __attribute__((vector_size(32)));

// acc += a[0..7] × b[0..7]. By reference, not returned: a vector return value would change with the target.
inline void madd(Lanes& acc, const float* a, const float* b) noexcept {
    Lanes va, vb;
    std::memcpy(&va, a, sizeof va);
    std::memcpy(&vb, b, sizeof vb);
    acc += va * vb;
}

// A dot product of n floats, eight lanes at a time: the taps against one contiguous run of a doubled ring.
// Two accumulators halve the chain of dependent adds.
inline float dot(const float* a, const float* b, std::size_t n) noexcept {
    Lanes acc = {}, acc2 = {};
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        madd(acc, a + i, b + i);
        madd(acc2, a + i + 8, b + i + 8);
    }
    for (; i + 8 <= n; i += 8) madd(acc, a + i, b + i);
    acc += acc2;
    float sum = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
    for (; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

}  // namespace

void Clipper::interpolate(const float* hist, float out[4]) const noexcept {
    for (std::size_t p = 0; p < 4; ++p) out[p] = dot(interp_[p].data(), hist, kPhaseTaps);
}

float Clipper::decimate(const float* w) const noexcept { return dot(h_.data(), w, kTaps); }

void Clipper::process(std::span<float> left, std::span<float> right, const ProcessCtx&) noexcept {
    const std::size_t n = builtin::block_frames(left, right);
    float block_clip = 0.0f;
    float block_in = 0.0f;

    for (std::size_t i = 0; i < n; ++i) {
        const float in_gain = input_.step_landing();
        const float out_gain = output_.step_landing();
        const float c = ceiling_.step_landing();
        const float s = std::clamp(shape_.step_landing(), 0.0f, 1.0f);
        const float delta = delta_.step_landing();

        const float x[2] = {left[i] * in_gain, right[i] * in_gain};
        const float in_peak = std::max(std::abs(x[0]), std::abs(x[1]));
        traces_.feed(0, in_peak);
        block_in = std::max(block_in, in_peak);

        in_pos_ = (in_pos_ + 1) & 63;
        dry_pos_ = (dry_pos_ + 1) & 63;
        float y[2];
        for (std::size_t ch = 0; ch < 2; ++ch) {
            in_hist_[ch][in_pos_] = x[ch];
            in_hist_[ch][in_pos_ + 64] = x[ch];
            dry_[ch][dry_pos_] = x[ch];

            float v[4];
            interpolate(&in_hist_[ch][in_pos_ + 32], v);
            for (float& u : v) u = clipper_curve(u, c, s);

            // The newest phase-0 value closes the decimator's window; phases 1 to 3 enter from the next sample.
            float* oh = over_hist_[ch].data();
            oh[over_pos_] = v[0];
            oh[over_pos_ + 256] = v[0];
            float out = decimate(oh + over_pos_ + 128);
            for (std::size_t p = 1; p < 4; ++p) {
                oh[over_pos_ + p] = v[p];
                oh[over_pos_ + p + 256] = v[p];
            }
            if (std::abs(out) < 1e-20f) out = 0.0f;
            y[ch] = out;
        }
        over_pos_ = (over_pos_ + 4) & 255;
        look_pos_ = (look_pos_ + 1) & 31;
        const std::size_t j = look_pos_;

        // Look-ahead: the smallest gain any of the next 17 samples needs takes effect at once; the recovery
        // is smoothed, and the 17-sample average keeps the gain curve free of steps.
        const float peak = std::max(std::abs(y[0]), std::abs(y[1]));
        const float r = peak > c ? c / peak : 1.0f;
        required_[j] = r;
        required_[j + 32] = r;
        const float* req = &required_[j + 16];  // the 17 newest, oldest first
        float m = std::min(r, 1.0f);
        for (std::size_t k = 0; k < 16; ++k) m = std::min(m, req[k]);
        gain_ = m < gain_ ? m : m + recovery_ * (gain_ - m);
        smoothed_[j] = gain_;
        smoothed_[j + 32] = gain_;
        const float* sm = &smoothed_[j + 16];
        float sum = 0.0f;
        for (std::size_t k = 0; k < 17; ++k) sum += sm[k];
        const float avg = sum / 17.0f;

        const std::size_t back = (j - 16) & 31;
        const std::size_t dry_at = (dry_pos_ - 48) & 63;
        float o[2], out[2];
        for (std::size_t ch = 0; ch < 2; ++ch) {
            delayed_[ch][j] = y[ch];
            o[ch] = std::clamp(avg * delayed_[ch][back], -c, c);
            const float dry = dry_[ch][dry_at];
            out[ch] = out_gain * (o[ch] + delta * (dry - 2.0f * o[ch]));
        }
        left[i] = out[0];
        right[i] = out[1];

        const float dry_peak = std::max(std::abs(dry_[0][dry_at]), std::abs(dry_[1][dry_at]));
        const float clip_peak = std::max(std::abs(o[0]), std::abs(o[1]));
        env_in_ = dry_peak > env_in_ ? dry_peak : env_in_ * env_decay_;
        env_out_ = clip_peak > env_out_ ? clip_peak : env_out_ * env_decay_;
        float clip = 0.0f;
        if (env_in_ < 1e-9f) {
            env_in_ = 0.0f;
            env_out_ = 0.0f;
        } else if (env_in_ > 0.00001f) {
            clip = std::max(0.0f, to_db(env_in_) - to_db(env_out_));
        }
        traces_.feed(2, clip);
        block_clip = std::max(block_clip, clip);
        traces_.feed(1, std::max(std::abs(out[0]), std::abs(out[1])));
    }

    tap::FxTap& hub = traces_.hub();
    hub.set_meter(0, block_clip);
    hub.set_meter(1, std::max(block_in, env_in_));
    hub.set_meter(2, ceiling_.value);
}

void Clipper::reset() noexcept {
    for (std::size_t ch = 0; ch < 2; ++ch) {
        in_hist_[ch].fill(0.0f);
        over_hist_[ch].fill(0.0f);
        dry_[ch].fill(0.0f);
        delayed_[ch].fill(0.0f);
    }
    required_.fill(1.0f);
    smoothed_.fill(1.0f);
    in_pos_ = 0;
    over_pos_ = 0;
    dry_pos_ = 0;
    look_pos_ = 0;
    gain_ = 1.0f;
    env_in_ = 0.0f;
    env_out_ = 0.0f;
}

}  // namespace dsp::classic
