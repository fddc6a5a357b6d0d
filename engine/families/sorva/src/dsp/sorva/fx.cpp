/*
 * Filters and delays audio one sample at a time through circular buffers. HalfBand designs its
 * taps once in the constructor and then folds two inputs into each output. TapeDelay and Spring
 * get their buffers in prepare and hand the signal back unchanged until that has run. Both read
 * their delay lines before writing to them, and both keep their feedback bounded, the first by
 * saturation and the second by a loop gain below one.
 */
#include "dsp/sorva/fx.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/delay_read.h"

namespace dsp::sorva::fx {
namespace {

// Modified Bessel function I0 from its power series in y = (x/2)^2.
double bessel_i0(double y) {
    double sum = 1.0;
    double term = 1.0;
    for (int m = 1; m <= 50; ++m) {
        // The m-th term is y^m / (m!)^2, built from the term before it. The largest y used here is
        // 18.49, for which the series ends after about twenty terms.
        term *= y / (double(m) * double(m));
        sum += term;
        if (term < 1e-12 * sum) break;
    }
    return sum;
}

// At least one element, so that a line's buf[pos] is valid even at a tiny rate.
std::vector<float> zeros(std::size_t n) { return std::vector<float>(std::max<std::size_t>(n, 1), 0.0f); }

}  // namespace

HalfBand::HalfBand() noexcept {
    constexpr double beta = 8.6;
    const double norm = bessel_i0(beta * beta / 4.0);
    std::array<double, kTaps> h{};
    double sum = 0.0;
    for (std::size_t k = 0; k < kTaps; ++k) {
        const double n = double(2 * k + 1);
        const double x = n / 32.0;
        const double arg = beta * std::sqrt(std::max(1.0 - x * x, 0.0));
        const double w = bessel_i0(arg * arg / 4.0) / norm;
        // At odd n the sine is +1 or -1 in turn. At even n it would be 0, which is why those taps
        // are neither stored nor summed.
        const double a = n * std::numbers::pi / 2.0;
        h[k] = 0.5 * std::sin(a) / a * w;
        sum += h[k];
    }
    // Unity gain at DC with the centre tap at 0.5.
    const double scale = 0.5 + 2.0 * sum;
    for (std::size_t k = 0; k < kTaps; ++k) h_[k] = float(h[k] / scale);
}

float HalfBand::process(float a, float b) noexcept {
    // Each input is also stored kLen further on, so the window starting at pos_ never has to wrap.
    history_[pos_] = a;
    history_[pos_ + kLen] = a;
    pos_ = pos_ + 1 == kLen ? 0 : pos_ + 1;
    history_[pos_] = b;
    history_[pos_ + kLen] = b;
    pos_ = pos_ + 1 == kLen ? 0 : pos_ + 1;
    const float* s = history_.data() + pos_;  // the last 65 inputs, oldest first
    float out = 0.5f * s[32];
    // Mirrored inputs share a tap. The outermost pair is s[1] and s[63], so the two ends of the
    // window go unread.
    for (std::size_t k = 0; k < kTaps; ++k) out += h_[k] * (s[31 - 2 * k] + s[33 + 2 * k]);
    return out;
}

void HalfBand::clear() noexcept {
    history_.fill(0.0f);
    pos_ = 0;
}

void TapeDelay::prepare(float sample_rate) {
    rate_ = sample_rate;
    buffer_ = zeros(std::size_t(std::floor(2.2f * sample_rate)) + 8);
    reset();
}

void TapeDelay::reset() noexcept {
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
    write_ = 0;
    delay_ = 0.0f;
    lp_ = 0.0f;
    hp_ = 0.0f;
}

std::pair<float, float> TapeDelay::process(float y, float seconds, float feedback, float wet, float tone_hz) noexcept {
    if (buffer_.size() < 8) return {y, y};  // not prepared
    const float r = rate_;
    const float target = seconds * r;
    // Covers 8 / r of the gap per sample, a time constant of 1/8 s, so a changed time bends the
    // pitch of the echo instead of jumping.
    delay_ = delay_ > 0.0f ? delay_ + (target - delay_) * 8.0f / r : target;

    wow_phase_ += 0.55 / double(r);
    if (wow_phase_ > 1.0) wow_phase_ -= 1.0;
    const float wow = float(std::sin(2.0 * std::numbers::pi * wow_phase_)) * 0.0009f * r;

    const float far = float(buffer_.size() - 3);
    // The slot at write_ still holds the oldest sample here, as the new one is stored further
    // down; the lower limit of 1 keeps the tap behind it.
    const float tap1 = read_from(buffer_, write_, std::clamp(delay_ + wow, 1.0f, far));
    const float tap2 = read_from(buffer_, write_, std::clamp(delay_ * 1.012f + wow * 0.8f + 0.0007f * r, 1.0f, far));

    lp_ += (1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * tone_hz / r)) * (tap1 - lp_);
    // hp_ follows the slow part of lp_, and subtracting it below leaves the high-pass.
    hp_ += (lp_ - hp_) * 565.4867f / r;
    // Above a feedback of about 0.91 the factor before the filters exceeds one; the tanh then
    // holds the echo within +-1.
    const float echo = fast_tanh((lp_ - hp_) * feedback * 1.1f);

