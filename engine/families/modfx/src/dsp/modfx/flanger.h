// The "flanger" plug-in: a 0.1-10 ms delay swept by a triangle from the modulation clock, with feedback, a
// right-channel phase spread and a through-zero mode that delays the dry path by 10 ms (reported as latency)
// and inverts the wet. Held to a latency, it pads the plain mode and plays through-zero only where it fits.
// Depends on the modulation clock and tap::Traces.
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
    // [main or audio thread] Switching through-zero fades the paths over 25 ms. Unheld, the latency follows the
    // mode at once; held (hold_latency), the output stays as late as held: plain is padded to it, and
    // through-zero plays only where the held delay reaches 10 ms (else plain plays on until the next build).
    void set_params(const ParamMap& params) override;
    // [audio thread] In place over the shorter of the two channels; untouched before prepare.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Silent lines, clock at 0, smoothers on their targets.
    void reset() noexcept override;
    // [audio thread] 10 ms (whole frames) while through-zero is set, played or not.
    std::size_t latency() const noexcept override;
    // [main or audio thread, once prepared] The output's delay from now on, up to the lines' 30 ms: the input
    // is delayed ahead of the flanging by what the playing mode lacks of it. Takes the fitting mode at once.
    void hold_latency(std::size_t frames) noexcept override;
    // [any thread] Whether through-zero plays (it is set and fits the held delay), for tests and views.
    bool through_zero_plays() const noexcept { return plays_through_zero(); }

    // [any thread] Seconds the output takes to fall below -90 dB once the input stops, at these parameters and
    // rate, latency apart: the feedback's repeats round the longest delay the sweep reaches. Allocates nothing.
    static double tail_seconds(const ParamMap& params, float sample_rate) noexcept;

private:
    static constexpr std::size_t kNotHeld = ~std::size_t(0);

    // Through-zero's latency in whole frames at the prepared rate.
    std::size_t zero_frames() const noexcept;
    bool plays_through_zero() const noexcept { return through_zero_ && (held_ == kNotHeld || held_ >= zero_frames()); }
    // The input `frames` back on channel c, whole frames (0: the input itself), before this frame is written.
    float padded(int c, float x, std::size_t frames) const noexcept;
    // [audio thread] n frames of both channels in place; Padded while held to a delay the plain mode lacks.
    // Answers the left channel's last offset in ms, for the meter.
    template <bool Padded>
    float run(float* const* io, std::size_t n, const ClockBlock& clk) noexcept;

    std::array<std::vector<float>, 2> lines_;
    std::array<std::vector<float>, 2> dry_lines_;  // the plain input, for the through-zero dry
    Smoother tz_, delay_, depth_, feedback_, spread_, mix_;
    std::size_t write_ = 0;
    std::array<float, 2> fb_state_{};
    Clock clock_;
    float sample_rate_ = 48000.0f;
    float free_hz_ = 0.25f;
    float sync_ = 0.0f;
    bool through_zero_ = false;    // as set
    std::size_t held_ = kNotHeld;  // the delay the output keeps
    std::size_t pad_plain_ = 0;    // while held, frames the input is delayed by ahead of the plain mode
    std::size_t pad_zero_ = 0;     // and ahead of through-zero
};

}  // namespace dsp::modfx
