/*
 * Runs each sample through both filters in turn; their state is local to the call, so a signal
 * passed in pieces restarts from silence each time.
 */
#include "toskel/excite/pickup.h"

#include "dsp/biquad.h"
#include "toskel/excite/phrase.h"

namespace toskel::excite {

void pickup(std::span<float> x, bool bass, float rate) noexcept {
    const Voice& v = voice(bass);
    dsp::Biquad low, high;
    low.set(dsp::FilterKind::low_pass, rate, v.pickup_hz, v.pickup_q, 0.0f);
    high.set(dsp::FilterKind::high_pass, rate, 25.0f, 0.707f, 0.0f);
    for (float& s : x) s = high.process(low.process(s));
}

}  // namespace toskel::excite
