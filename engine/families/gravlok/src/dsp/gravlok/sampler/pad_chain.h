// One pad's settings in the form the audio thread uses (PadRt) and the pad's own sound chain (PadChain): a
// four-band EQ whose settings glide, the compressor, the transient shaper and 2x oversampled saturation with a
// DC blocker after the asymmetric curves. Depends on the embedded effect units, the biquad and the oversampler.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>

#include "dsp/biquad.h"
#include "dsp/smoother.h"
#include "dsp/builtin/compressor.h"
#include "dsp/color/oversampler.h"
#include "dsp/gravlok/state/tables.h"
#include "dsp/more/transient.h"
#include "dsp/processor.h"

namespace dsp::gravlok::sampler {

// EQ settings that glide in time: one step on every tick of kTick frames of the stream (ticks fall on the
// stream's own frame numbers, so the output does not depend on how the host cuts its blocks), each step covering
// the share of the way that makes 1 - 1/e of it in kSeconds. A value lands on its target once it is within a
// thousandth of the target's size (at least of 1). A settled glide counts no ticks: a new target glides from the
// frame it is first aimed at.
template <std::size_t N>
struct EqGlide {
    using Values = std::array<float, N>;
    static constexpr std::uint64_t kTick = 32;
    static constexpr float kSeconds = 0.02f;

    Values now{};
    Values target{};
    std::uint64_t tick = 0;  // the tick the values were last stepped at

    // [audio thread] The values are `from` at `frame`, gliding to `to`.
    void start(const Values& from, const Values& to, std::uint64_t frame) noexcept {
        now = from;
        target = to;
        tick = frame / kTick;
    }
    // [audio thread] The target from `frame` on.
    void aim(const Values& to, std::uint64_t frame) noexcept {
        if (now == target) tick = frame / kTick;
        target = to;
    }
    // [audio thread] Steps once for each tick from the last one up to the one holding `frame` (fewer once every
    // value has landed); whether any value moved.
    bool advance(std::uint64_t frame, float rate) noexcept {
        const std::uint64_t to = frame / kTick;
        if (to <= tick) return false;
        const float share = Smoother::per_step(kSeconds, rate / float(kTick));
        bool moved = false;
        for (; tick < to; ++tick) {
            if (now == target) {
                tick = to;
                break;
            }
            for (std::size_t i = 0; i < N; ++i) {
                const float d = target[i] - now[i];
                now[i] = std::abs(d) > 0.001f * std::max(std::abs(target[i]), 1.0f) ? now[i] + share * d : target[i];
            }
            moved = true;
        }
        return moved;
    }
    // [audio thread] Frames from `frame` up to the next tick, at most `left`.
    static std::size_t span(std::uint64_t frame, std::size_t left) noexcept {
        return std::min<std::size_t>(left, std::size_t(kTick - frame % kTick));
    }
};

struct PadRt {
    double pitch = 1;
    double start_s = 0;
    std::array<float, 10> eq{};  // low hz, low dB, mid1 hz, dB, q, mid2 hz, dB, q, high hz, dB
    std::array<float, 2> trans{};
    float gain = 1;
    float pan_l = 1, pan_r = 1;
    float attack_s = 0, hold_s = 0, decay_s = 0, release_s = 0;
    float lowpass_hz = 20000, highpass_hz = 20;
    float damping = 1.414f;
    float drive = 0;
    float vel_sens = 0.75f;
    std::int32_t choke = -1;
    float room = 1;
    std::array<float, 5> comp{};  // threshold dB, ratio, attack ms, release ms, make-up dB
    std::uint8_t sat_type = 0;
    std::uint8_t hit = 0;
    bool gated = false, reverse = false, mute = false, solo = false;
    bool eq_on = false;
    bool comp_on = false;

    // [any thread] From a pad's 39 effective values in table order.
    static PadRt from(const state::PadValues& v) noexcept;
};

class PadChain {
public:
    // [main thread] Pass-through EQ, units in their defaults, nothing configured yet.
    PadChain();

    // [main thread] The units' rate.
    void prepare(float rate);
    // [audio thread] Clears the units and restarts the EQ and the saturation clean.
    void reset() noexcept;

    // [main thread] Hands the pad's compressor and transient values to the units when they changed (the
    // compressor only while it is on, the shaper only while a value is not 0). Allocates nothing after the
    // first call.
    void configure(const PadRt& rt);

    // [audio thread] The pad bus through EQ, compressor, transient shaper and saturation, in place; in raw mode
    // only the EQ runs (gliding back to flat). `frame` is the stream's frame number of the first frame. The first
    // run after construction, prepare or reset starts the EQ at its settings; later an EQ turned on glides in
    // from flat and changed settings glide. Answers the compressor's gain reduction in dB.
    float run(const PadRt& rt, float rate, bool raw, std::span<float> left, std::span<float> right,
              std::uint64_t frame, const ProcessCtx& ctx) noexcept;

    bool eq_live() const noexcept { return eq_live_; }
    const std::array<float, 10>& eq_now() const noexcept { return eq_.now; }

private:
    void design(float rate) noexcept;

    builtin::Compressor comp_;
    more::Transient transient_;
    std::array<Biquad, 4> eq_l_{}, eq_r_{};
    EqGlide<10> eq_;
    std::array<float, 2> trans_last_;
    std::array<float, 5> comp_last_;
    color::Oversampler os_l_, os_r_;
    std::array<float, 4> dc_{};  // left input, left output, right input, right output
    ParamMap comp_params_;
    ParamMap trans_params_;
    bool eq_live_ = false;
    bool fresh_ = true;  // nothing played since construction, prepare or reset: the EQ starts at its settings
    bool drive_ready_ = false;
};

}  // namespace dsp::gravlok::sampler
