// The LFO phase source of the phaser, the flanger and the tremolo: free at a rate in hertz, or locked to the
// song through the transport. The phase is computed from a position (song beat or an exact sample count since
// the last rate change), never accumulated per sample, so no rounding builds up. Depends on the processor
// interface's context and the tempo map.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/processor.h"
#include "dsp/smoother.h"

namespace dsp::modfx {

// x minus its integer part, moved into [0, 1). Inline, so a loop over a block's phases vectorises.
inline double frac(double x) noexcept {
    // The 1 is added unconditionally (0 or 1), so no floating-point operation hides behind a branch.
    const double t = x - __builtin_trunc(x);
    const double f = t + (t < 0.0 ? 1.0 : 0.0);
    return f < 1.0 ? f : 0.0;  // -tiny + 1 rounds to 1
}

struct ClockBlock {
    double phase = 0.0;      // at the block's first frame, in [0, 1)
    double increment = 0.0;  // per sample
    float rate_hz = 0.0f;    // sample rate x increment
};

class Clock {
public:
    // [audio thread] Once per block: the start phase and increment of n frames; advances to the block's end.
    // sync_beats above 0 locks a cycle to that many beats of the song (at least 20 bpm); otherwise the clock
    // runs free at free_hz and a rate change continues from the present phase.
    ClockBlock block(const ProcessCtx& ctx, std::size_t n, float sample_rate, float free_hz,
                     float sync_beats) noexcept;
    // [audio thread] Back to phase 0 and beat 0.
    void clear() noexcept { *this = Clock{}; }

    double phase() const noexcept { return phase_; }

private:
    double phase_ = 0.0;
    double running_beat_ = 0.0;  // the song beat reached by the last synced block
    double anchor_phase_ = 0.0;  // free mode: where the present rate took over
    std::uint64_t since_anchor_ = 0;
    double free_increment_ = 0.0;  // 0 after any synced block
};

}  // namespace dsp::modfx
