// The "voice" plug-in: shifts the pitch and the formants of a monophonic voice through an embedded pitch corrector
// that it steers only through a parameter map of its own (a plain shift, a shift kept on the key, or a one-note
// robot). Around the engine: a dry path aligned with the engine's delay, an anti-aliased drive stage, a
// dry/wet mix and an output trim. Its meters are the engine's. Depends on dsp::tune::Tune.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/processor.h"
#include "dsp/tune/tune.h"

namespace dsp::vocal_rhythm::voice {

class Voice final : public Processor {
public:
    // [main thread] The engine and its 29-key map (allocated here, only overwritten later), dry rings for 48 kHz,
    // then the record's defaults.
    Voice();

    // [main thread] Prepares the engine and sizes the dry rings for max_frames plus 25 ms, then resets. The first
    // set_params after it sets drive, mix and trim without a glide.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Refills the engine map in place and hands it on; allocates nothing.
    void set_params(const ParamMap& params) override;
    // [audio thread] In place; the engine reads the context's MIDI.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] The engine, the dry rings and the drive stage cleared; glides land on their targets.
    void reset() noexcept override;
    // [audio thread] The look-ahead the engine's settings ask for.
    std::size_t latency() const noexcept override { return engine_.latency(); }
    // [main or audio thread] The engine holds the delay; the dry path follows the engine's delay.
    void hold_latency(std::size_t frames) noexcept override { engine_.hold_latency(frames); }
    // [main thread] The engine's meters and traces.
    std::shared_ptr<tap::FxTap> tap() override { return engine_.tap(); }

private:
    struct Glide {
        float value = 0.0f;
        float target = 0.0f;
        void step(float c) noexcept {
            value = std::abs(target - value) < 1e-7f ? target : value + c * (target - value);
        }
    };
    void set(std::string_view key, double value) noexcept;

    tune::Tune engine_;
    ParamMap engine_map_;
    double project_key_ = -1.0;
    double project_scale_ = 2.0;
    std::vector<float> dry_[2];
    std::uint64_t mask_ = 0;
    std::uint64_t write_ = 0;
    Glide drive_, mix_, gain_;
    float coefficient_ = 0.002f;
    float previous_[2] = {0.0f, 0.0f};
    float sample_rate_ = 48000.0f;
    bool land_ = false;  // the next set_params sets the glides' values too
};

}  // namespace dsp::vocal_rhythm::voice
