// The drum synthesizer: twelve synthesized pads on General MIDI notes, one voice per pad, four kit flavours,
// one saturating output stage. Depends on dsp/drums/recipes, tap::Traces and the processor interface.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/drums/pads.h"
#include "dsp/drums/recipes.h"
#include "dsp/processor.h"
#include "dsp/tap/traces.h"
#include "dsp/traced.h"

namespace dsp::drums {

// One pad's sounding hit. A new hit restarts it; the old sound's last value fades out over kFadeSamples.
struct PadVoice {
    static constexpr std::uint32_t kNoiseSeed = 0x12345678u;

    std::uint32_t counter = 0;  // samples since the hit
    float velocity_gain = 0.0f;
    float body_phase = 0.0f;
    std::array<float, 6> metal_phase{};
    float noise_z1 = 0.0f, noise_z2 = 0.0f;
    float metal_z1 = 0.0f, metal_z2 = 0.0f;
    std::uint32_t noise = kNoiseSeed;  // carries on across hits
    float body_env = 0.0f, noise_env = 0.0f, metal_env = 0.0f;
    // The body's pitch sweep, 1 at the hit, falling by the sweep coefficient a sample. Kept with the voice
    // rather than raised to the sample count at every render, so that the sound does not depend on where the
    // blocks are cut.
    float pitch_env = 1.0f;
    float last = 0.0f;  // the last output, what a retrigger fades out
    float fade_value = 0.0f;
    std::uint32_t fade_count = 0;
    float choke = 1.0f;  // below 1 it falls by 0.995 a sample until the voice ends
    bool active = false;
};

// The trapezoidal state-variable filter step of the noise and metal layers: coefficients from the corner
// frequency and the damping k = 1 / Q.
struct Svf {
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, k = 0.0f;

    static Svf design(float fc, float rate, float k) noexcept;

    struct Out {
        float band, low;
    };
    Out step(float x, float& z1, float& z2) const noexcept {
        const float w = x - z2;
        const float band = a1 * z1 + a2 * w;
        const float low = z2 + a2 * z1 + a3 * w;
        z1 = 2.0f * band - z1;
        z2 = 2.0f * low - z2;
        return {band, low};
    }
};

// What a pad's recipe, the kit-wide values and the rate make of it: derived once when any of them changes.
struct PadConstants {
    float body_coef = 0.0f, noise_coef = 0.0f, metal_coef = 0.0f, pitch_coef = 0.0f;  // per-sample decays
    Svf noise_filter, metal_filter;
    float left_gain = 1.0f, right_gain = 1.0f;
    float start_hz = 0.0f, end_hz = 0.0f;  // tuned
    std::array<float, 6> metal_inc{};      // phase increments, tuned
    float level = 0.0f;                    // recipe level times group level
};

class Drums final : public TracedProcessor {
public:
    static constexpr std::uint32_t kFadeSamples = 96;

    // [main thread] Silent pads; the default parameters of the drums record at 48 kHz.
    Drums();

    // [main thread] Stores the rate; the constants that depend on it are derived at every render.
    void prepare(std::size_t max_frames, float sample_rate) override;
    // [main or audio thread] Rebuilds the twelve recipes and the kit-wide values. Allocates nothing.
    void set_params(const ParamMap& params) override;
    // [audio thread] Plays ctx.events (note-ons on mapped notes, CC 120/123 chokes everything); the outputs
    // are replaced.
    void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept override;
    // [audio thread] Every pad silent, the noise sequence restarted.
    void reset() noexcept override;

    // [audio thread, or while no audio thread runs] Read-only views, for tests.
    const PadVoice& voice(std::size_t pad) const noexcept { return voices_[pad]; }
    const Recipe& recipe(std::size_t pad) const noexcept { return recipes_[pad]; }
    const PadConstants& constants(std::size_t pad) const noexcept { return constants_[pad]; }

private:
    void handle(MidiEvent event) noexcept;
    void render(float* left, float* right, std::size_t frames) noexcept;
    void derive() noexcept;
    std::array<Recipe, kPadCount> recipes_{};
    std::array<PadVoice, kPadCount> voices_{};
    std::array<float, kPadCount> group_levels_{};
    std::array<PadConstants, kPadCount> constants_{};
    std::uint32_t click_len_ = 0;  // samples
    std::uint32_t burst_ = 0;      // the clap's burst spacing, samples
    float sample_rate_ = 48000.0f;
    float tune_ratio_ = 1.0f;
    float decay_mult_ = 1.0f;
    float tone_ = 0.0f;
    float drive_ = 0.15f;
    float gain_ = 0.5f;
};

}  // namespace dsp::drums
