// The noise gate / downward expander with hold: the "gate" plug-in. Keyed by its own input or by an external
// sidechain pair. Depends on tap::Traces.
#pragma once

#include <cstdint>

#include "dsp/processor.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::builtin {

class Gate final : public TracedProcessor {
public:
    // [main thread] Three traces (input peak, output peak, key level), no scopes.
    Gate();

    // [main thread] Stores the rate and sets the trace periods; time constants and hold follow at set_params.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Allocates nothing; leaves the gain and the hold counter alone.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place over the shorter of the two slices.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Opens the gate (gain 1) and clears the hold counter.
    void reset() noexcept override;

    // [any thread] The present gain (linear, 1 when open) and the hold length in samples.
    float gain() const noexcept { return gain_; }
    std::uint64_t hold_length() const noexcept { return hold_len_; }

private:
    std::uint64_t hold_len_ = 0;
    std::uint64_t hold_ = 0;
    float sample_rate_ = 48000.0f;
    float threshold_ = 0.005f;  // linear
    float floor_ = 0.01f;       // the closed-state gain, linear
    float attack_ = 0.0f;
    float release_ = 0.0f;
    float gain_ = 1.0f;
};

}  // namespace dsp::builtin
