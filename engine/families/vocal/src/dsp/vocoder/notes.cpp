/*
 * Decides which notes the carrier plays. chord_tones stacks a chord on a root, nearest_in_scale
 * snaps a pitch to the key, and the two NoteSources methods turn successive pitch readings into a
 * slowly moving note or chord root. Both methods measure how long a note has held from
 * change_time, which the caller must update before calling them.
 */
#include "dsp/vocoder/notes.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstdlib>

namespace dsp::vocoder {
namespace {

// The remainder of a negative number is negative in C++, so -1 has to be lifted to 11.
int pitch_class(std::int32_t note) noexcept { return ((note % 12) + 12) % 12; }

// The k-th note above r (k >= 1) whose pitch class is in the mask.
std::int32_t step_above(std::int32_t r, int k, const NoteMask& mask) noexcept {
    // Needs at least one note in the mask, or the loop would not end; chord_tones calls it only
    // for scales of five to eight notes. In C major, r = 60 and k = 2 pass 62 and return 64.
    std::int32_t n = r;
    for (int found = 0; found < k;) {
        ++n;
        if (mask[std::size_t(pitch_class(n))]) ++found;
    }
    return n;
}

bool holds(const ChordTones& t, int pc) noexcept {
    for (std::uint32_t i = 0; i < t.count; ++i) {
        if (pitch_class(t.notes[i]) == pc) return true;
    }
    return false;
}

}  // namespace

ChordTones chord_tones(std::int32_t r, std::uint32_t kind, const NoteMask& mask) noexcept {
    int n = 0;
    for (bool b : mask) n += b ? 1 : 0;
    const bool diatonic = n >= 5 && n <= 8;
    ChordTones t;
    auto set = [&](std::initializer_list<std::int32_t> notes) {
        t.count = 0;
        for (std::int32_t v : notes) t.notes[t.count++] = v;
    };
    switch (kind) {
        case kOctave: set({r, r + 12}); break;
        case kFifth: set({r, r + 7, r + 12}); break;
        case kTriad:
            if (diatonic) {
                set({r, step_above(r, 2, mask), step_above(r, 4, mask)});
            } else {
                set({r, r + 4, r + 7});
            }
            break;
        case kSeventh:
            if (diatonic) {
                set({r, step_above(r, 2, mask), step_above(r, 4, mask), step_above(r, 6, mask)});
            } else {
                set({r, r + 4, r + 7, r + 11});
            }
            break;
        case kOpen:
            // The third moves up an octave: on 60 in C major this gives 60, 67, 76, the same as
            // the fixed voicing.
            if (diatonic) {
                set({r, step_above(r, 4, mask), step_above(r, 2, mask) + 12});
            } else {
                set({r, r + 7, r + 16});
            }
            break;
        default: set({r}); break;
    }
    return t;
}

std::int32_t nearest_in_scale(const NoteMask& mask, float x) noexcept {
    const auto a = std::int32_t(std::round(x));
    bool found = false;
    std::int32_t best = a;
    float distance = 0.0f;
    for (std::int32_t c = a - 6; c <= a + 6; ++c) {
        if (!mask[std::size_t(pitch_class(c))]) continue;
        const float d = std::abs(float(c) - x);
        // The scan runs upwards and a later note must be clearly nearer, so 61.0 in C major gives
        // 60 rather than 62.
        if (!found || d < distance - 0.0001f) {
            found = true;
            best = c;
            distance = d;
        }
    }
    return best;
}

void NoteSources::follow(float detected, std::int32_t q, std::uint64_t clock, float sample_rate,
                         float snap) noexcept {
    if (!has_note) {
        followed = q;
        has_note = true;
        switch_time = clock;
    } else {
        const std::int32_t c = followed;
        const double held_ms = double(clock - change_time) * 1000.0 / double(sample_rate);
        const double needed = std::abs(q - c) > 8 ? 120.0 : 45.0;
        // The margin of 0.2 stops flutter between two notes: going from 60 to 62 the pitch must
        // pass 61.1, not just 61.0.
        if (q != c && held_ms >= needed && std::abs(detected - float(q)) + 0.2f < std::abs(detected - float(c))) {
            followed = q;
            switch_time = clock;
        }
    }
    // With snap 0 the followed note plus offset equals the sung pitch; with snap 1 the offset is
    // 0.
    offset = (detected - float(followed)) * (1.0f - snap);
}

void NoteSources::harmony(std::int32_t q, std::uint64_t clock, float sample_rate, std::uint32_t key,
                          const NoteMask& mask, std::int32_t root) noexcept {
    offset = 0.0f;
    const int pc = pitch_class(q);
    const double ms = 1000.0 / double(sample_rate);
    const ChordTones current = chord_tones(followed, kTriad, mask);
    if (has_note && (holds(current, pc) || double(clock - change_time) * ms < 140.0 ||
                     double(clock - switch_time) * ms < 450.0)) {
        return;
    }
    int candidates[12];
    int count = 0;
    for (std::uint32_t i = 0; i < 12; ++i) {
        const int p = int((key + i) % 12);
        if (mask[std::size_t(p)]) candidates[count++] = p;
    }
    // The sung note itself becomes the root when the scale has too few or too many notes, or no
    // triad holds it.
    int chosen = pc;
    if (count >= 5 && count <= 8) {
        static constexpr double kWeights[8] = {1.0, 0.5, 0.55, 0.8, 0.8, 0.7, 0.5, 0.4};
        double best = 0.0;
        bool any = false;
        for (int j = 0; j < count; ++j) {
            const ChordTones t = chord_tones(candidates[j], kTriad, mask);
            if (!holds(t, pc)) continue;
            // A triad spanning six semitones is diminished and scores low whatever its degree.
            // Singing D over a C major chord in C: G scores 0.8 plus 0.05 for the shared G, D
            // minor 0.5 and B diminished 0.1, so G wins.
            double score = t.notes[2] - t.notes[0] == 6 ? 0.1 : kWeights[std::min(j, 7)];
            if (has_note) {
                for (std::uint32_t k = 0; k < t.count; ++k) {
                    if (holds(current, pitch_class(t.notes[k]))) score += 0.05;
                }
            }
            if (!any || score > best) {
                any = true;
                best = score;
                chosen = candidates[j];
            }
        }
    }
    // Places the root within root - 5 to root + 6: for root 48 a chosen G is first 55, then 43.
    std::int32_t r = root + pitch_class(chosen - root);
    if (r > root + 6) r -= 12;
    followed = r;
    has_note = true;
    switch_time = clock;
}

}  // namespace dsp::vocoder
