#include "dsp/builtin/limiter.h"

#include <algorithm>
#include <cmath>

#include "dsp/builtin/levels.h"
#include "dsp/builtin/sidechain.h"
#include "dsp/records.h"

namespace dsp::builtin {
namespace {

float to_db(float v) { return 20.0f * std::log10(std::max(v, 1e-9f)); }

// The smallest of 1 and the n window entries. The entries are positive and never NaN, so the minimum is the same
// in any order: eight running lanes let the compiler keep it in one vector register.
float window_min(const float* win, std::size_t n) noexcept {
    float lanes[8] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        for (std::size_t k = 0; k < 8; ++k) lanes[k] = std::min(lanes[k], win[j + k]);
    }
    for (; j < n; ++j) lanes[0] = std::min(lanes[0], win[j]);
    float m = lanes[0];
    for (std::size_t k = 1; k < 8; ++k) m = std::min(m, lanes[k]);
    return m;
}

}  // namespace

Limiter::Limiter() : TracedProcessor(tap::Traces(3, 0)) {}

void Limiter::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    const float samples = sample_rate * 0.005f;
    lookahead_ = samples > 0.0f ? std::uint64_t(samples) : 0;
    delay_left_.assign(lookahead_, 0.0f);
    delay_right_.assign(lookahead_, 0.0f);
    window_.assign(lookahead_, 1.0f);
    write_ = 0;
    gain_ = 1.0f;
    traces_.prepare(sample_rate);
    loudness_.prepare(sample_rate);
}

void Limiter::set_params(const ParamMap& params) {
    const auto rows = records::limiter().params;
    input_gain_ = db_to_gain(row_value(params, rows, "gain_db"));
    ceiling_ = db_to_gain(row_value(params, rows, "ceiling_db"));
    release_ = time_coefficient(row_value(params, rows, "release_ms"), sample_rate_);
}

void Limiter::process(std::span<float> left, std::span<float> right, const ProcessCtx&) noexcept {
    const std::size_t la = std::size_t(lookahead_);
    // Below 200 Hz the look-ahead is empty (and before prepare there are no buffers): pass through.
    if (la == 0 || window_.size() != la) return;
    const std::size_t n = block_frames(left, right);
    const float fall = std::exp(-1.0f / (sample_rate_ * 0.0012f));
    float* dl = delay_left_.data();
    float* dr = delay_right_.data();
    float* win = window_.data();
    std::size_t w = std::size_t(write_);

    for (std::size_t i = 0; i < n; ++i) {
        const float a = left[i] * input_gain_;
        const float b = right[i] * input_gain_;
        const float p = std::max(std::abs(a), std::abs(b));
        win[w] = p > ceiling_ ? ceiling_ / p : 1.0f;

        const float m = window_min(win, la);

        const float c = m < gain_ ? fall : release_;
        gain_ = m + c * (gain_ - m);

        const float del_l = dl[w];
        const float del_r = dr[w];
        dl[w] = a;
        dr[w] = b;
        w = w + 1 == la ? 0 : w + 1;

        // A new peak takes effect at once, the whole look-ahead before it leaves the delay; the recovery
        // follows the smoothed gain, and the clamp catches what the smoothing misses.
        const float g = std::min(m, gain_);
        const float out_l = std::clamp(g * del_l, -ceiling_, ceiling_);
        const float out_r = std::clamp(g * del_r, -ceiling_, ceiling_);
        left[i] = out_l;
        right[i] = out_r;
        traces_.feed(0, p);
        traces_.feed(1, std::max(std::abs(out_l), std::abs(out_r)));
        traces_.feed(2, -to_db(g));
        loudness_.process(out_l, out_r);
    }
    write_ = w;

    tap::FxTap& hub = traces_.hub();
    hub.set_meter(0, -to_db(gain_));
    hub.set_meter(1, to_db(loudness_.true_peak()));
    hub.set_meter(2, float(loudness_.momentary()));
    hub.set_meter(3, float(loudness_.short_term()));
    hub.set_meter(4, to_db(loudness_.held_peak()));
    loudness_.decay_true_peak(std::pow(10.0f, -float(n) / sample_rate_));
}

void Limiter::reset() noexcept {
    std::fill(delay_left_.begin(), delay_left_.end(), 0.0f);
    std::fill(delay_right_.begin(), delay_right_.end(), 0.0f);
    std::fill(window_.begin(), window_.end(), 1.0f);
    gain_ = 1.0f;
    write_ = 0;
    loudness_.reset();
}

}  // namespace dsp::builtin
