// Helpers for the rack's tests: running a unit over a whole signal in rack-sized runs with a running song
// position, and measuring levels and tones.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "dsp/nimb/fx/unit.h"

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

inline double rms(std::span<const float> x) {
    double s = 0.0;
    for (float v : x) s += double(v) * v;
    return x.empty() ? 0.0 : std::sqrt(s / double(x.size()));
}

inline double db(double v) { return 20.0 * std::log10(std::max(v, 1e-12)); }

// Amplitude of the component at freq (a single-bin DFT over a Hann window, scaled so a full-length sine of
// amplitude a reads a).
inline double tone_amp(std::span<const float> x, double freq, double rate = 48000.0) {
    double re = 0.0, im = 0.0, wsum = 0.0;
    const std::size_t n = x.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n));
        const double ph = 2.0 * M_PI * freq * double(i) / rate;
        re += w * x[i] * std::cos(ph);
        im -= w * x[i] * std::sin(ph);
        wsum += w;
    }
    return 2.0 * std::hypot(re, im) / wsum;
}

}  // namespace rack_test
