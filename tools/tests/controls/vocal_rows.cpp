// Control contracts of the vocal processors: the pitch corrector, the voice shifter, the vocoder (its own synth,
// MIDI-played or on a held chord, and the sidechain carrier), the resonance suppressor, the vocal rider and the
// halftime effect. They hear steady tones and buzzes at chosen pitches (sharp of a note, with a vibrato, gliding)
// or a sung vowel from the fixtures.
//
// Modes: the pitch corrector and the voice shifter play every row live and with look-ahead (`mode`, another
// detection path); the vocoder's rows play on each synth wave, the resonance suppressor's in each stereo mode, the
// halftime effect's in each of its modes, less the choices a row says have no meaning. Every row reads each side
// apart unless its measurement reads the pair.
//
// Controls with no row, and why:
// - tune and voice `mode` (live or look-ahead: latency, not sound; an axis every row plays across), `voice` (the
//   detector's search range),
//   `follow_project` (the project's key, which the test host does not send).
// - tune `note_c` ... `note_b`: one switch works as every other; `note_as` has the row.
// - tune `humanize`: eases the correction as a note is held on, over longer than a render here; the pitch it
//   leaves differs by hundredths of a semitone.
// - vocoder `notes`, `chord`, `wave`, `key`, `scale`, `follow_project`: choices with no order (`wave` an axis
//   the rows play across; `notes` each row picks, as the octave row plays both the held chord and MIDI). `bands` and
//   `sharpness`: how finely the voice is resolved, which no level, pitch or band measurement orders.
// - halftime `mode` (a choice; an axis), `resonance` `stereo` (its row is on a mono input; an axis),
//   halftime `smooth_ms` (a crossfade's length, heard only as a click that is not there).
#include <cmath>
#include <numbers>

#include "contract.h"
#include "host/wav.h"
#include "support/fixtures.h"
#include "support/measure.h"

