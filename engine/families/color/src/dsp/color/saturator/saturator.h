// The "saturator" plug-in: a stereo waveshaper oversampled 2x or 4x, with nine curves (console and tape with
// their pre- and de-emphasis), automatic make-up gain, tilt, low-cut and high-cut on the saturated signal, a
// DC blocker for the asymmetric curves, dry/wet mix and output trim. A curve change cross-fades over 12 ms, and so
// does an oversampling change; both factors play as late as the 4x chain, so the latency never moves.
// Depends on dsp::color::Oversampler, the saturator curves, dsp::cookbook, dsp::Smoother and tap::Traces.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/biquad.h"
#include "dsp/color/oversampler.h"
#include "dsp/processor.h"
#include "dsp/smoother.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::color::saturator {

class Saturator final : public TracedProcessor {
public:
    // [main thread] One scope ring: the output as the mean of the two channels.
    Saturator();

    // [any thread] How long the output rings on after the input stops, at these parameters and rate: the most
    // the curve puts out, through the filters after it, the make-up gain, the decimation, the DC blocker and
    // the output trim, as they are designed. Allocates nothing.
    static double tail_seconds(const ParamMap& params, float sample_rate) noexcept;

    // [main thread] Sets the oversamplers, the smoothing rates and the cross-fade length; designs every
    // filter. Allocates nothing.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Never allocates. The first call lands at once; later curve changes cross-fade,
    // filter settings glide, and an oversampling change starts the other factor's chain from silence and
    // cross-fades to it while the one it replaces plays on.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place, over the shorter of the two slices.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Clears every section's state and ends a cross-fade; settings stay.
    void reset() noexcept override;
    // [any thread] The 4x chain's delay at low frequencies, in whole frames, at either factor: the 2x chain's
    // output is delayed to meet it (a few frames: 6 at 48 kHz), and the dry side of the mix is the input delayed
    // by as much, so mix 0 gives the input back exactly, this much later. One latency for both factors, so an
    // oversampling change never asks the host for a restart.
    std::size_t latency() const noexcept override { return latency_; }

    // [any thread] What is in force, for tests and views.
    std::size_t factor() const noexcept { return factor_; }
    std::uint8_t curve() const noexcept { return curve_; }
    float fade() const noexcept { return fade_; }
    // The weight of the chain an oversampling change replaced (1 down to 0 over the cross-fade).
    float outgoing() const noexcept { return outgoing_; }
    float makeup() const noexcept { return makeup_.value; }
    bool low_cut_active() const noexcept { return low_cut_active_; }

private:
    static constexpr std::size_t kChunk = 32;

    static constexpr std::size_t kDryLength = 64;  // the 4x chain at 192 kHz is about 40 frames late
    // One factor's chain: index 0 runs at 2x, index 1 at 4x.
    struct Path {
        Oversampler os;    // 2x from the base rate
        Oversampler half;  // 4x: a second 2x stage after the first, at twice the base rate
        // Precise sections: a 20 Hz low cut at four times 768 kHz lies too low for 32-bit coefficients.
        PreciseBiquad tilt_low, tilt_high, pre, de, bump, low_cut, tone;  // at the oversampled rate
        std::array<float, kDryLength> late{};  // the 2x chain's output, to be as late as the 4x chain's
    };
    struct Channel {
        std::array<Path, 2> paths;
        PreciseBiquad dc;                     // at the base rate
        std::array<float, kDryLength> dry{};  // the input, for the dry side of the mix
    };

    static std::size_t path_of(std::size_t factor) noexcept { return factor == 4 ? 1 : 0; }
    // [main thread] Sets both chains' stages at rate_, silent, and measures their delays and the latency.
    void set_oversampling() noexcept;
    // [audio thread] The chain of `factor` silent, its filters' states cleared.
    void clear_path(std::size_t factor) noexcept;
    // [audio thread] One frame through the chain of `factor`, decimated, as late as the 4x chain.
    float run_path(Path& path, std::size_t factor, float x, float g, float c, float m, float u,
                   float& drive_peak) noexcept;
    // [audio thread] The emphasis, head bump and DC blocker of the active curve.
    void set_character() noexcept;
    // [audio thread] One chunk step of the tilt, low-cut and tone settings; redesigns when one moved.
    void update_filters(bool force) noexcept;
    // [audio thread] One frame of a channel: `u` the curve fade's weight, `v` the replaced chain's.
    float run(Channel& ch, float x, float g, float c, float m, float u, float v, float& drive_peak) noexcept;
    Smoother drive_, makeup_, mix_, output_;
    Smoother tilt_, low_cut_, tone_;  // dB, log2 Hz, log2 Hz
    std::size_t factor_ = 2;
    std::size_t latency_ = 0;   // the 4x chain's delay
    std::size_t pad_ = 0;       // what the 2x chain's output waits to meet it
    float outgoing_ = 0.0f;     // the replaced chain's weight while an oversampling change cross-fades
    std::size_t dry_at_ = 0;
    std::array<Channel, 2> channels_{};
    float rate_ = 48000.0f;
    float fade_ = 0.0f;
    float fade_step_ = 0.01f;
    std::array<float, 3> designed_;  // tilt, low cut, tone; NaN until designed
    bool low_cut_active_ = false;
    bool started_ = false;
    std::uint8_t curve_ = 0;
    std::uint8_t previous_ = 0;
};

}  // namespace dsp::color::saturator
