#include "dsp/nimb/fx/shifter.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "dsp/loop_tail.h"

namespace dsp::nimb::fx {
namespace {

// The pair's sections at 48 kHz. Each is a first-order all-pass in z^2, the bilinear image of an analog
// all-pass with its pole at p = 48000 (1 - c) / (1 + c): at another rate r the same analog pair gives
// c = (1 - p / r) / (1 + p / r). Its phase difference is the analog pair's on the warped frequency axis, so the
// band stays where it is in hertz (up to the warp near the top), and with it the loop's delay and ring in
// seconds, at every rate.
constexpr float kChainA[4] = {0.4794009f, 0.8762185f, 0.97659755f, 0.9974992f};
constexpr float kChainB[4] = {0.1617585f, 0.7330289f, 0.94534963f, 0.99059916f};

void at_rate(const float (&at_48k)[4], float rate, std::array<float, 4>& out) noexcept {
    for (std::size_t k = 0; k < 4; ++k) {
        const double c = at_48k[k];
        const double t = (1.0 - c) / (1.0 + c) * 48000.0 / double(rate);
        out[k] = float((1.0 - t) / (1.0 + t));
    }
}

template <class Sections>
float chain(Sections& sections, const std::array<float, 4>& c, float x) noexcept {
    for (std::size_t k = 0; k < 4; ++k) {
        auto& s = sections[k];
        const float y = c[k] * (x + s.y2) - s.x2;
        s.x2 = s.x1;
        s.x1 = x;
        s.y2 = s.y1;
        s.y1 = y + 1e-20f;
        x = y;
    }
    return x;
}

}  // namespace

double Shifter::tail_seconds(std::span<const float> v, float sample_rate) noexcept {
    const double r = sample_rate;
    const double feedback = v[2];
    // Ring mode: the last output times the sine comes back the next sample.
    if (v[1] > 0.5f) return loop_tail::repeats(1.0 / r, feedback);
    // A section c (x + y[n-2]) - x[n-2] delays by up to 2 (1 + c) / (1 - c) samples (at 0 Hz) and its poles lie
    // at +-sqrt(c). The loop runs the input through chain A, a sample later (A is read one sample old) and
    // then a sample later again back into the chains. Inside the pair's band the two chains stand 90 degrees
    // apart and the shifted output keeps its input's level: each pass keeps the feedback's share.
    const Pair pair = pair_at(sample_rate);
    double loop = 2.0, ring = 0.0;
    for (const std::array<float, 4>* chain_c : {&pair.a, &pair.b}) {
        double delay = 0.0, rings = 0.0;
        for (const float c : *chain_c) {
            delay += 2.0 * (1.0 + double(c)) / (1.0 - double(c));
            rings += loop_tail::poles_ring_samples(std::sqrt(double(c)), 2);
        }
        loop = std::max(loop, 2.0 + delay);
        ring = std::max(ring, rings);
    }
    return loop_tail::repeats(loop / r, feedback) + ring / r;
}

Shifter::Pair Shifter::pair_at(float sample_rate) noexcept {
    Pair p;
    at_rate(kChainA, sample_rate, p.a);
    at_rate(kChainB, sample_rate, p.b);
    return p;
}

void Shifter::prepare(float sample_rate) {
    pair_ = pair_at(sample_rate);
    reset();
}

void Shifter::reset() noexcept {
    chans_[0] = Channel{};
    chans_[1] = Channel{};
    phase_ = 0.0f;
}

void Shifter::run(std::span<const float> v, std::span<float> left, std::span<float> right,
                  const UnitCtx& uc) noexcept {
    const float rate = uc.sample_rate;
    const float step = v[0] / rate;
    const bool ring = v[1] > 0.5f;
    const float feedback = v[2], mix = v[4];
    const float k[2] = {1.0f, 1.0f - 2.0f * v[3]};
    std::span<float> io[2] = {left, right};
    for (std::size_t i = 0; i < left.size(); ++i) {
        phase_ += step;
        phase_ -= std::floor(phase_);
        const float w = 2.0f * float(M_PI) * phase_;
        const float s = std::sin(w);
        if (ring) {
            for (int c = 0; c < 2; ++c) {
                Channel& ch = chans_[c];
                const float x = io[c][i];
                ch.last = (feedback * ch.last + x) * s;
                io[c][i] = x + mix * (ch.last - x);
            }
            continue;
        }
        const float co = std::cos(w);
        for (int c = 0; c < 2; ++c) {
            Channel& ch = chans_[c];
            const float x = io[c][i];
            const float e = x + feedback * ch.last;
            const float b = chain(ch.b, pair_.b, e);
            const float a_now = chain(ch.a, pair_.a, e);
            const float y = ch.a_before * co + k[c] * b * s;
            ch.a_before = a_now;
            ch.last = y;
            io[c][i] = x + mix * (y - x);
        }
    }
}

}  // namespace dsp::nimb::fx
