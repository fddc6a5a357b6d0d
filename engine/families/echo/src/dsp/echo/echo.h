// The "delay" plug-in: a styled stereo echo (digital, tape, analog, space echo with three heads, ping-pong),
// free or tempo-synced, with swing between repeat pairs, filters and saturation inside the feedback loop, wow
// and flutter, ducking under the dry signal and width of the repeats. Depends on dsp::Biquad, dsp::Ducker, dsp::Smoother
// and tap::Traces.
#pragma once

#include <array>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/duck.h"
#include "dsp/held_nothing.h"
#include "dsp/processor.h"
#include "dsp/smoother.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::echo {

class Echo final : public TracedProcessor {
public:
    enum Style : unsigned { digital = 0, tape = 1, analog = 2, space_echo = 3, ping_pong = 4 };

    // [main thread] Traces: input peak, wet peak.
    Echo();

    // [main thread] Allocates the four 4.5 s lines (dropping the old ones); the running delay keeps its value.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Loop filters are designed at the rate stored by prepare.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place over the shorter of the two channels; untouched before prepare. Reads the
    // context's tempo for synced times.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Silent lines and filters; the next block starts at its target time without a glide.
    void reset() noexcept override;
    // [audio thread] Reset or prepared and fed only zeros since; set_params then lands every glide at once.
    bool holds_nothing() const noexcept override { return held_.now(); }

    // [audio thread] Sets the four colour sections to a low-pass at corner Hz.
    void set_colours(float corner, float q) noexcept;

    // [audio thread] The running delay in samples.
    float delay_samples() const noexcept { return d_; }

    // [any thread] Seconds the output takes to fall below -90 dB once the input stops, at these parameters,
    // rate and tempo (in BPM, for a synced time): the repeats of the longest loop the style, heads, feel and
    // wobble make, each pass the line plus the loop filters' group delay and their gain, from the level its
    // repeats can build up to. Allocates nothing.
    static double tail_seconds(const ParamMap& params, float sample_rate, double tempo) noexcept;

private:
    // The values set_params reads, as the loop uses them.
    struct Settings {
        float time_ms, sync, feedback, mix, feel, saturation, wobble, duck, width, low_cut, high_cut;
        unsigned style, heads;
        bool ping_pong;
    };
    static Settings read(const ParamMap& params) noexcept;
    // Every glide on its target at once: the smoothers, and the delay from the next block.
    void land() noexcept;

    template <unsigned Mode>
    void run(std::span<float> left, std::span<float> right, float target, float longest) noexcept;

    // The four lines interleaved frame by frame (left A, left B, right A, right B at each index), so one
    // sample of all four chains is one 16-byte load or store.
    std::vector<float> lines_;
    std::size_t length_ = 0;  // samples per line
    Smoother feedback_, mix_, feel_, saturation_, wobble_, duck_, width_;
    std::size_t write_ = 0;
    unsigned style_ = digital;
    unsigned heads_ = 6;
    std::array<PreciseBiquad, 4> high_pass_;  // the low cut: 20 Hz lies too low against 705.6 kHz for 32 bits
    std::array<Biquad, 4> low_pass_, colour_;
    Ducker ducker_;
    float sample_rate_ = 48000.0f;
    float d_ = 0.0f;              // running delay (samples)
    float glide_ = 0.0005f;       // its one-pole coefficient
    float old_ = 0.0f;            // the delay a crossfade leaves
    float t_ = 1.0f;              // crossfade position
    float t_step_ = 0.001f;
    float time_ms_ = 350.0f;
    float sync_ = 0.0f;
    float corner_ = 0.0f;         // colour corner, 0 = off
    float wow_ = 0.0f, flutter_ = 0.0f;
    bool ping_pong_ = false;
    HeldNothing held_;
};

}  // namespace dsp::echo
