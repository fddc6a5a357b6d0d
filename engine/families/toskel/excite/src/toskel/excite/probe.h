// The loud test excitation every network (a NAM capture, a learned amp) plays once when it is built, and the
// verdict on what it answers. A network that answers a full-scale input with a number that is not finite, or
// with more than 24 dB over that input, can only poison what follows it or hurt a listener. Depends on
// excite/pluck.
#pragma once

#include <vector>

namespace toskel::excite {

// 24 dB over the full-scale input (+24 dBFS): no network of a real amp or pedal comes near it, while a capture
// whose weights were scaled up by a factor of ten already passes it.
inline constexpr float kLoudestOutput = 15.848932f;

enum class Verdict { fine, not_finite, too_loud };

// [any thread] One output sample judged.
inline Verdict judge(float y) noexcept {
    if (!(y - y == 0.0f)) return Verdict::not_finite;  // NaN and the infinities give NaN here
    return y > kLoudestOutput || y < -kLoudestOutput ? Verdict::too_loud : Verdict::fine;
}

// [any thread] 0.15 s at `rate`: full-scale white noise, then full-scale sines at 100 Hz and 1 kHz, then a
// full-scale 50 Hz square. The same samples for the same rate.
std::vector<float> loud_probe(float rate);

// [any thread] Plays the probe through `tick` (one sample in, one out) and answers the first bad verdict, else
// fine. Stops at the first bad sample.
template <class Tick>
Verdict play_probe(float rate, Tick&& tick) {
    for (const float x : loud_probe(rate)) {
        const Verdict v = judge(tick(x));
        if (v != Verdict::fine) return v;
    }
    return Verdict::fine;
}

}  // namespace toskel::excite