    buffer_[write_] = y + echo;
    write_ = write_ + 1 == buffer_.size() ? 0 : write_ + 1;
    return {y + tap1 * wet, y + tap2 * wet};
}

void Spring::prepare(float sample_rate) {
    rate_ = sample_rate;
    constexpr float kAllpassMs[6] = {3.1f, 4.7f, 6.3f, 8.9f, 11.3f, 13.9f};
    for (std::size_t i = 0; i < allpass_.size(); ++i) {
        allpass_[i].buf = zeros(std::max<std::size_t>(std::size_t(kAllpassMs[i] * 0.001f * sample_rate), 2));
    }
    a_.buf = zeros(std::size_t(0.0373f * sample_rate));
    b_.buf = zeros(std::size_t(0.0439f * sample_rate));
    reset();
}

void Spring::reset() noexcept {
    for (Line* line : {&allpass_[0], &allpass_[1], &allpass_[2], &allpass_[3], &allpass_[4], &allpass_[5], &a_, &b_}) {
        std::fill(line->buf.begin(), line->buf.end(), 0.0f);
        line->pos = 0;
        line->damp = 0.0f;
    }
}

void Spring::process(float& left, float& right, float wet, float decay, float tone) noexcept {
    if (a_.buf.empty()) return;  // not prepared
    // fb reaches 0.97 at most, and 0.97 x 0.98 = 0.95. The weights 0.7 and 0.3 add up to one, so
    // the tail dies away at any decay setting.
    const float fb = 0.55f + 0.42f * std::clamp(decay, 0.0f, 1.0f);
    const float damp = 0.15f + 0.7f * std::clamp(tone, 0.0f, 1.0f);
    float x = (left + right) * 0.5f;
    for (Line& ap : allpass_) {
        const float d = ap.buf[ap.pos];
        // With the same 0.62 fed back here and forward below, the stage passes all frequencies at
        // equal level and smears them in time.
        const float v = x + 0.62f * d;
        ap.buf[ap.pos] = v;
        ap.pos = ap.pos + 1 == ap.buf.size() ? 0 : ap.pos + 1;
        x = d - 0.62f * v;
    }
    // Both outputs are taken before either line is written, so each line is fed the other's value
    // from the same sample.
    const float a = a_.buf[a_.pos];
    const float b = b_.buf[b_.pos];
    a_.damp += damp * (a - a_.damp);
    a_.buf[a_.pos] = x + (0.7f * a_.damp + 0.3f * b) * fb * 0.98f;
    a_.pos = a_.pos + 1 == a_.buf.size() ? 0 : a_.pos + 1;
    b_.damp += damp * (b - b_.damp);
    b_.buf[b_.pos] = x + (0.7f * b_.damp + 0.3f * a) * fb * 0.98f;
    b_.pos = b_.pos + 1 == b_.buf.size() ? 0 : b_.pos + 1;
    left += wet * a * 0.7f;
    right += wet * b * 0.7f;
}

}  // namespace dsp::sorva::fx
