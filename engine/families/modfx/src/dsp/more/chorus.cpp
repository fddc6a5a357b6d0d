#include "dsp/more/chorus.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/delay_read.h"
#include "dsp/loop_tail.h"
#include "dsp/records.h"

namespace dsp::more {

Chorus::Chorus() : TracedProcessor(tap::Traces(0, 0)) {}

namespace {

// Samples per line: 100 ms.
std::size_t line_length(float sample_rate) { return std::size_t(0.1f * sample_rate); }

// The shortest delay the modulation reads, in ms.
constexpr float kShortestMs = 0.5f;

}  // namespace

void Chorus::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    const std::size_t n = line_length(sample_rate);
    for (auto& line : lines_) std::vector<float>(n, 0.0f).swap(line);
    write_ = 0;
    mix_.set_coefficient(Smoother::per_step(0.01f, sample_rate));
    traces_.prepare(sample_rate);
}

void Chorus::set_params(const ParamMap& params) {
    const auto rows = records::chorus().params;
    rate_hz_ = float(row_value(params, rows, "rate_hz"));
    depth_ms_ = float(row_value(params, rows, "depth_ms"));
    delay_ms_ = float(row_value(params, rows, "delay_ms"));
    feedback_ = float(row_value(params, rows, "feedback"));
    mix_.set_target(float(row_value(params, rows, "mix")));
}

void Chorus::process(std::span<float> left, std::span<float> right, const ProcessCtx&) noexcept {
    const std::size_t len = lines_[0].size();
    if (len < 3) return;
    const std::size_t n = std::min(left.size(), right.size());
    constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;
    const float increment = rate_hz_ / sample_rate_;
    const float longest = float(len - 2);
    const float flen = float(len);
    float* io[2] = {left.data(), right.data()};
    float peak = 0.0f;

    for (std::size_t i = 0; i < n; ++i) {
        // The mix glides sample by sample, so automating it leaves no click.
        const float mix = mix_.step();
        const float dry = 1.0f - mix / 2.0f;
        float taps[2];
        for (int c = 0; c < 2; ++c) {
            const float lfo = std::sin(two_pi * (phase_ + 0.25f * float(c)));
            const float ms = std::max(delay_ms_ + depth_ms_ * lfo, kShortestMs);
            const float d = std::min(ms * 0.001f * sample_rate_, longest);
            taps[c] = read_at<Blend::weights>(lines_[c], std::fmod(flen + float(write_) - d, flen));
        }
        for (int c = 0; c < 2; ++c) {
            const float x = io[c][i];
            lines_[c][write_] = feedback_ * taps[c] + x;
            const float y = mix * taps[c] + dry * x;
            io[c][i] = y;
            peak = std::max(peak, std::abs(y));
        }
        write_ = (write_ + 1) % len;
        const float next = phase_ + increment;
        phase_ = next - std::floor(next);
    }
    traces_.hub().set_meter(0, phase_);
    traces_.hub().set_meter(1, peak);
}

double Chorus::tail_seconds(const ParamMap& params, float sample_rate) noexcept {
    const auto rows = records::chorus().params;
    const double ms = std::max(row_value(params, rows, "delay_ms") + std::abs(row_value(params, rows, "depth_ms")),
                               double(kShortestMs));
    double longest = std::min(ms * 0.001 * sample_rate, double(line_length(sample_rate)) - 2.0);
    // A read less than a sample back (0.5 ms below 2 kHz) blends in the slot that is written after it, which
    // still holds the input of a whole line ago: the loop then reaches that far.
    const double shortest = std::max(row_value(params, rows, "delay_ms") - std::abs(row_value(params, rows, "depth_ms")),
                                     double(kShortestMs)) * 0.001 * sample_rate;
    if (shortest < 1.0) longest = double(line_length(sample_rate));
    // Each read goes back into its line at the feedback's gain (the linear read never lifts it).
    return loop_tail::repeats(std::max(longest, 1.0) / sample_rate, row_value(params, rows, "feedback"));
}

void Chorus::reset() noexcept {
    for (auto& line : lines_) std::fill(line.begin(), line.end(), 0.0f);
    write_ = 0;
    phase_ = 0.0f;
    mix_.settle();
}

}  // namespace dsp::more