namespace controls::vocal_rows {
namespace {

using by::Window;

const Axis kLookAhead{"mode", {{"live", 0}, {"look_ahead", 1}}};
const Axis kWave{"wave", {{"saw", 0}, {"square", 1}, {"pulse", 2}, {"super", 3}}};
const Axis kStereo{"stereo", {{"stereo", 0}, {"mid_side", 1}, {"mid", 2}, {"side", 3}}};
const Axis kHalftimeMode{"mode", {{"halftime", 0}, {"stutter", 1}, {"reverse", 2}, {"tape_stop", 3}}};

std::size_t frames_of(double seconds) { return std::size_t(std::llround(seconds * kRate)); }

Input mono(std::vector<float> x) {
    Input i;
    i.active = x.size();
    i.right = x;
    i.left = std::move(x);
    return i;
}

// A tone at `hz` whose pitch swings `vibrato_cents` at 5.5 Hz, or glides to `to_hz`; `harmonics` partials at 1/k
// (a buzz, whose spectrum a formant shift can move), peak about -12 dBFS.
Stimulus voiced(double hz, double seconds, int harmonics = 1, double vibrato_cents = 0.0, double to_hz = 0.0) {
    return {"voiced tone", [=] {
                std::vector<float> x(frames_of(seconds));
                double phase = 0.0;
                const double norm = harmonics > 1 ? 0.25 / std::log(double(harmonics) + 1.0) : 0.25;
                for (std::size_t i = 0; i < x.size(); ++i) {
                    const double t = double(i) / kRate;
                    double f = to_hz > 0.0 ? hz * std::pow(to_hz / hz, t / seconds) : hz;
                    f *= std::exp2(vibrato_cents / 1200.0 * std::sin(2.0 * std::numbers::pi * 5.5 * t));
                    phase += 2.0 * std::numbers::pi * f / kRate;
                    double v = 0.0;
                    for (int k = 1; k <= harmonics && k * f < 8000.0; ++k) v += std::sin(double(k) * phase) / k;
                    x[i] = float(norm * v);
                }
                return mono(std::move(x));
            }};
}

// The sung "ah" on C4 of the fixtures (its steady stretch).
Stimulus sung(double seconds) {
    return {"sung vowel", [=] {
                host::Audio a;
                std::string error;
                if (!host::read_audio((testing_support::fixtures_dir() / "voice" / "sung.wav").string(), a, error))
                    throw std::runtime_error(error);
                const std::size_t from = frames_of(0.4);
                const auto start = a.left.begin() + long(from);
                return mono(std::vector<float>(start, start + long(frames_of(seconds))));
            }};
}

// Quiet noise with a 3 kHz tone on it (a ringing resonance, loud unless `amp` says) until `tone_until`.
Stimulus ringing(double seconds, double tone_until = 1e9, double amp = 0.25) {
    return {"noise with a 3 kHz ring", [=] {
                std::vector<float> x = korvane_test::noise(frames_of(seconds), 0.03f, 9);
                for (std::size_t i = 0; i < x.size() && double(i) / kRate < tone_until; ++i)
                    x[i] += float(amp * std::sin(2.0 * std::numbers::pi * 3000.0 * double(i) / kRate));
                return mono(std::move(x));
            }};
}

// A loud 40 Hz rumble under a quiet 1 kHz voice.
Stimulus rumble(double seconds) {
    return {"rumble under a voice", [=] {
                std::vector<float> x(frames_of(seconds));
                for (std::size_t i = 0; i < x.size(); ++i) {
                    const double t = double(i) / kRate;
                    x[i] = float(0.25 * std::sin(2.0 * std::numbers::pi * 40.0 * t) +
                                 0.01 * std::sin(2.0 * std::numbers::pi * 1000.0 * t));
                }
                return mono(std::move(x));
            }};
}

host::ScriptEvent param_at(double at, const std::string& key, double value) {
    host::ScriptEvent e;
    e.kind = host::ScriptEvent::Kind::param;
    e.frame = frames_of(at);
    e.key = key;
    e.value = value;
    return e;
}

// ---- The pitch corrector and the voice shifter ---------------------------------------------------------------

// Corrected on the chromatic scale of C unless a row says otherwise, at once and without the held-note easing.
Row tune(const std::string& key, double from, double to, Stimulus s, Measure m, Order o, double margin,
         Params also = {}) {
    Row r = turn("tune", key, from, to, std::move(s), std::move(m), o, margin);
    r.across(kLookAhead);
    r.with({{"follow_project", 0.0}, {"key", 0.0}, {"scale", 2.0}, {"humanize", 0.0}, {"vib_delay_ms", 0.0}});
    r.with(std::move(also));
    return r;
}

std::vector<Row> tune_rows() {
    const Window late{0.2, 0.3}, early{0.03, 0.12};
    // 450 Hz is A4 sung 39 cents sharp; 460 Hz is A#4 23 cents flat.
    const auto sharp = voiced(450.0, 0.4), a4 = voiced(440.0, 0.4), flat_as = voiced(460.0, 0.4);
    const Window held{0.1, 0.0};
    return {
        tune("amount", 0.0, 1.0, sharp, by::pitch(late), down, 0.25),
        tune("speed_ms", 0.0, 400.0, sharp, by::pitch(early), up, 0.15),
        tune("hard_tune", 0.0, 1.0, sharp, by::pitch(early), down, 0.15, {{"speed_ms", 400.0}}),
        tune("tolerance", 0.0, 50.0, sharp, by::pitch(late), up, 0.25),
        tune("transpose", -5.0, 5.0, a4, by::pitch(late), up, 9.0),
        tune("fine", -100.0, 100.0, a4, by::pitch(late), up, 1.5),
        // 440 Hz lies 40 cents above A = 430 and 39 below A = 450.
        tune("reference_hz", 430.0, 450.0, a4, by::pitch(late), up, 0.5),
        tune("detune", -30.0, 30.0, a4, by::pitch(late), up, 0.4),
        // Out of the range the voice passes as sung.
        tune("range_high", 60.0, 108.0, sharp, by::pitch(late), down, 0.25),
        tune("range_low", 24.0, 80.0, sharp, by::pitch(late), up, 0.25),
        // A#4 is no note of C major: it goes to A.
        tune("scale", 2.0, 0.0, flat_as, by::pitch(late), down, 0.6),
        tune("key", 0.0, 10.0, flat_as, by::pitch(late), up, 0.6, {{"scale", 0.0}}),
        tune("note_as", 0.0, 1.0, flat_as, by::pitch(late), up, 0.6, {{"scale", 13.0}}),
        tune("vibrato", 1.0, 0.0, voiced(440.0, 0.5, 1, 40.0), by::vibrato_depth(held), down, 10.0, {{"speed_ms", 0.0}}),
        tune("vib_depth", 0.0, 100.0, voiced(440.0, 0.5), by::vibrato_depth(held), up, 20.0),
        tune("vib_rate_hz", 3.0, 9.0, voiced(440.0, 0.6), by::vibrato_rate(held), up, 3.0, {{"vib_depth", 60.0}}),
        tune("vib_delay_ms", 0.0, 2000.0, voiced(440.0, 0.5), by::vibrato_depth(held), down, 20.0, {{"vib_depth", 100.0}}),
        tune("formant", -12.0, 12.0, voiced(220.0, 0.4, 30), by::centroid(late), up, 150.0),
        tune("formant_follow", 0.0, 1.0, voiced(220.0, 0.4, 30), by::centroid(late), up, 150.0, {{"transpose", 12.0}}),
        tune("mix", 0.0, 1.0, a4, by::dry(late), down, 0.5, {{"transpose", 7.0}}),
        tune("output_db", -12.0, 6.0, a4, by::level(), up, 15.0),
        // A held B4 is the target, whatever the scale.
        tune("midi_target", 0.0, 1.0, a4, by::pitch(late), up, 1.5).playing(notes::note(71, 0.8, 0.0, 0.4)),
        // A voice on the left is corrected there: none of it reaches the right.
        tune("mix", 0.0, 1.0, in::left_only(a4), by::leak(), same, 1.0, {{"transpose", 7.0}})
            .named("tune_mix_keeps_sides_apart"),
    };
}

const Family kTune("tune", tune_rows);

Row shift(const std::string& key, double from, double to, Stimulus s, Measure m, Order o, double margin,
          Params also = {}) {
    Row r = turn("voice", key, from, to, std::move(s), std::move(m), o, margin);
    r.across(kLookAhead);
    r.with({{"follow_project", 0.0}, {"key", 0.0}, {"scale", 2.0}});
    r.with(std::move(also));
    return r;
}

std::vector<Row> voice_rows() {
    const Window late{0.2, 0.3};
    const auto a4 = voiced(440.0, 0.4), flat_as = voiced(460.0, 0.4);
    return {
        shift("pitch", -5.0, 5.0, voiced(220.0, 0.4), by::pitch(late), up, 9.0),
        shift("formant", -12.0, 12.0, voiced(220.0, 0.4, 30), by::centroid(late), up, 150.0),
        // Shifted 0.4 semitones, the voice is snapped back onto A.
        shift("quantize", 0.0, 1.0, a4, by::pitch(late), down, 0.25, {{"pitch", 0.4}}),
        shift("scale", 2.0, 0.0, flat_as, by::pitch(late), down, 0.6, {{"quantize", 1.0}}),
        shift("key", 0.0, 10.0, flat_as, by::pitch(late), up, 0.6, {{"quantize", 1.0}, {"scale", 0.0}}),
        shift("robot", 0.0, 1.0, voiced(440.0, 0.5, 1, 40.0), by::vibrato_depth(Window{0.1, 0.0}), down, 10.0),
        // G#4 against A#4, each the nearest of its name to the A the voice sings.
        shift("robot_note", 8.0, 10.0, a4, by::pitch(late), up, 1.5, {{"robot", 1.0}}),
        shift("drive_db", 0.0, 24.0, voiced(220.0, 0.4), by::harmonics(220.0, late), up, 10.0),
        shift("mix", 0.0, 1.0, a4, by::dry(late), down, 0.5, {{"pitch", 7.0}}),
        shift("output_db", -12.0, 6.0, a4, by::level(), up, 15.0),
        shift("mix", 0.0, 1.0, in::left_only(a4), by::leak(), same, 1.0, {{"pitch", 7.0}})
            .named("voice_mix_keeps_sides_apart"),
    };
}

const Family kVoice("voice", voice_rows);

// ---- The vocoder ---------------------------------------------------------------------------------------------

// Noise speaks through the synth: one plain saw, no breath noise and no consonant noise, so the carrier's pitch
// is what is heard. `notes` 1 holds a chord of one note on `root`; `notes` 2 plays what MIDI plays.
Row vocoder(const std::string& key, double from, double to, Stimulus s, Measure m, Order o, double margin,
            Params also = {}) {
    Row r = turn("vocoder", key, from, to, std::move(s), std::move(m), o, margin);
    // Width sends alternate bands to alternate sides: the rows play without it (but its own).
    r.with({{"notes", 1.0}, {"chord", 0.0}, {"root", 57.0}, {"detune", 0.0}, {"noise", 0.0}, {"consonants", 0.0},
            {"gate_db", -90.0}, {"width", 0.0}});
    r.across(kWave);
    r.with(std::move(also));
    return r;
}

std::vector<Row> vocoder_rows() {
    const Window late{0.1, 0.0}, steady{0.2, 0.3};
    const auto speech = in::noise(0.4);
    const Params midi{{"notes", 2.0}};
    return {
        // The octave row moves the MIDI-played carrier as it moves the held chord.
        vocoder("octave", -1.0, 1.0, speech, by::pitch(steady), up, 20.0, midi)
            .named("vocoder_octave_midi")
            .playing(notes::note(57, 0.8, 0.0, 0.4)),
        vocoder("octave", -1.0, 1.0, speech, by::pitch(steady), up, 20.0),
        vocoder("root", 45.0, 60.0, speech, by::pitch(steady), up, 12.0),
        // The sidechain carrier (an 880 Hz tone) in place of the synth's A3.
        vocoder("carrier", 0.0, 1.0, in::keyed(in::noise(0.4), in::tone(880.0, 0.4)), by::pitch(steady), up, 20.0),
        // The held chord moves from A3 to A4 at 0.15 s: gliding, the carrier is still on its way.
        compare("vocoder_glide_ms", "vocoder", Setting{{{"glide_ms", 1.0}}, {}}, Setting{{{"glide_ms", 500.0}}, {}},
                speech, by::pitch(Window{0.17, 0.27}), down, 3.0)
            .with({{"notes", 1.0}, {"chord", 0.0}, {"root", 57.0}, {"detune", 0.0}, {"noise", 0.0},
                   {"consonants", 0.0}})
            .across(kWave)
            .playing({param_at(0.15, "root", 69.0)}),
        // Following a voice sung 39 cents sharp of A4: snapped onto A, or gliding exactly with it.
        vocoder("snap", 0.0, 1.0, voiced(450.0, 0.4, 20), by::pitch(steady), down, 0.2,
                {{"notes", 0.0}, {"follow_project", 0.0}, {"scale", 2.0}}),
        vocoder("detune", 0.0, 1.0, speech, by::swing(late), up, 0.2)
            .not_moved("moved from 0, the unison's added saws join at their starting phases and beat at another "
                       "phase: the 0.3 s read, shorter than one 2.8 Hz beat, reads that phase"),
        // Breath noise in place of the saw: no partials stand out around the fundamental.
        vocoder("noise", 0.0, 1.0, speech, by::sidebands(220.0, 10.0, late), up, 6.0),
        vocoder("consonants", 0.0, 1.0, speech, by::sidebands(220.0, 10.0, late), up, 3.0),
        vocoder("low_hz", 50.0, 500.0, speech, by::band(60.0, 300.0, late), down, 6.0),
        vocoder("high_hz", 2000.0, 16000.0, speech, by::band(4000.0, 12000.0, late), up, 6.0),
        vocoder("formant", -12.0, 12.0, sung(0.4), by::centroid(late), up, 200.0),
        // On a low A with every band above it: levelled, the saw's weak upper bands come up.
        vocoder("clarity", 0.0, 1.0, speech, by::centroid(late), up, 200.0, {{"root", 45.0}, {"low_hz", 200.0}})
            // The low bands sit where the square's even partials are missing: levelled, they come up with their
            // neighbours' skirts, and the centroid falls (3.2 to 2.8 kHz).
            .except("square", "the levelling lifts the low bands the square leaves empty"),
        vocoder("attack_ms", 0.5, 100.0, speech, by::level(Window{0.0, 0.02}), down, 6.0),
        vocoder("release_ms", 5.0, 2000.0, in::noise_burst(0.2, 0.4), by::level(Window{0.25, 0.4}), up, 10.0),
        // Frozen at 0.15 s, the vowel sounds on after the voice has stopped.
        compare("vocoder_freeze", "vocoder", Setting{}, Setting{{}, {param_at(0.15, "freeze", 1.0)}},
                in::noise_burst(0.2, 0.45), by::level(Window{0.3, 0.45}), up, 10.0)
            .with({{"notes", 1.0}, {"chord", 0.0}, {"root", 57.0}, {"noise", 0.0}, {"consonants", 0.0}})
            .across(kWave),
        vocoder("gate_db", -90.0, -20.0, in::noise(0.4, -60.0), by::level(late), down, 20.0),
        vocoder("tilt_db", -12.0, 12.0, speech, by::centroid(late), up, 300.0),
        vocoder("width", 0.0, 1.0, speech, by::side_mid(late), up, 6.0),
        vocoder("mix", 0.0, 1.0, speech, by::dry(late), down, 0.5),
        vocoder("output_db", -12.0, 12.0, speech, by::level(late), up, 20.0),
    };
}

const Family kVocoder("vocoder", vocoder_rows);

// ---- The resonance suppressor, the rider and the halftime effect --------------------------------------------

std::vector<Row> dynamics_rows() {
    const auto ring = ringing(0.4);
    const auto at_ring = [](Window w = Window{0.1, 0.0}) { return by::band(2900.0, 3100.0, w); };
    const auto rider = [](const std::string& key, double from, double to, Stimulus s, Measure m, Order o,
                          double margin, Params also = {}) {
        Row r = turn("rider", key, from, to, std::move(s), std::move(m), o, margin);
        r.with({{"speed_ms", 50.0}});
        r.with(std::move(also));
        return r;
    };
    const Window ridden{0.3, 0.0};
    return {
        turn("resonance", "depth_db", 0.0, 24.0, ring, at_ring(), down, 6.0),
        // A narrow cut spares the ring's neighbours.
        turn("resonance", "sharpness", 0.0, 1.0, ring, by::band(2400.0, 2750.0, Window{0.1, 0.0}), up, 2.0),
        // A ring that sticks out a little is left alone by a selective setting.
        turn("resonance", "selectivity", 0.0, 1.0, ringing(0.4, 1e9, 0.004), at_ring(), up, 2.5),
        // The ring outside the focus range is left alone.
        turn("resonance", "low_hz", 200.0, 5000.0, ring, at_ring(), up, 3.0),
        turn("resonance", "high_hz", 2000.0, 16000.0, ring, at_ring(), down, 3.0),
        turn("resonance", "attack_ms", 1.0, 100.0, ring, at_ring(Window{0.0, 0.08}), up, 3.0),
        // Long after the ring stops at 0.1 s, a slow release still holds the noise down there.
        turn("resonance", "release_ms", 10.0, 1000.0, ringing(0.6, 0.1, 0.1), at_ring(Window{0.45, 0.55}), down, 2.0),
        // A mono input has no side to work on.
        turn("resonance", "stereo", 0.0, 3.0, ring, at_ring(), up, 3.0),
        // What is removed is the ring: the noise around it is gone.
        turn("resonance", "delta", 0.0, 1.0, ring, by::band(500.0, 2000.0, Window{0.1, 0.0}), down, 10.0),
        turn("resonance", "mix", 0.0, 1.0, ring, at_ring(), down, 3.0),
        turn("resonance", "output_db", -12.0, 6.0, ring, by::level(), up, 15.0),
        turn("resonance", "mix", 0.0, 1.0, in::left_only(ring), by::leak(), same, 1.0)
            .except("mid", "cutting the mid alone of a source on one side changes both sides")
            .except("side", "cutting the side alone of a source on one side changes both sides")
            .named("resonance_mix_keeps_sides_apart"),
        // A voice at about -30 dBFS.
        rider("target_db", -40.0, -6.0, in::tone(1000.0, 0.5, -27.0), by::level(ridden), up, 6.0),
        rider("range_db", 0.0, 18.0, in::tone(1000.0, 0.5, -27.0), by::level(ridden), up, 6.0, {{"target_db", -6.0}}),
        // A phrase 20 dB louder from 0.3 s: ridden quickly it is down at once.
        rider("speed_ms", 20.0, 2000.0, in::tone_step(1000.0, -30.0, -10.0, 0.3, 0.5), by::level(Window{0.33, 0.5}), up,
              2.0, {{"target_db", -30.0}}),
        rider("gate_db", -80.0, -20.0, in::tone(1000.0, 0.5, -47.0), by::level(ridden), down, 3.0),
        rider("output_db", -12.0, 6.0, in::tone(1000.0, 0.5, -27.0), by::level(ridden), up, 15.0),
        rider("output_db", -12.0, 6.0, in::left_only(in::tone(1000.0, 0.5, -27.0)), by::leak(ridden), same, 1.0)
            .named("rider_output_db_keeps_sides_apart"),
        // Loud rumble under a quiet voice: measured through the high-pass, the voice is quiet and comes up.
        rider("voice_only", 0.0, 1.0, rumble(0.5), by::level(ridden), up, 3.0),
        // Half speed is an octave down; the effect on, and the pattern picking this window.
        turn("halftime", "active", 0.0, 1.0, voiced(440.0, 0.3), by::pitch(Window{0.15, 0.25}), down, 10.0)
            .only(kHalftimeMode, {"halftime"}, "only halftime plays an octave down"),
        turn("halftime", "pattern", 0.0, 255.0, voiced(440.0, 0.3), by::pitch(Window{0.15, 0.25}), down, 10.0)
            .only(kHalftimeMode, {"halftime"}, "only halftime plays an octave down"),
        turn("halftime", "mix", 0.0, 1.0, in::left_only(voiced(440.0, 0.4)), by::leak(), same, 1.0)
            .named("halftime_mix_keeps_sides_apart"),
        turn("halftime", "mix", 0.0, 1.0, voiced(440.0, 0.4), by::dry(), down, 0.5)
            .except("stutter", "a steady tone's first slice, repeated, is the tone"),
        // A gliding tone: stuttering a short slice keeps playing its low start; a slice as long as the render plays
        // the glide through.
        turn("halftime", "slice_beats", 0.0625, 1.0, voiced(220.0, 0.45, 1, 0.0, 880.0), by::pitch(Window{0.3, 0.4}),
             up, 6.0)
            .only(kHalftimeMode, {"stutter"}, "only the stutter repeats its first slice"),
        // Halftime over a short window restarts from the glide's present; over a long one it lags further behind.
        turn("halftime", "length_beats", 0.25, 4.0, voiced(220.0, 0.45, 1, 0.0, 880.0), by::pitch(Window{0.3, 0.37}),
             down, 3.0)
            .only(kHalftimeMode, {"halftime"}, "the lag behind the glide is halftime's"),
    };
}

std::vector<Row> vocal_effects_rows() {
    std::vector<Row> r = dynamics_rows();
    across(r, "resonance", kStereo);
    // The other stimuli are the same on both sides: a suppressor working on the side alone has nothing to cut, as the
    // `stereo` row shows.
    for (Row& row : r) {
        if (row.plugin == "resonance" && !row.axes.empty() && !row.skipped.count("side"))
            row.except("side", "a mono input has no side");
    }
    across(r, "halftime", kHalftimeMode);
    return r;
}

const Family kDynamics("vocal_effects", vocal_effects_rows);

}  // namespace
}  // namespace controls::vocal_rows
