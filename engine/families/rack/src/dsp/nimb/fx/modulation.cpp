/*
 * Four effects that change a block in place by moving a delay or a filter corner. Three of them
 * read from ring lines whose length must be a power of two, because the write index wraps by a
 * mask, and they pass the audio through while those lines are empty. The phaser needs no line and
 * keeps a chain of all-pass states instead. Phases count in cycles from 0 to 1 and carry over from
 * block to block, so the sweeps go on without a jump at block edges.
 */
#include "dsp/nimb/fx/modulation.h"

#include <algorithm>
#include <cmath>

namespace dsp::nimb::fx {
namespace {

constexpr float kTwoPi = 2.0f * float(M_PI);

}  // namespace

void ModDelay::prepare(float sample_rate) {
    sample_rate_ = sample_rate;
    for (Line& l : line_) l.size_for(0.07f, sample_rate);
    write_ = 0;
}

void ModDelay::reset() noexcept {
    for (Line& l : line_) l.clear();
    write_ = 0;
    phase_ = 0.0f;
}

void ModDelay::run(std::span<const float> v, std::span<float> left, std::span<float> right,
                   const UnitCtx&) noexcept {
    if (line_[0].empty()) return;
    const float base = sample_rate_ * v[2] / 1000.0f;
    const float depth = sample_rate_ * v[1] / 1000.0f;
    const float step = v[0] / sample_rate_;
    const float longest = float(line_[0].size()) - 4.0f;
    const float feedback = v[3], mix = v[4];
    const float inv_voices = 1.0f / float(voices_);
    std::span<float> chans[2] = {left, right};
    for (std::size_t i = 0; i < left.size(); ++i) {
        phase_ += step;
        // One subtraction is enough as long as the rate stays below the sample rate.
        if (phase_ >= 1.0f) phase_ -= 1.0f;
        for (int c = 0; c < 2; ++c) {
            const float offset = c == 0 ? 0.0f : 0.25f;
            float wet = 0.0f;
            for (std::size_t k = 0; k < voices_; ++k) {
                // The LFO runs from 0 to 1, so depth only lengthens the delay. With a base of 10
                // ms and a depth of 4 ms, at phase 0.25 the left channel's first voice reads at 14
                // ms and its second, half a cycle on, at 10 ms. The right channel runs a quarter
                // cycle ahead.
                const float lfo = 0.5f + 0.5f * std::sin(kTwoPi * (phase_ + offset + 0.5f * float(k)));
                wet += line_[c].read(std::size_t(write_), std::clamp(base + depth * lfo, 1.0f, longest));
            }
            wet *= inv_voices;
            const float x = chans[c][i];
            // Written after the read, which is why the delay is clamped to at least one frame. The
            // tiny constant keeps a decaying feedback loop out of denormal range.
            line_[c].at(std::size_t(write_)) = x + feedback * wet + 1e-20f;
            chans[c][i] = x + mix * (wet - x);
        }
        write_ = (write_ + 1) & (line_[0].size() - 1);
    }
}

void Phaser::reset() noexcept {
    for (auto& s : state_) s.fill(0.0f);
    memory_[0] = memory_[1] = 0.0f;
    phase_ = 0.0f;
}

void Phaser::run(std::span<const float> v, std::span<float> left, std::span<float> right,
                 const UnitCtx&) noexcept {
    const std::size_t n = left.size();
    // The coefficient slope below divides by n.
    if (n == 0) return;
    const float rate = sample_rate_;
    const float upper = 0.45f * rate;
    const float centre = v[2], depth = v[1], feedback = v[3], mix = v[4];
    const int stages = int(std::max<std::size_t>(choice(v[5], 8), 2));
    auto coefficient = [&](float p) {
        // Depth 1 sweeps two octaves each way, so a centre of 1000 Hz moves between 250 and 4000
        // Hz. The upper limit holds the corner below half the sample rate, where the tangent has
        // its pole.
        const float f = std::min(std::max(centre * std::exp2(2.0f * depth * std::sin(kTwoPi * p)), 20.0f), upper);
        const float t = std::tan(float(M_PI) * f / rate);
        return (t - 1.0f) / (t + 1.0f);
    };
    const float p0 = phase_;
    const float p1 = p0 + v[0] * float(n) / rate;
    std::span<float> chans[2] = {left, right};
    for (int c = 0; c < 2; ++c) {
        const float shift = c == 0 ? 0.0f : 0.25f;
        const float a0 = coefficient(p0 + shift);
        // The costly coefficient is worked out only at the two ends of the block and interpolated
        // between them. Counting from i + 1 lands the last frame on the end value, where the next
        // block starts.
        const float da = (coefficient(p1 + shift) - a0) / float(n);
        auto& s = state_[c];
        float m = memory_[c];
        for (std::size_t i = 0; i < n; ++i) {
            const float a = a0 + float(i + 1) * da;
            const float x = chans[c][i];
            float g = x + feedback * m;
            for (int k = 0; k < stages; ++k) {
                // A first-order all-pass with one state per stage: it shifts phase and leaves the
                // level alone, so notches appear only when its output is summed with the dry
                // signal.
                const float y = a * g + s[k];
                s[k] = g - a * y + 1e-20f;
                g = y;
            }
            m = g;
            // Full mix means equal parts of dry and shifted signal, the point where the notches
            // are deepest.
            chans[c][i] = (1.0f - 0.5f * mix) * x + 0.5f * mix * m;
        }
        memory_[c] = m;
    }
    phase_ = p1 - std::floor(p1);
}

void Dimension::prepare(float sample_rate) {
    sample_rate_ = sample_rate;
    for (Line& l : line_) l.size_for(0.06f, sample_rate);
    write_ = 0;
}

void Dimension::reset() noexcept {
    for (Line& l : line_) l.clear();
    write_ = 0;
    phase_ = 0.0f;
}

void Dimension::run(std::span<const float> v, std::span<float> left, std::span<float> right,
                    const UnitCtx&) noexcept {
    if (line_[0].empty()) return;
    constexpr float kTaps[4][3] = {{1.0f, 0.0f, 0.006f}, {1.37f, 0.25f, 0.010f}, {0.71f, 0.5f, 0.014f},
                                   {1.93f, 0.75f, 0.018f}};
    const float amount = v[0], step = v[1] / sample_rate_, mix = v[2];
    for (std::size_t i = 0; i < left.size(); ++i) {
        phase_ += step;
        phase_ -= std::floor(phase_);
        line_[0].at(std::size_t(write_)) = left[i];
        line_[1].at(std::size_t(write_)) = right[i];
        float tl[4], tr[4];
        for (int j = 0; j < 4; ++j) {
            // At amount 1 each tap swings 3.5 ms either way, so the four stay between 2.5 and 21.5
            // ms, well inside the 60 ms line.
            const float d = sample_rate_ * (0.0035f * amount * std::sin(kTwoPi * (phase_ * kTaps[j][0] + kTaps[j][1])) +
                                            kTaps[j][2]);
            tl[j] = line_[0].read(std::size_t(write_), d);
            tr[j] = line_[1].read(std::size_t(write_), d);
        }
        // Left favours taps 0 and 2, right taps 1 and 3, each with the other pair inverted at 0.6.
        // This makes the two sides differ and widens the image.
        left[i] += mix * 0.5f * (tl[0] - 0.6f * tl[1] + tl[2] - 0.6f * tl[3]);
        right[i] += mix * 0.5f * (-0.6f * tr[0] + tr[1] - 0.6f * tr[2] + tr[3]);
        write_ = (write_ + 1) & (line_[0].size() - 1);
    }
}

void Tape::prepare(float sample_rate) {
    sample_rate_ = sample_rate;
    for (Line& l : line_) l.size_for(5.0f, sample_rate);
    write_ = 0;
}

void Tape::reset() noexcept {
    for (Line& l : line_) l.clear();
    lag_ = 0.0f;
    engaged_ = 0.0f;
}

void Tape::run(std::span<const float> v, std::span<float> left, std::span<float> right,
               const UnitCtx&) noexcept {
    if (line_[0].empty()) return;
    const float s = std::clamp(v[0], 0.0f, 1.0f);
    const float speed = (1.0f - s) * (1.0f - s);
    const float step = 1.0f / (0.02f * sample_rate_);
    const float most = float(line_[0].size()) - 8.0f;
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Recording goes on while the effect is idle, so the past is already there when a stop
        // begins.
        line_[0].at(std::size_t(write_)) = left[i];
        line_[1].at(std::size_t(write_)) = right[i];
        float wet_gain;
        if (s > 0.001f) {
            engaged_ = std::min(engaged_ + step, 1.0f);
            // The lag grows by what the read head fails to cover: stop 0.5 gives speed 0.25 and
            // 0.75 frames of lag per frame. At stop 1 the head stands still. Once the lag reaches
            // most it holds, which keeps the read inside the ring.
            lag_ = std::min(lag_ + 1.0f - speed, most);
            wet_gain = engaged_ * (1.0f - s);
        } else {
            // On release the lag stays as it is while the 20 ms fade returns to the dry signal. It
            // is zeroed only when nothing of the late signal is heard, so the jump is silent.
            engaged_ = std::max(engaged_ - step, 0.0f);
            wet_gain = engaged_;
        }
        if (engaged_ > 0.0f) {
            left[i] = (1.0f - engaged_) * left[i] + wet_gain * line_[0].read(std::size_t(write_), 1.0f + lag_);
            right[i] = (1.0f - engaged_) * right[i] + wet_gain * line_[1].read(std::size_t(write_), 1.0f + lag_);
        } else {
            lag_ = 0.0f;
        }
        write_ = (write_ + 1) & (line_[0].size() - 1);
    }
}

}  // namespace dsp::nimb::fx
