#include "dsp/modfx/clock.h"

#include <algorithm>
#include <cmath>

#include "tempo/tempo_map.h"

namespace dsp::modfx {

ClockBlock Clock::block(const ProcessCtx& ctx, std::size_t n, float sample_rate, float free_hz,
                        float sync_beats) noexcept {
    const double r = sample_rate;
    ClockBlock out;
    if (sync_beats > 0.0f) {
        const double bpm = ctx.tempo >= 20.0 ? ctx.tempo : 20.0;  // a NaN tempo counts 20 too
        const double beats_per_sample = bpm / 60.0 / r;
        double start;
        if (ctx.playing) {
            const double at = double(ctx.position);
            start = ctx.tempo_map ? ctx.tempo_map->sec_to_beat(at / r) : beats_per_sample * at;
        } else {
            start = running_beat_;
        }
        running_beat_ = start + beats_per_sample * double(n);
        free_increment_ = 0.0;
        out.phase = frac(start / sync_beats);
        out.increment = beats_per_sample / sync_beats;
    } else {
        const double inc = double(free_hz) / r;
        if (inc != free_increment_) {
            anchor_phase_ = phase_;
            free_increment_ = inc;
            since_anchor_ = 0;
        }
        out.phase = frac(anchor_phase_ + inc * double(since_anchor_));
        out.increment = inc;
        since_anchor_ += n;
    }
    out.rate_hz = float(r * out.increment);
    phase_ = frac(out.phase + double(n) * out.increment);
    return out;
}

}  // namespace dsp::modfx
