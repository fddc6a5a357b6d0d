// Helpers shared by the time and modulation effects' tests: test signals and block-wise rendering with a
// running song position, as the plug-in runtime drives a processor.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/processor.h"
#include "support/signal.h"

namespace time_fx {

using korvane_test::noise;
using korvane_test::peak;
using korvane_test::rms;

inline std::vector<float> sine(std::size_t n, float freq, float amp, float rate = 48000.0f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = amp * float(std::sin(2.0 * M_PI * freq * double(i) / rate));
    return v;
}

inline std::vector<float> impulse(std::size_t n, std::size_t at = 0) {
    std::vector<float> v(n, 0.0f);
    if (at < n) v[at] = 1.0f;
    return v;
}

struct Transport {
    double tempo = 120.0;
    bool playing = true;
    float rate = 48000.0f;
};

// Processes left and right in place in blocks whose sizes cycle through `blocks` (a size of 0 counts 1); the
// song position advances by each block while playing.
inline void render(dsp::Processor& p, std::vector<float>& left, std::vector<float>& right,
                   std::span<const std::size_t> blocks, const Transport& t = {}) {
    dsp::ProcessCtx ctx;
    ctx.tempo = t.tempo;
    ctx.playing = t.playing;
    ctx.sample_rate = t.rate;
    std::size_t at = 0, k = 0;
    while (at < left.size()) {
        const std::size_t n = std::min(std::max<std::size_t>(blocks[k++ % blocks.size()], 1), left.size() - at);
        ctx.position = at;
        p.process(std::span(left).subspan(at, n), std::span(right).subspan(at, n), ctx);
        at += n;
    }
}

inline void render(dsp::Processor& p, std::vector<float>& left, std::vector<float>& right, std::size_t block = 256,
                   const Transport& t = {}) {
    const std::size_t b[] = {block};
    render(p, left, right, b, t);
}

}  // namespace time_fx

namespace time_fx {

// RT60 from an impulse response's energy decay (backward-integrated), extrapolated from its fall between
// from_db and to_db; NaN when it never falls that far.
inline double rt60_of(std::span<const float> ir, float rate, double from_db = -5.0, double to_db = -35.0) {
    std::vector<double> edc(ir.size() + 1, 0.0);
    for (std::size_t i = ir.size(); i-- > 0;) edc[i] = edc[i + 1] + double(ir[i]) * ir[i];
    if (edc[0] <= 0.0) return NAN;
    double t5 = NAN, t35 = NAN;
    for (std::size_t i = 0; i < ir.size(); ++i) {
        const double db = 10.0 * std::log10(edc[i] / edc[0]);
        if (std::isnan(t5) && db <= from_db) t5 = double(i);
        if (db <= to_db) {
            t35 = double(i);
            break;
        }
    }
    return (t35 - t5) / (from_db - to_db) * 60.0 / rate;
}

}  // namespace time_fx

namespace time_fx {

// The response through an octave-wide band-pass around `center` Hz, where decay times are usually read.
inline std::vector<float> octave_band(std::span<const float> ir, float center, float rate) {
    dsp::Biquad a, b;
    a.set(dsp::FilterKind::band_pass, rate, center, 1.41f, 0.0f);
    b.set(dsp::FilterKind::band_pass, rate, center, 1.41f, 0.0f);
    std::vector<float> out(ir.size());
    for (std::size_t i = 0; i < ir.size(); ++i) out[i] = b.process(a.process(ir[i]));
    return out;
}

}  // namespace time_fx
