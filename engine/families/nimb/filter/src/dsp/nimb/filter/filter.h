// The flagship synthesizer's stereo multimode filter: zero-delay-feedback state-variable low, high, band, notch
// and peak (12 and 24 dB/oct), a four-pole ladder with saturating feedback, a damped comb and a three-formant
// vowel filter, each with input drive and dry/wet mix. Settings ramp linearly across each block. Two per voice;
// the rack's filter and auto-wah use it too. Depends on nothing.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace dsp::nimb::filter {

enum Mode : unsigned {
    kLp12 = 0, kLp24, kHp12, kHp24, kBp, kNotch, kPeak, kLadder, kComb, kFormant  // 9 and above: formant
};

struct Settings {
    unsigned mode = kLp12;
    float cutoff = 1000;  // Hz; comb: its pitch; formant: 1000 = the natural vowel
    float resonance = 0;  // 0..1
    float drive = 0;      // 0..1
    float morph = 0;      // 0..1: comb damping, formant vowel a-e-i-o-u
    float mix = 1;        // 0 dry .. 1 wet
};

// [any thread] The state-variable sections' warped frequency tan(pi c / rate) for a cutoff (clamped into
// [16 Hz, 0.46 rate]), and the damping (or the ladder's and comb's feedback) a mode takes at a resonance (0..1):
// what process designs.
float warped(float cutoff, float rate) noexcept;
float damping(unsigned mode, float resonance) noexcept;

class Filter {
public:
    // [main thread] Sizes the comb for the rate and clears every state.
    void prepare(float sample_rate);
    // [audio thread] Clears every state; the next block takes its settings without ramps.
    void reset() noexcept;
    // [audio thread] Filters both slices in place, n frames each (at most a control block).
    void process(const Settings& s, float* left, float* right, std::size_t n) noexcept;

private:
    struct Channel {
        std::array<float, 6> svf{};  // integrator pairs: stage 1, stage 2, third formant band
        std::array<float, 4> ladder{};
        float damp = 0;  // the comb's loop low-pass
    };
    struct Ramp;

    void run_channel(const Settings& s, const Ramp& r, Channel& ch, float* comb, float* x, std::size_t n,
                     std::size_t write) noexcept;

    std::vector<float> comb_;  // left half, then right half
    std::size_t half_ = 0;
    std::size_t write_ = 0;
    std::array<Channel, 2> ch_{};
    float rate_ = 48000;
    float prev_g_ = 0, prev_k_ = 0, prev_drive_ = 0, prev_mix_ = 0, prev_cutoff_ = 0;
    bool initialised_ = false;
};

}  // namespace dsp::nimb::filter
