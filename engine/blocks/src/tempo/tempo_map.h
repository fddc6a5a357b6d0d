// A song's tempo (with optional linear ramps) and meter over time: beats to seconds and back, meter bounds
// and metronome ticks. Beats are quarter notes. Depends on the standard library only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tempo {

struct TempoSegment {
    double beat = 0.0;     // start, in beats
    double sec = 0.0;      // start, in seconds
    double bpm = 120.0;    // tempo at the start
    double end_bpm = 120.0;  // tempo at the end of the ramp
    double ramp = 0.0;     // ramp length in beats; not finite for a constant tempo
};

struct MeterSegment {
    double sec = 0.0;  // start in seconds, for the host's own bookkeeping; not read here
    double beat = 0.0;  // start, in beats
    std::uint32_t num = 4;  // beats per bar
    std::uint32_t den = 4;  // note value of a beat (4: quarter notes)
};

struct MeterBounds {
    double start = 0.0;           // start beat of the meter segment in force
    std::optional<double> next;  // start beat of the segment after it, if any
};

struct Tick {
    double sec = 0.0;
    std::uint32_t level = 0;  // 0 bar start, 1 beat, 2 subdivision
};

// The map a host may hand to processors. Both lists are ordered by start (tempo by beat and by second alike)
// and are expected to be non-empty; an empty tempo list reads as a constant 120 bpm from 0 and an empty meter
// list as 4/4 from beat 0. Within a ramp the tempo moves linearly with the beat: bpm + k x, k = (end_bpm -
// bpm) / ramp, and stays at end_bpm after it. All operations are [any thread] and allocate nothing.
class TempoMap {
public:
    std::vector<TempoSegment> tempo;
    std::vector<MeterSegment> meter;

    double beat_to_sec(double beat) const noexcept;
    // The inverse of beat_to_sec, also past the end of a ramp that ends inside its segment (there the tempo
    // is end_bpm).
    double sec_to_beat(double sec) const noexcept;
    MeterBounds meter_bounds(double beat) const noexcept;
    // The first tick at or after sec: subdivision ticks per meter beat (0 counts as 1). The first tick of a
    // following meter segment is always a bar start.
    Tick next_tick(std::uint32_t subdivision, double sec) const noexcept;
};

}  // namespace tempo
