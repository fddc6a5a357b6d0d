#include "dsp/modfx/flanger.h"

#include <algorithm>
#include <cmath>

#include "dsp/delay_read.h"
#include "dsp/flush.h"
#include "dsp/loop_tail.h"
#include "dsp/records.h"

namespace dsp::modfx {

Flanger::Flanger() : TracedProcessor(tap::Traces(2, 0)) {}

namespace {

// Samples per line: 30 ms.
std::size_t line_length(float sample_rate) { return std::size_t(0.03f * sample_rate) + 4; }

// The through-zero sweep's centre (and its dry path's delay), in ms.
constexpr float kZeroMs = 10.0f;

}  // namespace

void Flanger::prepare(std::size_t, float sample_rate) {
    sample_rate_ = sample_rate;
    const std::size_t n = line_length(sample_rate);
    for (auto& line : lines_) line.assign(n, 0.0f);
    for (auto& line : dry_lines_) line.assign(n, 0.0f);
    const float c = 1.0f - std::exp(-1.0f / (0.025f * sample_rate));
    for (Smoother* s : {&tz_, &delay_, &depth_, &feedback_, &spread_, &mix_}) s->coefficient = c;
    traces_.prepare(sample_rate);
    reset();
}

void Flanger::set_params(const ParamMap& params) {
    const auto rows = records::flanger().params;
    free_hz_ = float(row_value(params, rows, "rate_hz"));
    sync_ = float(row_value(params, rows, "sync"));
    through_zero_ = row_value(params, rows, "through_zero") > 0.5;
    tz_.set_target(plays_through_zero() ? 1.0f : 0.0f);
    delay_.set_target(float(row_value(params, rows, "delay_ms")));
    depth_.set_target(float(row_value(params, rows, "depth")));
    feedback_.set_target(float(row_value(params, rows, "feedback")));
    spread_.set_target(float(row_value(params, rows, "spread")) / 360.0f);
    mix_.set_target(float(row_value(params, rows, "mix")));
}

void Flanger::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    if (lines_[0].empty()) return;
    const std::size_t n = std::min(left.size(), right.size());
    const ClockBlock clk = clock_.block(ctx, n, sample_rate_, free_hz_, sync_);
    float* io[2] = {left.data(), right.data()};
    // Held with nothing to pad (held at 0), the flanger plays as unheld: plain only.
    const float last_offset_ms = held_ != kNotHeld && pad_plain_ > 0 ? run<true>(io, n, clk) : run<false>(io, n, clk);
    tap::FxTap& hub = traces_.hub();
    hub.set_meter(0, float(clock_.phase()));
    hub.set_meter(1, clk.rate_hz);
    hub.set_meter(2, last_offset_ms);
}

template <bool Padded>
float Flanger::run(float* const* io, std::size_t n, const ClockBlock& clk) noexcept {
    const std::size_t len = lines_[0].size();
    const float s = 0.001f * sample_rate_;
    const float d0 = kZeroMs * s;
    const float longest = float(len) - 3.0f;
    const std::size_t pad_plain = pad_plain_, pad_zero = pad_zero_;
    float last_offset_ms = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float tz = tz_.step();
        const float delay = delay_.step();
        const float depth = depth_.step();
        const float feedback = feedback_.step();
        const float spread = spread_.step();
        const float mix = mix_.step();
        const float p = float(frac(clk.phase + double(i) * clk.increment));
        float in_peak = 0.0f, out_peak = 0.0f;
        for (int c = 0; c < 2; ++c) {
            const float x = io[c][i];
            // The through-zero dry is the plain input 10 ms back, kept apart from the feedback loop's line, so that
            // mix 0 gives the input delayed by the latency. Padded, the dry and what enters the lines are the input
            // as late as the playing mode lacks of the held delay (the dry always ends up exactly that late);
            // through a mode fade both blend.
            float dry = x, in = x;
            if constexpr (Padded) {
                const float plain = padded(c, x, pad_plain);
                dry = plain;
                in = plain;
                if (tz > 0.0f) {
                    dry = (1.0f - tz) * plain + tz * read_from(dry_lines_[c], write_, d0 + float(pad_zero));
                    in = (1.0f - tz) * plain + tz * padded(c, x, pad_zero);
                }
            } else {
                if (tz > 0.0f) dry = (1.0f - tz) * x + tz * read_from(dry_lines_[c], write_, d0);
            }
            float q = p + float(c) * spread;
            q -= std::floor(q);
            const float l = 1.0f - 4.0f * std::abs(q - 0.5f);
            const float dn = std::max(delay * (1.0f - depth * (0.5f + 0.5f * l)), 0.02f) * s;
            const float dt = d0 + depth * delay * l * s;
            const float d = std::clamp(tz * dt + (1.0f - tz) * dn, 0.5f, longest);
            if (c == 0) last_offset_ms = d / s - kZeroMs * tz;
            const float wet = read_from(lines_[c], write_, d);
            dry_lines_[c][write_] = x;
            lines_[c][write_] = in + feedback * flushed(fb_state_[c]);
            fb_state_[c] = flushed(wet);
            const float y = (1.0f - mix) * dry + (1.0f - 2.0f * tz) * mix * wet;
            io[c][i] = y;
            in_peak = std::max(in_peak, std::abs(x));
            out_peak = std::max(out_peak, std::abs(y));
        }
        traces_.feed(0, in_peak);
        traces_.feed(1, out_peak);
        write_ = (write_ + 1) % len;
    }
    return last_offset_ms;
}

