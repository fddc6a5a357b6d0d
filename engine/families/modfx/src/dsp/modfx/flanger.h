// The "flanger" plug-in: a 0.1-10 ms delay swept by a triangle from the modulation clock, with feedback, a
// right-channel phase spread and a through-zero mode that delays the dry path by 10 ms (reported as latency)
// and inverts the wet. Depends on the modulation clock and tap::Traces.
#pragma once

#include <array>
#include <vector>

#include "dsp/modfx/clock.h"
#include "dsp/processor.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::modfx {

class Flanger final : public TracedProcessor {
public:
    // [main thread] Traces: input peak, output peak.
    Flanger();

    // [main thread] Allocates both 30 ms lines; clears the lines' positions, feedback and clock.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Switching through-zero changes the latency at once and fades the paths over 25 ms.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place over the shorter of the two channels; untouched before prepare.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Silent lines, clock at 0, smoothers on their targets.
    void reset() noexcept override;
    // [audio thread] 10 ms while through-zero is on.
    std::size_t latency() const noexcept override;

    // [any thread] Seconds the output takes to fall below -90 dB once the input stops, at these parameters and
    // rate, latency apart: the feedback's repeats round the longest delay the sweep reaches. Allocates nothing.
    static double tail_seconds(const ParamMap& params, float sample_rate) noexcept;

private:
    std::array<std::vector<float>, 2> lines_;
    std::array<std::vector<float>, 2> dry_lines_;  // the plain input, for the through-zero dry
    Smoother tz_, delay_, depth_, feedback_, spread_, mix_;
    std::size_t write_ = 0;
    std::array<float, 2> fb_state_{};
    Clock clock_;
    float sample_rate_ = 48000.0f;
    float free_hz_ = 0.25f;
    float sync_ = 0.0f;
    bool through_zero_ = false;
};

}  // namespace dsp::modfx
