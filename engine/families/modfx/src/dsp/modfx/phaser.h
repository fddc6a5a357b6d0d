// The "phaser" plug-in: 2 to 12 first-order all-pass stages per channel swept by the modulation clock, with
// feedback, a right-channel phase spread and a dry/wet mix. Depends on the modulation clock and tap::Traces.
#pragma once

#include <array>

#include "dsp/modfx/clock.h"
#include "dsp/processor.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::modfx {

class Phaser final : public TracedProcessor {
public:
    static constexpr std::size_t kMaxStages = 12;

    // [main thread] Traces: input peak, output peak.
    Phaser();

    // [main thread] Smoother times follow the rate; clears what reset clears.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] A new stage count fades in over 10 ms.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place over the shorter of the two channels.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Clears the all-pass and feedback states and the clock; smoothers land on their targets.
    void reset() noexcept override;

    // [any thread] Seconds the output takes to fall below -90 dB once the input stops, at these parameters and
    // rate: the feedback's repeats round the stages at the lowest frequency the sweep reaches, where their delay
    // is longest, after the stages' own ring. Allocates nothing.
    static double tail_seconds(const ParamMap& params, float sample_rate) noexcept;

private:
    static constexpr std::size_t kRun = 64;  // frames whose coefficients are made in one pass
    struct Stage {
        float in = 0.0f;
        float out = 0.0f;
    };
    template <unsigned N>
    void run_stages(float* const* io, std::size_t m, const float (*coef)[kRun], const float* feedback,
                    const float* mix, const float* fade, float* in_peaks, float* out_peaks) noexcept;

    Smoother depth_, feedback_, center_, spread_, mix_;
    std::array<std::array<Stage, kMaxStages>, 2> stages_{};
    std::array<float, 2> fb_state_{};
    unsigned count_ = 6;
    unsigned previous_count_ = 6;
    unsigned running_ = kMaxStages;  // stages whose states are up to date (the rest start from rest)
    Clock clock_;
    float sample_rate_ = 48000.0f;
    float crossfade_ = 0.0f;
    bool configured_ = false;
    float free_hz_ = 0.4f;
    float sync_ = 0.0f;
};

}  // namespace dsp::modfx
