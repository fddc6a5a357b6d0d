// A filter corner that glides to each new frequency in octaves instead of jumping. A section whose design
// jumps every few frames between corners far apart can gain energy without bound, though each design alone is
// stable: its state words were left by the other design. Gliding keeps every step small, so such a filter stays
// near what its static designs put out however fast its parameter moves. Corners given before the first frame
// after prepare land at once (settings made before playing are not a movement), and a glide lands on the exact
// corner asked for, so a filter left alone is designed exactly as without the glide.
// Depends on dsp::Smoother.
#pragma once

#include <algorithm>
#include <cmath>

#include "dsp/biquad.h"
#include "dsp/smoother.h"

namespace dsp {

struct CornerGlide {
    // How long a glide takes to cover 1 - 1/e of its way.
    static constexpr float kSeconds = 0.005f;

    Smoother octaves;        // log2 of the corner in Hz
    float target_hz = 0.0f;  // the corner asked for
    bool heard = false;      // frames were played since prepare

    // [main thread] Steps at this rate from now on; corners land at once until `playing`.
    void prepare(float sample_rate) noexcept {
        octaves.coefficient = Smoother::per_step(kSeconds, sample_rate);
        octaves.restart();
        heard = false;
    }
    // [any thread] The corner to glide to (taken at once before the first frame is played).
    void set_target(float hz) noexcept {
        if (!heard) octaves.restart();
        target_hz = hz;
        octaves.set_target(std::log2(std::max(hz, 1e-3f)));
    }
    // [audio thread] Frames are being played: from now on a new corner glides.
    void playing() noexcept { heard = true; }
    // [audio thread] Whether the corner still moves: the sections then need a new design each frame.
    bool gliding() const noexcept { return octaves.value != octaves.target; }
    // [audio thread] One frame of the glide; the corner to design at now (exactly the target once landed).
    float step() noexcept {
        octaves.step_landing();
        return gliding() ? std::exp2(octaves.value) : target_hz;
    }
    // [any thread] The corner the sections are designed at now.
    float now() const noexcept { return gliding() ? std::exp2(octaves.value) : target_hz; }
};

// [any thread] The coefficients of `design` in `section`, whose state words stay.
inline void take_coefficients(Biquad& section, const Biquad& design) noexcept {
    section.b0 = design.b0;
    section.b1 = design.b1;
    section.b2 = design.b2;
    section.a1 = design.a1;
    section.a2 = design.a2;
}

}  // namespace dsp
