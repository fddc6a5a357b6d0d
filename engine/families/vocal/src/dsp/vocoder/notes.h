// Where the vocoder's carrier notes come from: chords stacked from the key's own notes, the nearest note of
// the key, and the follow and harmony decisions that turn the sung pitch into a followed note or a chord root
// that moves only when the melody leaves it. Depends on the vocal tools' scales.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/tune/scale.h"

namespace dsp::vocoder {

using tune::NoteMask;

// Chord kinds of the `chord` parameter.
enum ChordKind : std::uint32_t { kUnison = 0, kOctave = 1, kFifth = 2, kTriad = 3, kSeventh = 4, kOpen = 5 };

struct ChordTones {
    std::array<std::int32_t, 4> notes{};  // slots past count are 0
    std::uint32_t count = 1;
};

// [any thread] The notes of a chord on root: in a scale of five to eight notes triads, sevenths and open
// voicings are built from its own steps; otherwise from fixed major intervals.
ChordTones chord_tones(std::int32_t root, std::uint32_t kind, const NoteMask& mask) noexcept;

// [any thread] The note of the mask nearest to x within six semitones (a tie goes to the lower note); x rounded
// when the mask is empty.
std::int32_t nearest_in_scale(const NoteMask& mask, float x) noexcept;

// The follow and harmony sources' state: the followed note (follow) and the chord root (harmony) share one field.
struct NoteSources {
    std::int32_t followed = 48;  // followed note or chord root
    float offset = 0.0f;         // semitones added to every chord tone in follow
    std::int32_t last_snapped = 48;
    std::uint64_t change_time = 0;  // clock when the last snapped note last changed
    std::uint64_t switch_time = 0;  // clock of the last switch of the followed note or chord root
    bool has_note = false;

    // [audio thread] After a voiced analysis whose snapped note is q: switch to q once it has held 45 ms (120 ms
    // for a leap over 8 semitones) and is clearly nearer the sung pitch; the offset carries the singer's own
    // intonation by (1 - snap).
    void follow(float detected, std::int32_t q, std::uint64_t clock, float sample_rate, float snap) noexcept;
    // [audio thread] After a voiced analysis: keep the chord while the sung note belongs to it, is younger than
    // 140 ms or the last switch is younger than 450 ms; else choose the best-scoring triad of the key holding it.
    void harmony(std::int32_t q, std::uint64_t clock, float sample_rate, std::uint32_t key, const NoteMask& mask,
                 std::int32_t root) noexcept;
};

}  // namespace dsp::vocoder
