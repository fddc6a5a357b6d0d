// Control contracts of the chord generator, a note effect: each row plays it a key and measures the notes it sends
// (their velocities, keys, times and lengths), not sound. The key is C3 (48), the first white key of the default
// map, which plays the set's first chord (the default set is in A dorian), held for 0.4 s of a 0.6 s render.
//
// Controls with no row, and why:
// - `scale`, `top`: choices among the set's notes, with no order to measure. `arp_pattern` chooses a rhythm: each
//   one has a row reading it over a whole bar against its table (whole_rows()).
// - `lead`: which inversion follows the last chord; one chord has no last.
#include "contract.h"
#include "support/measure.h"

namespace controls::note_rows {
namespace {

namespace m = korvane_test::measure;

// A measurement of the notes the plug-in sent (no audio: no side to read apart).
Measure of_notes(std::string what, double (*read)(std::span<const m::Note>)) {
    return {std::move(what),
            [read](const Take& t) {
                const std::vector<m::Note> n = m::notes_of(*t.events);
                return read(n);
            },
            true};
}

Measure count() {
    return of_notes("notes", [](std::span<const m::Note> n) { return double(n.size()); });
}
Measure velocity() { return of_notes("mean velocity", m::mean_velocity); }
Measure mean_key() { return of_notes("mean key", m::mean_key); }
Measure span() { return of_notes("key span", m::key_span); }
Measure lowest() { return of_notes("lowest key", m::lowest_key); }
Measure top_lift() { return of_notes("top velocity lift", m::top_velocity_lift); }
Measure strum_rise() { return of_notes("strum rise", m::strum_rise); }
Measure velocity_span() { return of_notes("velocity span", m::velocity_span); }
Measure held() { return of_notes("notes held at the end", m::notes_held); }
Measure spread() {
    return {"onset spread s", [](const Take& t) { return m::onset_spread_s(m::notes_of(*t.events), kRate); }, true};
}
Measure length() {
    return {"mean note length s", [](const Take& t) { return m::mean_length_s(m::notes_of(*t.events), kRate); },
            true};
}

Row chords(const std::string& key, double from, double to, Measure measure, Order order, double margin,
           Params also = {}, int played = 48, double until = 0.4) {
    Row r = turn("marlune", key, from, to, in::silence(0.6), std::move(measure), order, margin);
    r.with(std::move(also));
    r.playing(notes::note(played, 0.5, 0.0, until));
    return r;
}

// The 20 rhythm patterns as the manual gives them: each event's start in beats within the 4-beat bar.
struct Rhythm {
    const char* name;
    std::vector<double> starts;
};
const Rhythm kRhythms[] = {
    {"whole", {0}},
    {"half", {0, 2}},
    {"quarters", {0, 1, 2, 3}},
    {"eighths", {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5}},
    {"pulse", {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5}},
    {"offbeat", {0.5, 1.5, 2.5, 3.5}},
    {"stab", {0, 0.75, 1.5, 2.5, 3.25}},
    {"garage", {0, 0.75, 1.75, 2.5, 3.25}},
    {"gospel", {0, 1.5, 2}},
    {"lazy", {0.06}},
    {"comp", {0, 1.5, 3}},
    {"afro", {0, 1.5, 3}},
    {"piano", {0, 0.75, 1.5, 2.5, 3.25}},
    {"funk", {0, 0.75, 1.5, 2, 2.75, 3.5}},
    {"twofour", {1, 3}},
    {"bossa", {0, 1.5, 3}},
    {"anthem", {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5}},
    {"neo", {0, 0.75, 1.5, 2, 2.75, 3.5}},
    {"push", {0.5, 1.5, 2.25, 2.5, 3.5}},
    {"church", {0, 0.667, 1, 1.667, 2, 2.667, 3, 3.667}},
};

// A measurement of when the notes are struck against a rhythm's times, in seconds.
Measure onsets(std::vector<double> expected, double tolerance) {
    return {"fit to the rhythm",
            [=](const Take& t) { return m::onset_fit(m::notes_of(*t.events), kRate, expected, tolerance); }, true};
}

// The whole of a pattern or a strum: every rhythm pattern over a whole bar (4 beats, 2 s at 120 bpm; the steps of
// 1/16 beat put each event within 16 ms of its place), struck where its table says, both halves (against the chord
// repeated on every step); a strum, each of the chord's voices 40 ms after the one before.
std::vector<Row> whole_rows() {
    std::vector<Row> rows;
    for (std::size_t p = 0; p < std::size(kRhythms); ++p) {
        std::vector<double> at;
        for (double beat : kRhythms[p].starts) at.push_back(beat * 0.5);
        Row r = turn("marlune", "arp", 5.0, 6.0, in::silence(2.1), onsets(at, 0.02), up, 0.9);
        r.with({{"arp_pattern", double(p)}, {"arp_rate", 0.0625}});
        r.playing(notes::note(48, 0.5, 0.0, 2.0));
        rows.push_back(r.named(std::string("marlune_arp_pattern_") + kRhythms[p].name + "_whole_bar"));
    }
    // However many notes the chord has, each is struck 40 ms after the one before.
    const Measure spaced{"fit to strikes 40 ms apart",
                         [](const Take& t) {
                             const std::vector<m::Note> n = m::notes_of(*t.events);
                             std::vector<double> at;
                             for (std::size_t i = 0; i < n.size(); ++i) at.push_back(0.04 * double(i));
                             return m::onset_fit(n, kRate, at, 0.003);
                         },
                         true};
    Row strum = turn("marlune", "strum_ms", 0.0, 40.0, in::silence(0.6), spaced, up, 0.6);
    strum.with({{"voices", 5.0}, {"bass", 0.0}, {"strum_dir", 0.0}});
    strum.playing(notes::note(48, 0.5, 0.0, 0.4));
    rows.push_back(strum.named("marlune_strum_ms_every_voice"));
    return rows;
}

std::vector<Row> marlune_rows() {
    const Params arp{{"arp", 1.0}, {"arp_rate", 0.0625}};
    return {
        chords("velocity", 20.0, 120.0, velocity(), up, 50.0),
        chords("accent", 0.0, 1.0, top_lift(), up, 5.0),
        chords("strum_ms", 0.0, 50.0, spread(), up, 0.1),
        // The chord strummed without a bass (a bass note keeps to the beat, first).
        chords("strum_dir", 0.0, 1.0, strum_rise(), down, 6.0, {{"strum_ms", 30.0}, {"bass", 0.0}}),
        chords("humanize_ms", 0.0, 30.0, spread(), up, 0.003),
        chords("humanize_vel", 0.0, 1.0, velocity_span(), up, 5.0),
        chords("register", 48.0, 72.0, mean_key(), up, 12.0),
        // The bass an octave under the chord's root, which moves with the key.
        chords("key", 0.0, 2.0, lowest(), up, 1.0, {{"bass", 1.0}}),
        chords("range_lo", 40.0, 64.0, lowest(), up, 3.0, {{"bass", 0.0}}),
        chords("range_hi", 60.0, 96.0, mean_key(), up, 2.0, {{"bass", 0.0}}),
        chords("bass", 0.0, 2.0, lowest(), down, 12.0),
        chords("voices", 3.0, 6.0, count(), up, 0.5),
        chords("voicing", 1.0, 3.0, span(), up, 5.0, {{"bass", 0.0}}),
        chords("complexity", 0.0, 4.0, count(), up, 0.5),
        // Moved up an octave, the map leaves the key outside it (passed through alone).
        chords("base_note", 48.0, 60.0, count(), down, 2.0),
        // The pads layout puts a chord on key 36.
        chords("layout", 0.0, 1.0, count(), up, 2.0, {}, 36),
        // A key below the map: ignored, or passed through.
        chords("outside", 0.0, 1.0, count(), up, 0.5, {}, 40),
        chords("mode", 0.0, 1.0, count(), down, 2.0),
        // Let go at 0.2 s: latched, the chord sounds on.
        chords("latch", 0.0, 1.0, held(), up, 2.0, {}, 48, 0.2),
        chords("arp", 0.0, 1.0, count(), up, 4.0, {{"arp_rate", 0.0625}}),
        chords("arp_rate", 0.0625, 0.5, count(), down, 4.0, {{"arp", 1.0}}),
        chords("arp_octaves", 1.0, 4.0, span(), up, 12.0, arp),
        chords("arp_gate", 0.1, 0.9, length(), up, 0.015, arp),
    };
}

const Family kMarlune("marlune", [] {
    std::vector<Row> rows = marlune_rows(), more = whole_rows();
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
});

}  // namespace
}  // namespace controls::note_rows
