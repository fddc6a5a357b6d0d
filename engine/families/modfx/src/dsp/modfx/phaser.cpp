#include "dsp/modfx/phaser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "dsp/approx.h"
#include "dsp/flush.h"
#include "dsp/loop_tail.h"
#include "dsp/records.h"

namespace dsp::modfx {

Phaser::Phaser() : TracedProcessor(tap::Traces(2, 0)) {}

void Phaser::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    const float c = 1.0f - std::exp(-1.0f / (0.02f * sample_rate));
    for (Smoother* s : {&depth_, &feedback_, &center_, &spread_, &mix_}) s->coefficient = c;
    traces_.prepare(sample_rate);
    reset();
}

namespace {

unsigned stage_count(const ParamMap& params) {
    const double stages = std::round(row_value(params, records::phaser().params, "stages"));  // halves away from zero
    return unsigned(std::clamp(std::isnan(stages) ? 6.0 : stages, 2.0, 12.0));
}

// The sweep's lowest and highest frequencies: centre x 2^(+-2.5 depth), within [20 Hz, 0.45 rate].
constexpr float kOctaves = 2.5f, kLowest = 20.0f, kHighest = 0.45f;

}  // namespace

void Phaser::set_params(const ParamMap& params) {
    const auto rows = records::phaser().params;
    const unsigned count = stage_count(params);
    // The first parameters land at once; a later change of the stage count fades between the two chains.
    if (!configured_) {
        count_ = previous_count_ = count;
        configured_ = true;
    } else if (count != count_) {
        previous_count_ = count_;
        count_ = count;
        crossfade_ = 1.0f;
    }
    free_hz_ = float(row_value(params, rows, "rate_hz"));
    sync_ = float(row_value(params, rows, "sync"));
    depth_.set_target(float(row_value(params, rows, "depth")));
    feedback_.set_target(float(row_value(params, rows, "feedback")));
    center_.set_target(float(row_value(params, rows, "center_hz")));
    spread_.set_target(float(row_value(params, rows, "spread")) / 360.0f);
    mix_.set_target(float(row_value(params, rows, "mix")));
}

// The all-pass chains of both channels over m frames, running the first N stages (those the present stage
// count and, during a crossfade, the previous one read).
template <unsigned N>
void Phaser::run_stages(float* const* io, std::size_t m, const float (*coef)[kRun], const float* feedback,
                        const float* mix, const float* fade, float* in_peaks, float* out_peaks) noexcept {
    const unsigned now = count_ - 1;
    const unsigned before = previous_count_ - 1;
    for (std::size_t i = 0; i < m; ++i) {
        const float cf = fade[i];
        float in_peak = 0.0f, out_peak = 0.0f;
        for (int c = 0; c < 2; ++c) {
            const float x = io[c][i];
            const float a = coef[c][i];
            float u = x + feedback[i] * fb_state_[c];
            float outs[N];
            for (unsigned s = 0; s < N; ++s) {
                auto& st = stages_[c][s];
                const float y = a * u + st.in - a * st.out;
                st.in = flushed(u);
                st.out = flushed(y);
                outs[s] = y;
                u = y;
            }
            // Outside a crossfade the previous count's stages may not have run: its weight is 0 then.
            const float old = before < N ? outs[before] : outs[now];
            const float wet = (1.0f - cf) * outs[now] + cf * old;
            fb_state_[c] = flushed(wet);
            const float y = (1.0f - mix[i]) * x + mix[i] * wet;
            io[c][i] = y;
            in_peak = std::max(in_peak, std::abs(x));
            out_peak = std::max(out_peak, std::abs(y));
        }
        in_peaks[i] = in_peak;
        out_peaks[i] = out_peak;
    }
}

