// Helpers for the rack's tests: running a unit over a whole signal in rack-sized runs with a running song
// position, and measuring levels and tones.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "dsp/nimb/fx/unit.h"
#include "support/signal.h"

namespace rack_test {

struct Stereo {
    std::vector<float> left, right;
};

inline std::vector<float> sine(std::size_t n, float freq, float amp, float rate = 48000.0f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = amp * float(std::sin(2.0 * M_PI * freq * double(i) / rate));
    return v;
}

struct Transport {
    double tempo = 120.0;
    bool playing = true;
    std::uint64_t position = 0;  // of the first frame
    float rate = 48000.0f;
    float note_hz = 220.0f;
    const std::vector<float>* key = nullptr;  // a sidechain fed to both sidechain channels
};

// Runs the unit over both channels in runs of `chunk` frames, each with its own advanced context.
inline void run(dsp::nimb::fx::Unit& unit, std::span<const float> values, Stereo& io, const Transport& t,
                std::size_t chunk = 64) {
    const std::size_t n = io.left.size();
    for (std::size_t o = 0; o < n; o += chunk) {
        const std::size_t m = std::min(chunk, n - o);
        dsp::ProcessCtx ctx;
        ctx.tempo = t.tempo;
        ctx.playing = t.playing;
        ctx.position = t.position + o;
        ctx.sample_rate = t.rate;
        if (t.key) {
            std::span<const float> k(t.key->data() + o, m);
            ctx.sidechain = dsp::Sidechain{k, k};
        }
        const dsp::nimb::fx::UnitCtx uc{ctx, t.rate, t.note_hz};
        unit.run(values, std::span(io.left).subspan(o, m), std::span(io.right).subspan(o, m), uc);
    }
}

inline Stereo mono(const std::vector<float>& x) { return {x, x}; }

using korvane_test::rms;

inline double db(double v) { return korvane_test::db_floored(v); }

// Amplitude of the component at freq through a Hann window.
inline double tone_amp(std::span<const float> x, double freq, double rate = 48000.0) {
    return korvane_test::hann_amplitude(x, freq, rate);
}

}  // namespace rack_test
