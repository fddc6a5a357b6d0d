// The "tremolo" plug-in: each channel's level follows a sine, triangle, square or falling-saw LFO from the
// modulation clock; the right channel's phase offset at 180 degrees makes it an auto-pan. A one-pole smoother
// on the gain rounds the square's and saw's corners. Depends on the modulation clock and tap::Traces.
#pragma once

#include <array>

#include "dsp/modfx/clock.h"
#include "dsp/processor.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::modfx {

class Tremolo final : public TracedProcessor {
public:
    // [main thread] Traces: input peak, output peak.
    Tremolo();

    // [main thread] Smoother times follow the rate; gains to full level, clock to 0.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] The gain smoothing time is computed here, at the stored rate.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place over the shorter of the two channels.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] As prepare: gains to full level, clock to 0, smoothers on their targets.
    void reset() noexcept override;

private:
    Smoother depth_, offset_, mix_;
    unsigned shape_ = 0;
    std::array<float, 2> gain_{1.0f, 1.0f};
    Clock clock_;
    float sample_rate_ = 48000.0f;
    float free_hz_ = 4.0f;
    float sync_ = 0.0f;
    float gain_coefficient_ = 0.01f;
};

}  // namespace dsp::modfx
