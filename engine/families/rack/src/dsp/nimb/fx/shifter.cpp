#include "dsp/nimb/fx/shifter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "dsp/loop_tail.h"
#include "dsp/ring.h"

namespace dsp::nimb::fx {
namespace {

constexpr float kChainA[4] = {0.4794009f, 0.8762185f, 0.97659755f, 0.9974992f};
constexpr float kChainB[4] = {0.1617585f, 0.7330289f, 0.94534963f, 0.99059916f};

// One sample through a chain whose sections keep their histories at slot `at` (the input and output of 2m
// samples ago are read there, then replaced).
template <class Sections>
float chain(Sections& sections, const float (&c)[4], float x, std::size_t at) noexcept {
    for (std::size_t k = 0; k < 4; ++k) {
        auto& s = sections[k];
        const float y = c[k] * (x + s.y[at]) - s.x[at];
        s.x[at] = x;
        s.y[at] = y + 1e-20f;
        x = y;
    }
    return x;
}

}  // namespace

std::size_t Shifter::stretch(float sample_rate) noexcept {
    const double m = std::round(double(sample_rate) / 48000.0);
    if (!(m > 1.0) || sample_rate < 72000.0f) return 1;
    return std::min(std::size_t(m), kMostStretch);
}

Shifter::Band Shifter::band(float sample_rate) noexcept {
    Band b;
    const std::size_t m = stretch(sample_rate);
    const float r = sample_rate / float(m);
    b.low_cut.set(FilterKind::high_pass, sample_rate, 20.0f * r / 48000.0f, 0.7071f, 0.0f);
    b.high_cut.set(FilterKind::low_pass, sample_rate, (m > 1 ? 0.4f : 0.45f) * r, 0.7071f, 0.0f);
    return b;
}

double Shifter::tail_seconds(std::span<const float> v, float sample_rate) noexcept {
    const double feedback = v[2];
    // Ring mode: the last output times the sine comes back the next sample.
    if (v[1] > 0.5f) return loop_tail::repeats(1.0 / double(sample_rate), feedback);
    // Every delay of the pair is m samples at a stretch of m.
    const unsigned m = unsigned(stretch(sample_rate));
    // A section c (x + y[n-2]) - x[n-2] is an all-pass of poles +-sqrt(c), delaying most near 0 Hz (up to
    // 2 (1 + c) / (1 - c) samples). The loop runs the input through a chain, a sample later (chain A is read one
    // sample old) and then a sample later again back into the chains, then through the band. Inside the band the
    // two chains stand 90 degrees apart and the shifted output keeps its input's level: each pass keeps the
    // feedback's share, less what the band takes, over the pass's time at its frequency. The shift moves the
    // sound to another frequency every pass, so the frequency that decays slowest, through the slower chain,
    // sets the decay; the pair's and the band's own rings come on top.
    const Band b = band(sample_rate);
    const Coefficients sections[] = {b.low_cut.coefficients(), b.high_cut.coefficients()};
    double repeats = 0.0, ring = 0.0, longest = 0.0;
    for (const float* chain_c : {kChainA, kChainB}) {
        std::array<Coefficients, 4> chain{};
        double rings = 0.0, delay = 2.0;
        for (std::size_t k = 0; k < 4; ++k) {
            const double c = chain_c[k];
            chain[k] = {c, 0.0, -1.0, 0.0, -c};
            rings += loop_tail::poles_ring_samples(std::sqrt(c), 2);
            delay += 2.0 * (1.0 + c) / (1.0 - c);
        }
        longest = std::max(longest, delay * m / double(sample_rate));
        ring = std::max(ring, rings * m / double(sample_rate));
        if (feedback != 0.0) {
            repeats = std::max(repeats,
                               loop_tail::filtered_repeats(sections, 1, 2.0 * m, feedback, sample_rate, 1.0, chain, m));
        }
    }
    // Without feedback the band is not heard: the pair plays its input out once, at most its longest delay late.
    if (feedback == 0.0) return longest + ring;
    ring::Cascade own(sample_rate);
    for (const Coefficients& c : sections) own.biquad(c);
    return repeats + ring + own.seconds();
}

void Shifter::prepare(float sample_rate) {
    stretch_ = stretch(sample_rate);
    band_ = band(sample_rate);
    reset();
}

void Shifter::reset() noexcept {
    chans_[0] = Channel{};
    chans_[1] = Channel{};
    for (Channel& ch : chans_) ch.band = band_;
    phase_ = 0.0f;
    at_ = 0;
}

void Shifter::run(std::span<const float> v, std::span<float> left, std::span<float> right,
                  const UnitCtx& uc) noexcept {
    const float rate = uc.sample_rate;
    const float step = v[0] / rate;
    const bool ring = v[1] > 0.5f;
    const float feedback = v[2], mix = v[4];
    const std::size_t m = stretch_;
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
        const std::size_t late = at_ % m;
        for (int c = 0; c < 2; ++c) {
            Channel& ch = chans_[c];
            const float x = io[c][i];
            const float back = ch.band.high_cut.process(ch.band.low_cut.process(ch.last));
            const float e = x + feedback * back;
            const float b = chain(ch.b, kChainB, e, at_);
            const float a_now = chain(ch.a, kChainA, e, at_);
            const float y = ch.a_before[late] * co + k[c] * b * s;
            ch.a_before[late] = a_now;
            ch.last = y;
            io[c][i] = x + mix * (y - x);
        }
        at_ = at_ + 1 == 2 * m ? 0 : at_ + 1;
    }
}

}  // namespace dsp::nimb::fx
