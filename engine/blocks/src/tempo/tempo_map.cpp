#include "tempo/tempo_map.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace tempo {
namespace {

constexpr double kMeterSlack = 1e-9;  // beats; meter lookups and boundaries tolerate this much rounding
constexpr double kTickSlack = 1e-7;   // ticks; a time on a tick (up to rounding) gives that tick
constexpr double kFlatTempo = 1e-9;   // bpm; ramps smaller than this are constant tempo

const TempoSegment kDefaultTempo{0.0, 0.0, 120.0, 120.0, std::numeric_limits<double>::quiet_NaN()};
const MeterSegment kDefaultMeter{0.0, 0.0, 4, 4};

// Index of the last element whose key is at or below x; the first when x lies before all of them.
template <class T, class Key>
std::size_t last_at_or_below(const std::vector<T>& list, double x, Key key) noexcept {
    const auto it = std::upper_bound(list.begin(), list.end(), x, [&](double v, const T& e) { return v < key(e); });
    return it == list.begin() ? 0 : std::size_t(it - list.begin()) - 1;
}

bool ramps(const TempoSegment& s) noexcept {
    return std::isfinite(s.ramp) && std::fabs(s.end_bpm - s.bpm) > kFlatTempo;
}

const TempoSegment& tempo_at_beat(const std::vector<TempoSegment>& list, double beat) noexcept {
    if (list.empty()) return kDefaultTempo;
    return list[last_at_or_below(list, beat, [](const TempoSegment& s) { return s.beat; })];
}

const TempoSegment& tempo_at_sec(const std::vector<TempoSegment>& list, double sec) noexcept {
    if (list.empty()) return kDefaultTempo;
    return list[last_at_or_below(list, sec, [](const TempoSegment& s) { return s.sec; })];
}

std::size_t meter_index(const std::vector<MeterSegment>& list, double beat) noexcept {
    return last_at_or_below(list, beat + kMeterSlack, [](const MeterSegment& s) { return s.beat; });
}

}  // namespace

double TempoMap::beat_to_sec(double beat) const noexcept {
    const TempoSegment& s = tempo_at_beat(tempo, beat);
    const double x = beat - s.beat;
    if (x > 0.0 && ramps(s)) {
        const double k = (s.end_bpm - s.bpm) / s.ramp;
        return s.sec + (60.0 / k) * std::log((s.bpm + k * std::min(x, s.ramp)) / s.bpm) +
               std::max(x - s.ramp, 0.0) * 60.0 / s.end_bpm;
    }
    return s.sec + 60.0 * x / s.bpm;
}

double TempoMap::sec_to_beat(double sec) const noexcept {
    const TempoSegment& s = tempo_at_sec(tempo, sec);
    const double t = sec - s.sec;
    if (t > 0.0 && ramps(s)) {
        const double k = (s.end_bpm - s.bpm) / s.ramp;
        const double ramp_secs = (60.0 / k) * std::log(s.end_bpm / s.bpm);
        if (t <= ramp_secs) return s.beat + s.bpm * std::expm1(t * k / 60.0) / k;
        // Past the ramp's end the tempo stays at end_bpm, as in beat_to_sec.
        return s.beat + s.ramp + (t - ramp_secs) * s.end_bpm / 60.0;
    }
    return s.beat + t * s.bpm / 60.0;
}

MeterBounds TempoMap::meter_bounds(double beat) const noexcept {
    if (meter.empty()) return {kDefaultMeter.beat, std::nullopt};
    const std::size_t i = meter_index(meter, beat);
    MeterBounds bounds{meter[i].beat, std::nullopt};
    if (i + 1 < meter.size()) bounds.next = meter[i + 1].beat;
    return bounds;
}

Tick TempoMap::next_tick(std::uint32_t subdivision, double sec) const noexcept {
    const double b = sec_to_beat(sec);
    const std::size_t i = meter.empty() ? 0 : meter_index(meter, b);
    const MeterSegment& m = meter.empty() ? kDefaultMeter : meter[i];
    const double e = m.beat;
    const std::uint32_t sub = std::max(subdivision, 1u);
    // A den of 0 is no note value; it counts as whole notes rather than dividing by zero.
    const double step = 4.0 / double(std::max(m.den, 1u)) / double(sub);
    const double n = std::max(std::ceil((b - e) / step - kTickSlack), 0.0);
    const double candidate = e + n * step;

    for (std::size_t j = i + 1; j < meter.size(); ++j) {
        const double g = meter[j].beat;
        if (g > e + kMeterSlack) {
            if (candidate >= g - kMeterSlack) return {beat_to_sec(g), 0};
            break;
        }
    }

    const auto count = std::uint64_t(n);
    const std::uint64_t bar = std::uint64_t(sub) * std::max(m.num, 1u);
    const std::uint32_t level = count % bar == 0 ? 0 : count % sub == 0 ? 1 : 2;
    return {beat_to_sec(candidate), level};
}

}  // namespace tempo
