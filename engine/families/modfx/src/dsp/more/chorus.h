// The "chorus" plug-in: per channel a 100 ms delay line read by a linearly interpolated tap that one sine LFO
// sweeps around a base delay (the right a quarter cycle ahead), with feedback and a wet/dry mix. Depends on
// tap::Traces.
#pragma once

#include <array>
#include <vector>

#include "dsp/processor.h"
#include "dsp/smoother.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::more {

class Chorus final : public TracedProcessor {
public:
    // [main thread] No traces; meter slots only.
    Chorus();

    // [main thread] Allocates both 100 ms lines, silent; the LFO phase runs on.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Values taken as given.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place over the shorter of the two channels; untouched before prepare.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Back to the freshly prepared state: silent lines, the write position and the LFO phase at
    // their start, the mix settled.
    void reset() noexcept override;

    // [any thread] Seconds the output takes to fall below -90 dB once the input stops, at these parameters and
    // rate: the feedback's repeats round the longest delay the modulation reaches. Allocates nothing.
    static double tail_seconds(const ParamMap& params, float sample_rate) noexcept;

private:
    std::array<std::vector<float>, 2> lines_;
    std::size_t write_ = 0;
    float sample_rate_ = 48000.0f;
    float phase_ = 0.0f;
    float rate_hz_ = 0.8f;
    float depth_ms_ = 3.0f;
    float delay_ms_ = 12.0f;
    float feedback_ = 0.0f;
    SmoothGlide mix_{{0.4f, 0.4f, 0.002f, false}, {0.4f, 0.4f, 0.002f, false}};
};

}  // namespace dsp::more
