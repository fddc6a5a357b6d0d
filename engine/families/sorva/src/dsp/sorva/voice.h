// The mono/duo synthesizer's one voice at four times the sample rate: three oscillators (osc 2 hard-syncable
// to osc 1), sub and noise, a mixer with an overdrive loop, a drive stage, the four-pole ladder low-pass with
// its slope taps, the amp and the output drive. Depends on the oscillator, envelope and fx blocks.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/sorva/env.h"
#include "dsp/sorva/osc.h"

namespace dsp::sorva::voice {

// What the voice plays during one output sample (four voice samples); refreshed once per output sample.
struct Settings {
    std::array<osc::WaveMix, 3> mix{};
    std::array<float, 3> increment{};  // phase per voice sample: osc 1, 2, 3
    float sub_increment = 0.0f;
    bool sync = false;      // osc 2 restarts at every wrap of osc 1
    bool sub_sine = false;  // else square
    bool pink = false;      // else white
    std::array<float, 5> level{};  // mixer: osc 1, osc 2, osc 3, sub, noise
    float feedback = 0.0f;         // gain of the overdrive loop
    float drive = 1.0f;            // gain into the drive stage
    float makeup = 1.0f;
    float base_cutoff = 0.0f;     // octaves from middle C
    float env_octaves = 0.0f;     // octaves per unit of the filter envelope, velocity and accent included
    float loop_gain = 0.0f;       // 4.5 x resonance
    double compensation = 1.0;    // passband compensation
    float amp = 1.0f;             // amp scale
    float out_drive = 0.0f;       // 0 skips the output drive
    float out_pre = 1.0f;         // 1 + 7 o^2
    float out_post = 1.0f;        // its make-up, (1 + 7 o^2)^-0.6
    float out_blend = 0.0f;       // min(8 o, 1)
    int tap = 3;                  // 0 "6" .. 3 "24" dB per octave
    float rate = 192000.0f;       // voice rate
};

class Voice {
public:
    // [audio thread] The four voice samples of one output sample, oldest first; steps both envelopes four
    // times.
    void step4(const Settings& s, env::Env& fenv, env::Env& aenv, float (&out)[4]) noexcept;
    // [audio thread] Ladder stages and the feedback source to zero.
    void clear_filter() noexcept;

    const osc::Osc& oscillator(int i) const noexcept { return osc_[i]; }
    float cutoff_hz() const noexcept { return cutoff_hz_; }
    float last_four_pole() const noexcept { return last4_; }

private:
    // The ladder's coefficients at one cutoff: the one-pole gain G and its powers, and the reciprocals that
    // solve the loop.
    struct Ladder {
        double G = 0.0, G2 = 0.0, G3 = 0.0;
        double over_1g = 1.0;   // 1 / (1 + g)
        double over_den = 1.0;  // 1 / (1 + k G^4)
        double loop_over = 0.0;  // k / (1 + g) / (1 + k G^4)
        double hold = 1.0;       // 1 - G
        float fc = 0.0f;
    };
    static Ladder ladder(const Settings& s, float octaves) noexcept;

    // The last design and what it was made from (a held cutoff is designed once).
    Ladder last_{};
    float last_octaves_ = __builtin_nanf("");
    float last_loop_gain_ = 0.0f, last_rate_ = 0.0f;

    std::array<osc::Osc, 3> osc_{};
    float sub_phase_ = 0.0f;
    std::uint32_t noise_ = 0x00c0ffefu;
    float b0_ = 0.0f, b1_ = 0.0f, b2_ = 0.0f;
    std::array<double, 4> stage_{};
    float last4_ = 0.0f;
    float loop_dc_ = 0.0f;  // the DC the overdrive loop leaves out
    float cutoff_hz_ = 0.0f;
};

}  // namespace dsp::sorva::voice