double Flanger::tail_seconds(const ParamMap& params, float sample_rate) noexcept {
    const auto rows = records::flanger().params;
    const double s = 0.001 * sample_rate;
    const double delay = row_value(params, rows, "delay_ms");
    const double depth = std::abs(row_value(params, rows, "depth"));
    // The plain sweep reaches delay_ms; through zero, 10 ms plus depth x delay_ms (while the mode fades, the
    // read lies between the two). The line bounds both.
    const bool through_zero = row_value(params, rows, "through_zero") > 0.5;
    double longest = std::max(delay, 0.02) * s;
    if (through_zero) longest = std::max(longest, (kZeroMs + depth * delay) * s);
    longest = std::clamp(longest, 0.5, double(line_length(sample_rate)) - 3.0);
    // A read less than a sample back (the floor of 0.02 ms is 0.96 samples at 48 kHz) blends in the slot that
    // is written after it, which still holds the input of a whole line ago: the loop then reaches that far.
    const double shortest = through_zero ? (kZeroMs - depth * delay) * s : std::max(delay * (1.0 - depth), 0.02) * s;
    if (shortest < 1.0) longest = double(line_length(sample_rate));
    // The wet comes round a sample after its read, at the feedback's gain (the linear read never lifts it).
    return loop_tail::repeats((longest + 1.0) / sample_rate, row_value(params, rows, "feedback"));
}

void Flanger::reset() noexcept {
    for (auto& line : lines_) std::fill(line.begin(), line.end(), 0.0f);
    for (auto& line : dry_lines_) std::fill(line.begin(), line.end(), 0.0f);
    write_ = 0;
    fb_state_ = {};
    clock_.clear();
    for (Smoother* s : {&tz_, &delay_, &depth_, &feedback_, &spread_, &mix_}) s->settle();
}

std::size_t Flanger::zero_frames() const noexcept { return std::size_t(std::lround(0.01f * sample_rate_)); }

std::size_t Flanger::latency() const noexcept { return through_zero_ ? zero_frames() : 0; }

float Flanger::padded(int c, float x, std::size_t frames) const noexcept {
    if (frames == 0) return x;
    const std::vector<float>& line = dry_lines_[std::size_t(c)];
    const std::size_t at = write_ + line.size() - frames;
    return line[at >= line.size() ? at - line.size() : at];
}

// A padded read reaches at most the held delay back, and the through-zero dry 10 ms behind its pad: both within
// the 30 ms line.
void Flanger::hold_latency(std::size_t frames) noexcept {
    const std::size_t len = dry_lines_[0].size();
    held_ = std::min(frames, len > 4 ? len - 4 : 0);
    const std::size_t zero = zero_frames();
    pad_plain_ = held_;
    pad_zero_ = held_ >= zero ? held_ - zero : 0;
    tz_.set_target(plays_through_zero() ? 1.0f : 0.0f);
    tz_.settle();
}

}  // namespace dsp::modfx
