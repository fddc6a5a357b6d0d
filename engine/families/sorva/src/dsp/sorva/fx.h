// The mono/duo synthesizer's signal blocks besides the voice: the 2:1 half-band decimator, the modulated
// stereo tape echo and the spring reverb, and the rational tanh they and the voice saturate with. Depends on
// the standard library only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace dsp::sorva::fx {

// [any thread] x(27 + x^2)/(27 + 9x^2) within +-4.97, clamped to [-1, 1]; the sign of x beyond.
inline float fast_tanh(float x) noexcept {
    if (x > 4.97f) return 1.0f;
    if (x < -4.97f) return -1.0f;
    const float x2 = x * x;
    const float y = x * (27.0f + x2) / (27.0f + 9.0f * x2);
    return y > 1.0f ? 1.0f : (y < -1.0f ? -1.0f : y);
}

// 63-tap Kaiser-windowed half-band low-pass that takes two samples and gives one; its output lags the newest
// input by 32 input samples.
class HalfBand {
public:
    static constexpr std::size_t kTaps = 16;  // non-zero odd taps on each side of the centre

    HalfBand() noexcept;
    // [audio thread] One output sample from the two next inputs, a before b.
    float process(float a, float b) noexcept;
    // [audio thread] History to zero; the coefficients stay.
    void clear() noexcept;

    // [any thread] h[k] is the tap at distance 2k + 1 from the centre (whose tap is 0.5).
    const std::array<float, kTaps>& coefficients() const noexcept { return h_; }

private:
    static constexpr std::size_t kLen = 65;
    std::array<float, kTaps> h_{};
    std::array<float, 2 * kLen> history_{};  // every input twice, so any 65 in a row are contiguous
    std::size_t pos_ = 0;
};

// Mono in, stereo out: two taps of a wobbling tape loop (0.55 Hz wow), the second a little behind the first;
// the echo loop darkens (a one-pole low-pass at the tone), drops the lows below 90 Hz and saturates.
class TapeDelay {
public:
    // [main thread] Allocates floor(2.2 x rate) + 8 samples, then as reset.
    void prepare(float sample_rate);
    // [audio thread] Buffer and filters to zero; the next time given snaps instead of gliding. The wow runs on.
    void reset() noexcept;
    // [audio thread] One sample: y the dry mono voice, seconds the delay time, feedback and wet already
    // smoothed, tone_hz the loop's low-pass. Answers (left, right) = y plus each tap times wet.
    std::pair<float, float> process(float y, float seconds, float feedback, float wet, float tone_hz) noexcept;

    // [audio thread, or tests] The smoothed delay in samples (0 until a time is given after a reset).
    float delay_samples() const noexcept { return delay_; }
    std::size_t length() const noexcept { return buffer_.size(); }

private:
    std::vector<float> buffer_;
    std::size_t write_ = 0;
    double wow_phase_ = 0.0;
    float rate_ = 48000.0f;
    float delay_ = 0.0f;
    float lp_ = 0.0f;
    float hp_ = 0.0f;
};

// Six diffusing all-passes into two cross-fed, damped delay lines, read out one per channel.
class Spring {
public:
    // [main thread] Builds every line for the rate, zeroed.
    void prepare(float sample_rate);
    // [audio thread] Every line to zero.
    void reset() noexcept;
    // [audio thread] Adds wet x the two lines (x 0.7) to the pair in place.
    void process(float& left, float& right, float wet, float decay, float tone) noexcept;

    // [any thread] The all-pass and line lengths, for tests.
    std::size_t allpass_length(std::size_t i) const noexcept { return allpass_[i].buf.size(); }
    std::size_t line_a_length() const noexcept { return a_.buf.size(); }
    std::size_t line_b_length() const noexcept { return b_.buf.size(); }

private:
    struct Line {
        std::vector<float> buf;
        std::size_t pos = 0;
        float damp = 0.0f;
    };
    std::array<Line, 6> allpass_;
    Line a_, b_;
    float rate_ = 48000.0f;
};

}  // namespace dsp::sorva::fx
