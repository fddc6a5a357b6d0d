// The three-band compressor: the "multiband" plug-in. Two 4th-order Linkwitz-Riley crossovers split the signal
// into low, mid and high bands, each with its own downward compressor and make-up, summed again; a sidechain
// key is split the same way so each band follows its own band of the key. Depends on dsp::Biquad and
// tap::Traces.
#pragma once

#include <array>

#include "dsp/biquad.h"
#include "dsp/corner_glide.h"
#include "dsp/processor.h"
#include "dsp/smoother.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::more {

// One crossover frequency for both channels: per channel a low-pass pair and a high-pass pair of Butterworth
// sections, each pair in cascade a 4th-order Linkwitz-Riley filter.
struct Crossover {
    std::array<std::array<Biquad, 2>, 2> low;   // [channel][stage]
    std::array<std::array<Biquad, 2>, 2> high;  // [channel][stage]

    // [any thread] Redesigns all eight sections; their states stay.
    void design(float sample_rate, float hz) noexcept;
    // [any thread] The low-pass design in the four low sections, the high-pass one in the four high ones.
    void take(const Biquad& low_design, const Biquad& high_design) noexcept;
    // [audio thread] One sample of channel ch through the low-pass pair or the high-pass pair.
    float low_pass(std::size_t ch, float x) noexcept { return low[ch][1].process(low[ch][0].process(x)); }
    float high_pass(std::size_t ch, float x) noexcept { return high[ch][1].process(high[ch][0].process(x)); }
    // [audio thread] Zeroes the state words of all eight sections.
    void clear() noexcept;
};

class Multiband final : public TracedProcessor {
public:
    static constexpr std::size_t kBands = 3;  // low, mid, high

    // [main thread] Six traces (gain reduction and detector level per band) and two scopes (input, output).
    Multiband();

    // [main thread] Stores the rate and sets the trace periods; filters and time constants follow at the next
    // set_params.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Both time constants and the crossover corners, which glide to new values (see
    // dsp::CornerGlide) from the next frame on; states and envelopes stay.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place over the shorter of the two slices; reads only the context's sidechain pair.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Clears every section's state and the three envelopes.
    void reset() noexcept override;

    // [any thread of the owner] The present gain reduction of band b in dB (0 or positive).
    float envelope(std::size_t b) const noexcept { return bands_[b].envelope; }

private:
    struct Band {
        float threshold_db = -20.0f;
        float ratio = 2.0f;
        SmoothGlide makeup{{1.0f, 1.0f, 0.002f, false}, {1.0f, 1.0f, 0.002f, false}};
        float envelope = 0.0f;
    };
    Crossover split_low_;     // the input at the low crossover
    Crossover split_high_;    // the upper part at the high crossover
    Crossover low_allpass_;   // the low band through the high crossover, in phase with the mid/high split
    Crossover key_low_;       // the key at the low crossover
    Crossover key_high_;      // the key's upper part at the high crossover
    CornerGlide low_corner_;
    CornerGlide high_corner_;
    float sample_rate_ = 48000.0f;
    std::array<Band, kBands> bands_{};
    float attack_ = 0.0f;
    float release_ = 0.0f;

    void design_low(float hz) noexcept;
    void design_high(float hz) noexcept;
};

}  // namespace dsp::more
