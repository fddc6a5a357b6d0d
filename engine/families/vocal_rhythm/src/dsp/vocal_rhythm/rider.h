// The "rider" plug-in: rides a vocal's gain toward a target level the way an engineer rides a fader. It follows
// the 30 ms RMS level of the (optionally 80 Hz high-passed) voice and moves its gain toward target - level,
// clamped to +-range, with a one-pole of the speed's time constant; it holds the gain across onsets (8 ms and
// 30 ms levels 6 dB apart), and below the gate lets boosts fall back to 0 dB in 40 ms while holding cuts. No
// latency. Depends on dsp::Biquad and tap::Traces.
#pragma once

#include "dsp/biquad.h"
#include "dsp/processor.h"
#include "dsp/traced.h"

namespace dsp::vocal_rhythm::rider {

class Rider final : public TracedProcessor {
public:
    // [main thread] Traces: input level (linear RMS), output level, ride in dB; prepared for 48 kHz with the
    // record's defaults.
    Rider();

    // [main thread] Coefficients and the detector filter for the rate, then reset.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] The time constants are recomputed only when the speed changes.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place over the shorter of the two channels.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Ride to 0 dB, detector cleared, gated, output gain on its target.
    void reset() noexcept override;

    // [any thread] The present gain change in dB.
    float ride_db() const noexcept { return ride_; }

private:
    void set_coefficients() noexcept;

    float sample_rate_ = 48000.0f;
    float target_ = -18.0f;
    float range_ = 6.0f;
    float speed_ms_ = 250.0f;
    float gate_ = -50.0f;
    float out_target_ = 1.0f;
    float out_gain_ = 1.0f;
    // False from a reset until the first sample plays: a setting made then lands at once, as on a fresh instance.
    bool primed_ = false;
    float speed_c_ = 0.0f;
    float slow_c_ = 0.0f;
    float fast_c_ = 0.0f;
    float decay_c_ = 0.0f;
    Biquad detector_;
    float slow_ = 0.0f;
    float fast_ = 0.0f;
    float ride_ = 0.0f;
    bool voice_only_ = true;
    bool gated_ = true;
};

}  // namespace dsp::vocal_rhythm::rider
