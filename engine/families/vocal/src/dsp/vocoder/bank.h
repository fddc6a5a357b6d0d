// The vocoder's band bank: 8 to 32 log-spaced bands, each three band-pass sections for the voice and three for
// the carrier; the voice bands' envelopes open the carrier bands, levelled band by band ("clarity"), spread
// left and right, through a phase-dispersing all-pass chain, behind the voice gate. A change of band count
// fades the wet signal out, rebuilds and fades back in. Fixed arrays; nothing allocates. Depends on dsp/biquad.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp/biquad.h"

namespace dsp::vocoder {

// The bank's parameter copies, clamped by the owner.
struct BankSettings {
    std::uint32_t bands = 20;
    float low_hz = 90.0f;
    float high_hz = 9000.0f;
    float formant = 0.0f;  // target, semitones
    float sharpness = 0.5f;
    float clarity = 0.6f;
    float attack_ms = 3.0f;
    float release_ms = 60.0f;
    float gate_db = -60.0f;
    float tilt_db = 0.0f;
    float width = 0.35f;
    float mix = 1.0f;
    float gain = 1.0f;  // linear
    bool freeze = false;
};

class Bank {
public:
    static constexpr std::size_t kMaxBands = 32;

    // [any thread] How long the slowest carrier band these settings build rings: the time constant, in
    // seconds, of one of its sections (the lowest band, moved by the formant, at the bank's Q), at rates whose
    // Nyquist frequency is above the band range.
    static double ring_seconds(const BankSettings& s) noexcept;
    // The voice gate: its power follower's and its closing time constants, in seconds.
    static constexpr float kPowerFollow = 0.010f;
    static constexpr float kGateClose = 0.080f;

    // [main thread] Filters for the rate; the formant jumps to its target; builds and resets.
    void prepare(float sample_rate) noexcept;
    // [audio thread] Clears every running state; fade 1, no rebuild pending, smoothed mix and gain at target.
    void reset() noexcept;
    // [audio thread] Stores the settings; rebuilds at once unless the band count changes (then the next control
    // tick fades and rebuilds). Until a sample has played since the last reset the mix and output gain take
    // their new values at once instead of gliding.
    void set(const BankSettings& s) noexcept;
    // [audio thread] Layout, coefficients, tilt, spread, make-up and envelope times from the settings; keeps
    // every filter state.
    void build() noexcept;
    // [audio thread] Every 16 samples: band count change, edges, formant slew, clarity gains.
    void control_tick() noexcept;

    // [audio thread] The voice analysis of one sample (consonants, voice power, gate).
    void analyse(float x) noexcept;
    // [audio thread] One sample of the bands and the output stage: x the voice, e the carrier; the inputs are
    // the dry channels, replaced by the outputs.
    void process(float x, float e, float& left, float& right) noexcept;
    // [audio thread] Zeroes tiny states of the consonant and all-pass sections. Run at control ticks rather
    // than at host block ends, so that the output does not depend on the host's block size.
    void flush_tiny_states() noexcept;

    // [any thread of the owner] What the processor and its meters read.
    std::uint32_t bands() const noexcept { return bands_; }
    float make_up() const noexcept { return make_up_; }
    float q() const noexcept { return q_; }
    float centre(std::size_t k) const noexcept { return centre_[k]; }
    float tilt_gain(std::size_t k) const noexcept { return tilt_[k]; }
    float left_gain(std::size_t k) const noexcept { return left_[k]; }
    float right_gain(std::size_t k) const noexcept { return right_[k]; }
    float envelope(std::size_t k) const noexcept { return env_[k]; }
    float band_peak(std::size_t k) const noexcept { return peak_[k]; }
    float carrier_level(std::size_t k) const noexcept { return level_[k]; }
    float band_gain(std::size_t k) const noexcept { return gain_[k]; }
    void clear_peaks() noexcept { peak_.fill(0.0f); }
    float gate() const noexcept { return gate_; }
    float consonant() const noexcept { return consonant_; }
    float fade() const noexcept { return fade_; }
    bool rebuild_pending() const noexcept { return pending_; }
    float current_formant() const noexcept { return formant_; }

private:
    struct Coef {
        float b0 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };
    void clear_bands() noexcept;

    BankSettings s_;
    float sr_ = 48000.0f;
    std::uint32_t bands_ = 20;
    std::uint32_t built_bands_ = 0;
    float built_low_ = 0.0f, built_high_ = 0.0f, built_sharpness_ = -1.0f;
    float built_formant_ = 3.4028235e38f;
    float formant_ = 0.0f;
    float q_ = 1.0f;
    std::array<Coef, kMaxBands> mod_{}, car_{};
    std::array<std::array<float, 6>, kMaxBands> mod_state_{}, car_state_{};
    std::array<float, kMaxBands> centre_{}, env_{}, level_{}, gain_{}, tilt_{}, peak_{};
    std::array<float, kMaxBands> left_{}, right_{};  // 1 until the first build
    float make_up_ = 1.0f;
    float attack_ = 0.1f, release_ = 0.001f;

    Biquad high_pass_, low_pass_;
    float env_high_ = 0.0f, env_low_ = 0.0f;
    float consonant_ = 0.0f;
    float power_ = 0.0f;
    float gate_ = 0.0f;
    std::array<Biquad, 5> chain_l_, chain_r_;
    float fade_ = 1.0f;
    bool pending_ = false;
    float mix_smooth_ = 1.0f, gain_smooth_ = 1.0f;
    bool fresh_ = true;  // nothing played since the last reset: new settings apply without a glide

    // One-pole coefficients at the rate: 5, 10, 40, 15 and 1.5 ms, the gate's 2 ms opening and 80 ms closing.
    float c5_ = 0.0f, c10_ = 0.0f, c40_ = 0.0f, c15_ = 0.0f, c_fade_ = 0.0f, open_ = 0.0f, close_ = 0.0f;
    float gate_threshold_ = 0.001f;
};

}  // namespace dsp::vocoder
