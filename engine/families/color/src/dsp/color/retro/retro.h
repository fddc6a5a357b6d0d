// The "retro" plug-in: a stereo lo-fi colour box of six modules (noise, wobble, distort, digital, space,
// magnetic), a master tone, dry/wet mix and output level. The wet path runs 6 ms behind the input (the
// wobble's centre) and the dry path is delayed to match, so the box reports 6 ms of latency. Noise plays only
// while the transport runs. Depends on dsp::color::Oversampler, dsp::cookbook, dsp::Smoother and tap::Traces.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/color/oversampler.h"
#include "dsp/processor.h"
#include "dsp/smoother.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::color::retro {

class Retro final : public TracedProcessor {
public:
    // The module amounts, in the order of their smoothers.
    enum Module : std::size_t { noise = 0, wobble, distort, digital, space, magnetic, kModules };

    // [main thread] Traces: pitch deviation (last value), |noise|, dropout depth; one output scope ring.
    Retro();

    // [any thread] How long the output rings on after the input stops, at these parameters and rate: the
    // wobble's line, the room's loop, the magnetic and tone filters as designed, the output level; none while
    // noise plays (it plays whatever the input does).
    static double tail_seconds(const ParamMap& params, float sample_rate) noexcept;

    // [main thread] Allocates and zeroes the delay lines and the room, designs the fixed filters. The only
    // place that allocates.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] New targets; the first call lands at once, later ones glide.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place, over the shorter of the two slices; reads the transport's playing flag. Before
    // the first prepare it leaves the audio as it is.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Silences every line and filter; the generator, phases and drift run on.
    void reset() noexcept override;
    // [audio thread] 6 ms in samples, rounded half away from zero; 0 before prepare.
    std::size_t latency() const noexcept override { return latency_; }

    // [any thread] The tone design in force.
    bool darker() const noexcept { return darker_; }
    bool thinner() const noexcept { return thinner_; }

private:
    static constexpr std::size_t kChunk = 32;

    struct Channel {
        Oversampler os;  // the distort module, 2x
        Biquad hiss_hp, hiss_shelf, crackle_bp, rumble_lp;
        float held = 0.0f;
        Biquad bump, top_cut;
        Biquad tone_lp, tone_hp;
    };

    // [audio thread] The xorshift generator: one step per draw.
    float bipolar() noexcept;  // [-1, 1)
    float unit() noexcept;     // [0, 1)

    void set_tone(float t) noexcept;
    void set_magnetic(float m) noexcept;
    // [audio thread] One frame's noise of each channel.
    void make_noise(float level, float amount, float& nl, float& nr) noexcept;
    // [audio thread] The wobble's delay in samples for this frame.
    float wobble_delay(float amount) noexcept;

    std::vector<float> wobble_l_, wobble_r_, dry_l_, dry_r_;
    std::array<std::vector<float>, 4> room_;

    std::array<Smoother, kModules> amount_{};
    Smoother mix_, output_, bits_, hold_rate_, run_, tone_;

    std::array<Channel, 2> ch_{};
    std::array<float, 2> click_gain_{1.0f, 1.0f};
    std::size_t write_ = 0;
    std::size_t mask_ = 0;
    std::size_t latency_ = 0;
    std::array<std::size_t, 4> room_index_{};
    std::array<float, 4> damp_{};

    static constexpr std::uint32_t kSeed = 0x2545F491u;
    std::uint32_t rng_ = kSeed;
    float click_level_ = 0.0f;
    float hum_phase_ = 0.0f;
    float wow_phase_ = 0.0f;
    float flutter_phase_ = 0.0f;
    float drift_target_ = 0.0f;
    std::int64_t drift_left_ = 0;
    float drift1_ = 0.0f;
    float drift2_ = 0.0f;
    float previous_delay_ = 0.0f;
    float pitch_cents_ = 0.0f;
    float hold_phase_ = 0.0f;
    float dropout_gain_ = 1.0f;
    float dropout_target_ = 1.0f;
    std::int64_t dropout_left_ = 0;

    float rate_ = 48000.0f;
    float wobble_rate_ = 0.6f;
    float drift_coef_ = 0.0f;    // 350 ms
    float dropout_coef_ = 0.0f;  // 15 ms
    float room_damp_ = 0.0f;     // one-pole at 2600 Hz
    std::uint8_t noise_type_ = 0;
    float designed_tone_;
    float designed_magnetic_;
    bool darker_ = false;
    bool thinner_ = false;
};

}  // namespace dsp::color::retro
