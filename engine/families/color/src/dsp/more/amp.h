// The "amp" plug-in: a guitar and bass amplifier simulator of biquad filters and tanh stages (input
// high-pass and mid hump, one to three saturation stages by model run at four times the rate, a four-band tone
// stack, an optional six-section cabinet). Each channel runs its own chain. Depends on dsp::Biquad and tap::Traces.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/biquad.h"
#include "dsp/color/oversampler.h"
#include "dsp/processor.h"
#include "dsp/smoother.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::more {

class Amp final : public TracedProcessor {
public:
    enum Model : std::uint8_t { clean = 0, crunch = 1, high_gain = 2 };

    // [main thread] One scope ring: the output as the mean of the two channels.
    Amp();

    // [main thread] Stores the rate; the sections keep their designs until the next set_params.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Redesigns all thirty sections; their states are kept.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place, over the shorter of the two slices.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Clears every section's state.
    void reset() noexcept override;
    // [any thread] The oversampler's delay, in samples at the prepared rate.
    std::size_t latency() const noexcept override { return latency_; }

    // [any thread] The settings in force.
    Model model() const noexcept { return model_; }
    bool cab_on() const noexcept { return cab_on_; }
    float drive() const noexcept { return drive_; }
    float level() const noexcept { return level_; }

private:
    // The six cabinet sections, then input high-pass, mid hump, post high-pass, model low-pass, second-stage
    // high-pass, bass, mid, treble, presence.
    enum Section : std::size_t {
        kCab = 0,
        kInputHp = 6,
        kHump,
        kPostHp,
        kModelLp,
        kStage2Hp,
        kBass,
        kMid,
        kTreble,
        kPresence,
        kSections
    };
    // Precise sections: the stage high-passes run at four times the rate, where 60 Hz at 4 x 768 kHz lies too low
    // for 32-bit coefficients.
    using Chain = std::array<PreciseBiquad, kSections>;

    struct Glides {
        SmoothGlide drive{{4.0f, 4.0f, 0.002f, false}, {4.0f, 4.0f, 0.002f, false}};
        SmoothGlide level{{1.0f, 1.0f, 0.002f, false}, {1.0f, 1.0f, 0.002f, false}};
    };

    // [audio thread] One channel in place; keeps the block's input and drive peaks.
    void run(Chain& chain, Glides& glides, dsp::color::Oversampler& os, std::span<float> x, float& in_peak,
             float& drive_peak, float& out_peak) noexcept;
    static constexpr std::size_t kFactor = 4;
    std::size_t latency_ = 0;
    std::array<Glides, 2> glides_{};
    std::array<dsp::color::Oversampler, 2> oversamplers_{};
    Chain left_{};
    Chain right_{};
    float rate_ = 48000.0f;
    float drive_ = 4.0f;
    float level_ = 1.0f;
    bool cab_on_ = true;
    Model model_ = crunch;
};

}  // namespace dsp::more
