#include "toskel/excite/pluck.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/delay_read.h"

namespace toskel::excite {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// Index i taken modulo h into [0, h), for any sign of i.
std::size_t wrap(std::ptrdiff_t i, std::size_t h) noexcept {
    const std::ptrdiff_t n = std::ptrdiff_t(h);
    const std::ptrdiff_t r = i % n;
    return std::size_t(r < 0 ? r + n : r);
}

}  // namespace

std::vector<float> pluck(const Pluck& note, Noise& noise) {
    const Voice& v = voice(note.bass);
    const float period = note.rate / note.fund;
    const std::size_t whole = std::size_t(std::floor(period));
    const float c1 = 1.0f - std::exp(-kTwoPi * v.brightness_hz * (1.0f - 0.6f * note.mute) / note.rate);
    const float c2 = 1.0f - std::exp(-kTwoPi * 1.6f * note.fund / note.rate);
    const float scale = std::sqrt(period / 40.0f);

    std::vector<float> burst(2 * whole);
    float u = 0.0f, w = 0.0f;
    for (std::size_t i = 0; i < burst.size(); ++i) {
        const float n = i < whole ? noise.next() : 0.0f;
        u += c1 * (n - u);
        w += c2 * (u - w);
        burst[i] = w * scale;
    }
    // Plucking at a point along the string cancels the harmonics that have a node there. A zero distance
    // would cancel everything, so very short periods skip the comb.
    const std::size_t q = std::size_t(std::floor(kPluckComb * period));
    if (q > 0) {
        for (std::size_t i = burst.size(); i-- > q;) burst[i] -= burst[i - q];
    }
    return burst;
}

std::vector<float> string_note(const Pluck& note, const std::vector<float>& burst, std::size_t count) {
    const Voice& v = voice(note.bass);
    const float period = note.rate / note.fund;
    const std::size_t cells = std::size_t(std::ceil(period)) + 4;
    std::vector<float> cell(cells, 0.0f);

    // The loop's one-pole loss sets the damping; its group delay is taken out of the fractional delay line.
    const float loss = std::min(0.5f * note.mute + 0.18f, 0.8f);
    const float delay = period - 0.5f - 0.5f * loss / std::max(1.0f - loss, 0.2f);
    const float t60 =
        v.decay_s * (1.0f - 0.93f * note.mute) * std::clamp(std::pow(110.0f / note.fund, 0.25f), 0.5f, 1.6f);
    const float gain = std::pow(10.0f, -3.0f * period / (note.rate * t60));
    const std::ptrdiff_t pickup =
        std::ptrdiff_t(std::min(std::floor(v.pickup_comb * period), std::ceil(period) + 3.0f));

    std::vector<float> out(count);
    std::ptrdiff_t j = 0;
    float s = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        const float x = i < burst.size() ? burst[i] : 0.0f;
        const float w = dsp::read_behind<dsp::Blend::weights_ba>(cell, std::size_t(j), delay);
        s = loss * s + (1.0f - loss) * w;
        const float y = gain * s + x;
        cell[std::size_t(j)] = y;
        out[i] = y - cell[wrap(j - pickup, cells)];
        j = std::ptrdiff_t(wrap(j + 1, cells));
    }
    return out;
}

}  // namespace toskel::excite