void Phaser::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    const ClockBlock clk = clock_.block(ctx, n, sample_rate_, free_hz_, sync_);
    const float fade_step = 1.0f / (0.01f * sample_rate_);
    const float top = kHighest * sample_rate_;
    constexpr float pi = std::numbers::pi_v<float>;
    float last_freq = 0.0f;

    for (std::size_t at = 0; at < n; at += kRun) {
        const std::size_t m = std::min(kRun, n - at);
        // Padded to whole vectors of eight (the padding is zero at first and never read back).
        alignas(32) float depth[kRun] = {}, center[kRun] = {}, spread[kRun] = {}, phase[kRun] = {};
        float feedback[kRun], mix[kRun], fade[kRun];
        bool fading = false;
        for (std::size_t i = 0; i < m; ++i) {
            depth[i] = depth_.step();
            feedback[i] = feedback_.step();
            center[i] = center_.step();
            spread[i] = spread_.step();
            mix[i] = mix_.step();
            crossfade_ = std::max(crossfade_ - fade_step, 0.0f);
            fade[i] = crossfade_;
            fading = fading || crossfade_ > 0.0f;
        }
        for (std::size_t i = 0; i < m; ++i) phase[i] = float(frac(clk.phase + double(at + i) * clk.increment));

        // Each channel's all-pass coefficient a = (t - 1) / (t + 1), t = tan(pi f / rate), is tan(pi f / rate -
        // pi / 4); the sine, the power of two and the tangent come from polynomials, a block at a time.
        alignas(32) float coef[2][kRun], freq[2][kRun];
        using approx::Floats8;
        const float rate = sample_rate_;
        for (int c = 0; c < 2; ++c) {
            const float side = float(c);
            for (std::size_t i = 0; i < m; i += 8) {
                // Lanes past the run work on stale values; their results are not used.
                Floats8 p8, s8, c8, d8;
                std::memcpy(&p8, &phase[i], sizeof p8);
                std::memcpy(&s8, &spread[i], sizeof s8);
                std::memcpy(&c8, &center[i], sizeof c8);
                std::memcpy(&d8, &depth[i], sizeof d8);
                Floats8 q = p8 + side * s8;
                q -= approx::floor(q);
                const Floats8 l = approx::sin_turns(q - 0.25f);  // sin(2 pi q - pi / 2)
                Floats8 f = c8 * approx::exp2(kOctaves * d8 * l);
                f = f < kLowest ? Floats8{} + kLowest : f;
                f = f > top ? Floats8{} + top : f;
                const Floats8 a = approx::tan_quarter_pi(pi * f / rate - pi / 4.0f);
                std::memcpy(&freq[c][i], &f, sizeof f);
                std::memcpy(&coef[c][i], &a, sizeof a);
            }
        }
        if (m > 0) last_freq = freq[0][m - 1];

        // Stages past the present count run only while a crossfade reads the previous count; a stage that
        // starts running again starts from rest.
        const unsigned needed = fading ? std::max(count_, previous_count_) : count_;
        for (unsigned s = running_; s < needed; ++s) stages_[0][s] = stages_[1][s] = {};
        running_ = needed;
        float* io[2] = {left.data() + at, right.data() + at};
        float in_peaks[kRun], out_peaks[kRun];
        switch (needed) {
            case 2: run_stages<2>(io, m, coef, feedback, mix, fade, in_peaks, out_peaks); break;
            case 3: run_stages<3>(io, m, coef, feedback, mix, fade, in_peaks, out_peaks); break;
            case 4: run_stages<4>(io, m, coef, feedback, mix, fade, in_peaks, out_peaks); break;
            case 5: run_stages<5>(io, m, coef, feedback, mix, fade, in_peaks, out_peaks); break;
            case 6: run_stages<6>(io, m, coef, feedback, mix, fade, in_peaks, out_peaks); break;
            case 7: run_stages<7>(io, m, coef, feedback, mix, fade, in_peaks, out_peaks); break;
            case 8: run_stages<8>(io, m, coef, feedback, mix, fade, in_peaks, out_peaks); break;
            case 9: run_stages<9>(io, m, coef, feedback, mix, fade, in_peaks, out_peaks); break;
            case 10: run_stages<10>(io, m, coef, feedback, mix, fade, in_peaks, out_peaks); break;
            case 11: run_stages<11>(io, m, coef, feedback, mix, fade, in_peaks, out_peaks); break;
            default: run_stages<12>(io, m, coef, feedback, mix, fade, in_peaks, out_peaks); break;
        }
        for (std::size_t i = 0; i < m; ++i) {
            traces_.feed(0, in_peaks[i]);
            traces_.feed(1, out_peaks[i]);
        }
    }
    tap::FxTap& hub = traces_.hub();
    hub.set_meter(0, float(clock_.phase()));
    hub.set_meter(1, clk.rate_hz);
    hub.set_meter(2, last_freq);
}

double Phaser::tail_seconds(const ParamMap& params, float sample_rate) noexcept {
    const auto rows = records::phaser().params;
    const double r = sample_rate;
    const unsigned count = stage_count(params);
    const double depth = std::abs(row_value(params, rows, "depth"));
    const double center = row_value(params, rows, "center_hz");
    const double lowest = std::clamp(center * std::exp2(-double(kOctaves) * depth), double(kLowest), kHighest * r);
    const double highest = std::clamp(center * std::exp2(double(kOctaves) * depth), double(kLowest), kHighest * r);
    // A stage a = (t - 1) / (t + 1), t = tan(pi f / rate), delays by up to 1 / t samples (at 0 Hz, for f below a
    // quarter of the rate) or t (at the Nyquist frequency, above it); its pole lies at -a.
    const double t_low = std::tan(std::numbers::pi * lowest / r), t_high = std::tan(std::numbers::pi * highest / r);
    const double stage_delay = std::max(1.0 / t_low, t_high);
    const double pole = std::max(std::abs((t_low - 1.0) / (t_low + 1.0)), std::abs((t_high - 1.0) / (t_high + 1.0)));
    // The loop: the stages, then a sample before the wet comes round again, at the feedback's gain (the stages
    // pass every frequency at 1).
    const double loop = (1.0 + double(count) * stage_delay) / r;
    const double feedback = row_value(params, rows, "feedback");
    return loop_tail::repeats(loop, feedback) + loop_tail::poles_ring_samples(pole, count) / r;
}

void Phaser::reset() noexcept {
    for (Smoother* s : {&depth_, &feedback_, &center_, &spread_, &mix_}) s->settle();
    stages_ = {};
    running_ = kMaxStages;
    fb_state_ = {};
    crossfade_ = 0.0f;
    previous_count_ = count_;
    clock_.clear();
}

}  // namespace dsp::modfx
