/*
 * Reads two lines at a smoothed delay, filters and optionally diffuses what comes back, and writes
 * it in again with the input. The output gets the read before this pass's filtering. Delay target
 * and filter settings are taken once per block, while the glide, feedback and ducking move frame
 * by frame. prepare must size the lines first, as run leaves the audio untouched while they are
 * empty.
 */
#include "dsp/nimb/fx/delay.h"

#include <algorithm>
#include <cmath>

namespace dsp::nimb::fx {

void Delay::prepare(float sample_rate) {
    sample_rate_ = sample_rate;
    for (Line& l : line_) l.size_for(4.1f, sample_rate);
    const float k = sample_rate / 48000.0f;
    a1_.buf.assign(std::size_t(std::floor(347.0f * k)), 0.0f);
    b1_.buf.assign(std::size_t(std::floor(389.0f * k)), 0.0f);
    a2_.buf.assign(std::size_t(std::floor(113.0f * k)), 0.0f);
    b2_.buf.assign(std::size_t(std::floor(131.0f * k)), 0.0f);
    write_ = 0;
    smoothed_ = 0.0f;
    low_cut_ = high_cut_ = -1.0f;
}

void Delay::reset() noexcept {
    for (Line& l : line_) l.clear();
    for (Diffuser* d : {&a1_, &b1_, &a2_, &b2_}) std::fill(d->buf.begin(), d->buf.end(), 0.0f);
    for (int c = 0; c < 2; ++c) {
        high_pass_[c].clear();
        low_pass_[c].clear();
    }
    smoothed_ = 0.0f;
    duck_ = 0.0f;
    counter_ = 0;
}

void Delay::run(std::span<const float> v, std::span<float> left, std::span<float> right,
                const UnitCtx& uc) noexcept {
    if (line_[0].empty()) return;
    const float rate = sample_rate_;
    const std::size_t sync = choice(v[1], 15);
    // Synced time is beats times 60 over the tempo, so one beat at 120 BPM lasts 0.5 s. The floor
    // of 20 also keeps a zero tempo out of the divisor.
    const float seconds =
        sync != 0 ? kSyncBeats[sync] * 60.0f / float(std::max(uc.ctx.tempo, 20.0)) : v[0] / 1000.0f;
    if (v[4] != low_cut_ || v[5] != high_cut_) {
        low_cut_ = v[4];
        high_cut_ = v[5];
        for (int c = 0; c < 2; ++c) {
            design_high_pass(high_pass_[c], rate, low_cut_);
            design_low_pass(low_pass_[c], rate, high_cut_);
        }
    }
    const float len = float(line_[0].size());
    const float target = std::clamp(seconds * rate, 1.0f, len - 4.0f);
    // Zero marks a delay not yet set: the first block after a reset starts at the target instead
    // of gliding up to it. Targets are at least 1, so they cannot be mistaken for the mark.
    if (smoothed_ == 0.0f) smoothed_ = target;
    const float c_delay = one_pole(0.03f, rate);
    const float c_attack = one_pole(0.005f, rate);
    const float c_release = one_pole(0.25f, rate);
    const float feedback = v[2], mix = v[6], diffusion = v[7], duck = v[8];
    const bool ping_pong = v[3] > 0.5f;

    for (std::size_t i = 0; i < left.size(); ++i) {
        const float in_l = left[i], in_r = right[i];
        smoothed_ += (1.0f - c_delay) * (target - smoothed_);
        const float r_l = line_[0].read(std::size_t(write_), smoothed_);
        const float r_r = line_[1].read(std::size_t(write_), smoothed_);
        float f_l = low_pass_[0].process(high_pass_[0].process(r_l)) * feedback + 1e-20f;
        float f_r = low_pass_[1].process(high_pass_[1].process(r_r)) * feedback + 1e-20f;
        if (diffusion > 0.0f) {
            for (Diffuser* d : {&a1_, &a2_}) f_l += diffusion * (d->step(f_l, counter_) - f_l);
            for (Diffuser* d : {&b1_, &b2_}) f_r += diffusion * (d->step(f_r, counter_) - f_r);
            ++counter_;
        }
        // Both inputs enter the left line only, and each line is fed the other's repeat, so the
        // echoes alternate between the sides.
        if (ping_pong) {
            line_[0].at(std::size_t(write_)) = 0.5f * (in_l + in_r) + f_r;
            line_[1].at(std::size_t(write_)) = f_l;
        } else {
            line_[0].at(std::size_t(write_)) = in_l + f_l;
            line_[1].at(std::size_t(write_)) = in_r + f_r;
        }
        // The mask wraps the index correctly only if the line length is a power of two.
        write_ = (write_ + 1) & (line_[0].size() - 1);
        const float peak = std::max(std::abs(in_l), std::abs(in_r));
        duck_ += (1.0f - (peak > duck_ ? c_attack : c_release)) * (peak - duck_);
        // Ducking is at its fullest once the follower reaches 1/6. With duck_ at 0.1 and duck at
        // 0.5 the wet gain is 0.7 of mix.
        const float wet = mix * (1.0f - duck * std::min(6.0f * duck_, 1.0f));
        left[i] = (1.0f - mix) * in_l + r_l * wet;
        right[i] = (1.0f - mix) * in_r + r_r * wet;
    }
}

}  // namespace dsp::nimb::fx
