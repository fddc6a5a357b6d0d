// The "bassenh" plug-in: a psychoacoustic bass enhancer. A fourth-order crossover splits each channel; the
// mono low band, normalised by its envelope, drives Chebyshev polynomials that make its 2nd, 3rd and 4th
// harmonics, which are band-limited to freq .. 6 freq and added to both channels. Depends on dsp::Biquad,
// dsp::Smoother and tap::Traces.
#pragma once

#include <array>

#include "dsp/biquad.h"
#include "dsp/processor.h"
#include "dsp/smoother.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::color::bassenh {

class BassEnh final : public TracedProcessor {
public:
    // [main thread] Three scope rings: input, output (means of the channels) and the added harmonics.
    BassEnh();

    // [any thread] How long the output rings on after the input stops, at these parameters and rate: the
    // crossover's bands as designed, and the harmonics, which follow the low band and the envelope's release
    // through their band-limiting sections; through the bass and output levels.
    static double tail_seconds(const ParamMap& params, float sample_rate) noexcept;

    // [main thread] Sets the smoothing rates and designs the filters at the present crossover (100 Hz at first).
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] New targets; the first call lands at once, later ones glide.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place, over the shorter of the two slices.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Clears the sections' states and the envelope; the design stays.
    void reset() noexcept override;

    // [any thread] The crossover frequency of the last design (NaN before the first).
    float designed_freq() const noexcept { return designed_freq_; }

private:
    static constexpr std::size_t kChunk = 32;

    // [audio thread] Designs the twelve sections at crossover f; states stay.
    void set_freq(float f) noexcept;

    // Left low-pass 1, 2, left high-pass 1, 2, the same for the right, harmonic high-pass 1, 2, low-pass 1, 2.
    enum Section : std::size_t { kLeft = 0, kRight = 4, kHarmHp = 8, kHarmLp = 10, kSections = 12 };
    Smoother freq_;
    Smoother harmonics_;
    Smoother bass_gain_;
    Smoother out_gain_;
    std::array<Biquad, kSections> sections_{};
    // The harmonic high-pass sections' states, run in 64 bits on their stored coefficients: the generator's
    // output rests at -0.65 of the envelope as the low band falls silent, and a 32-bit state at a corner low
    // against the rate turns that slow fall into rounding noise of -90 dBFS and more (the 1 + a1 + a2 it is
    // divided by is below 1e-6 at 100 Hz and 768 kHz).
    std::array<WideStates, 2> harm_hp_states_{};
    float rate_ = 48000.0f;
    float envelope_ = 0.0f;
    float release_ = 0.999f;
    float designed_freq_;
};

}  // namespace dsp::color::bassenh
