// One audio channel of the amp: input trim, tightening high-pass, mid push, up to three oversampled gain
// stages with coupling filters and supply sag, an optional network (a NAM capture or a learned amp), a
// four-band tone stack and the cabinet FIR with its blend, then the output level; sample by sample or a block
// at a time.
// Depends on dsp/biquad, color/oversampler, nam/net, neural/infer/rt, amp/fir and the voicing row.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "dsp/biquad.h"
#include "dsp/color/oversampler.h"
#include "toskel/amp/chan_params.h"
#include "toskel/amp/fir.h"
#include "toskel/nam/net.h"
#include "toskel/neural/infer/rt.h"
#include "toskel/voicing.h"

namespace toskel::amp {

class Chan {
public:
    // The networks and the cabinet are installed by the channel's owner; the channel only plays them.
    std::optional<neural::infer::Rt> learned;  // carries its solo flag
    Fir cab;
    std::optional<nam::Net> nam;

    // [main thread] A channel running at `rate` with no networks, a one-tap cabinet of 1.0, identity sections
    // and the oversampler set to 4x; never configured.
    explicit Chan(float rate);

    // [audio thread] Designs every section from the values, the voicing row and the instrument (bass or
    // guitar). Does nothing when the channel was configured before with equal values (float equality: a NaN
    // always redesigns) and the same instrument. The rate must keep 0.49 x rate at 10 Hz or above.
    // Allocates nothing.
    void configure(const ChanParams& params, const Voicing& voicing, bool bass) noexcept;

    // [audio thread] One sample. Of `params` only input, cab_blend and level are read (they may ramp per
    // sample); everything else comes from the last configure. The voicing gives the stage count, the biases,
    // hardnesses and the final clip. Allocates nothing.
    float tick(float x, const ChanParams& params, const Voicing& voicing) noexcept;

    // [audio thread] n samples in place, bit for bit what n ticks give with input, cab_blend and level taken per
    // sample from the arrays: each stretch of up to kBlock samples goes through the stages before the network,
    // then the network (a NAM capture's in one block), then the tone stack and cabinet. Allocates nothing.
    void process(float* x, std::size_t n, const float* input, const float* cab_blend, const float* level,
                 const Voicing& voicing) noexcept;
    static constexpr std::size_t kBlock = 64;

    // [audio thread] process() for two channels with the same ramps, bit for bit as each would run alone; where
    // both play a copy of the same NAM capture, the two networks share each block's pass over the weights.
    static void process_pair(Chan& a, Chan& b, float* xa, float* xb, std::size_t n, const float* input,
                             const float* cab_blend, const float* level, const Voicing& voicing) noexcept;

    // [audio thread] Continues exactly where `src` is: sections, oversampler, sag, DC blocker and coupling
    // states, the cabinet history when both cabinets have the same length, and the running state of networks
    // that both carry.
    void copy_state(const Chan& src) noexcept;

    // [audio thread] Clears every running state; networks go back to their settled state. Coefficients stay.
    void reset() noexcept;

    // [audio thread] Zeroes the states of each of the seven tone-shaping sections (tight, push, low split, bass,
    // mid, treble, presence) whose two states have both decayed below 1e-20, so silence never runs on
    // denormals.
    void flush_tiny() noexcept;

    // [audio thread] Forces the next configure to redesign (after a new voicing row or cabinet is installed).
    void invalidate() noexcept { instrument_ = kUnconfigured; }

    // Meter values: the peak entering the first stage or a NAM network since the last clear, and the sag
    // gain applied to the most recent sample.
    float drive_peak() const noexcept { return drive_peak_; }
    void clear_drive_peak() noexcept { drive_peak_ = 0.0f; }
    float sag_gain() const noexcept { return sag_gain_; }

    float rate() const noexcept { return rate_; }
    const ChanParams& configured() const noexcept { return params_; }

private:
    static constexpr std::uint8_t kUnconfigured = 2;

    // Stage i over n sub-samples in place.
    void stages_lanes(std::size_t i, float* s, std::size_t n, const Voicing& voicing) noexcept;
    // The three parts of a tick: the stages before the network (from the trimmed inputs u, f of them up to
    // kBlock, into y), the network (with a NAM capture's input given and its output taken by the caller), and
    // the tone stack, cabinet and level.
    void before_network(const float* u, float* y, std::size_t f, const Voicing& voicing) noexcept;
    // The stages before the network and the tone stack and cabinet for L channels at once (1, or 2 of equal
    // design), the channels' values in the lanes of one vector.
    template <std::size_t L>
    static void front(Chan* const* ch, const float* const* u, float* const* y, std::size_t f,
                      const Voicing& voicing) noexcept;
    template <std::size_t L>
    static void back(Chan* const* ch, float* const* y, std::size_t f, const float* cab_blend,
                     const float* level) noexcept;
    // Configured alike: the same values, instrument, rate and stage rows, so equal coefficients.
    bool same_design(const Chan& other) const noexcept;
    float nam_input(float y) noexcept;
    float learned_step(float u, float y) noexcept;
    float after_network(float y, float cab_blend, float level) noexcept;

    ChanParams params_;
    std::uint8_t instrument_ = kUnconfigured;  // 0 guitar, 1 bass
    dsp::color::Oversampler::Chain os_up_{}, os_down_{};  // a 4x oversampler's two chains
    float hp1_ = 0.0f, hp2_ = 0.0f, lp1_ = 0.0f, lp2_ = 0.0f;  // coupling states between stages 1-2, 2-3
    std::array<dsp::Biquad, 4> tone_{};                          // bass, mid, treble, presence
    float rate_;
    dsp::Biquad tight_{}, push_{}, low_split_{};
    float sag_env_ = 0.0f;
    float dc_in_ = 0.0f, dc_out_ = 0.0f;
    float dc_pole_ = 0.9975f;  // the output DC blocker's pole at the channel's rate
    std::array<float, 3> stage_gain_{1.0f, 1.0f, 1.0f};
    float c_low_ = 0.0f, c_high_ = 1.0f;
    float attack_ = 0.0f, release_ = 0.0f;
    float drive_peak_ = 0.0f;
    float sag_gain_ = 1.0f;

    // Each stage's output at silence, for the bias and hardness it was worked out for.
    std::array<float, 3> rest_{};
    std::array<float, 3> rest_bias_{};
    std::array<float, 3> rest_hard_{};
};

}  // namespace toskel::amp