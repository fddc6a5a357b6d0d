// The noise gate / downward expander with hold: the "gate" plug-in. Keyed by its own input or by an external
// sidechain pair. Depends on tap::Traces.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/processor.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::builtin {

class Gate final : public TracedProcessor {
public:
    // [main thread] Three traces (input peak, output peak, key level), no scopes.
    Gate();

    // [main thread] Stores the rate, sizes the level detector's window and sets the trace periods; time
    // constants and hold follow at set_params.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Allocates nothing; leaves the gain and the hold counter alone.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place over the shorter of the two slices.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Opens the gate (gain 1), clears the hold counter and the level detector.
    void reset() noexcept override;

    // [any thread] The present gain (linear, 1 when open) and the hold length in samples.
    float gain() const noexcept { return gain_; }
    std::uint64_t hold_length() const noexcept { return hold_len_; }
    // [any thread] How many samples the level detector holds a peak after it: half a cycle of 20 Hz, so that
    // a tone down to 20 Hz reads as its peak level all through its cycle and the gate never opens and closes
    // inside one.
    std::size_t detector_hold() const noexcept { return window_ - 1; }

private:
    // The largest key magnitude over the last window_ samples (this one included): a running maximum kept as a
    // queue of decreasing values in a ring of fixed size.
    float detect(float k) noexcept;

    std::vector<float> peaks_;
    std::vector<std::uint64_t> peak_at_;
    std::size_t head_ = 0, count_ = 0;
    std::uint64_t now_ = 0;
    std::size_t window_ = 1;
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
