// A saved state through the bundle that lists every plug-in, driven by the test host as a DAW saves and reloads a
// project: an instance plays with its edits (automation for effects; settings and notes for instruments; a state
// document for the players that keep one), saves, and new instances loaded from that state hold the same values,
// report the same latency, allocate nothing on the audio thread, save the same document again and play the same
// samples in other host block sizes; and what they play shows the state was heard.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_paths.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host/wav.h"
#include "host_script.h"
#include "support/fixtures.h"
#include "support/settings_sandbox.h"
#include "toskel_support.h"

namespace {

using Kind = host::ScriptEvent::Kind;
constexpr double kRate = 48000.0;

std::vector<float> sine(std::size_t n, float freq, float amp) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = amp * std::sin(2.0f * float(M_PI) * freq * float(i) / float(kRate));
    return v;
}

host::Audio mono(std::vector<float> x) { return {x, x, kRate}; }

// `frames` of a recording from frame `from` on; empty when the fixture is missing.
host::Audio recording(const char* name, std::size_t from, std::size_t frames) {
    host::Audio audio;
    std::string error;
    if (!host::read_audio((toskel_test::fixtures() / name).string(), audio, error)) return {};
    if (audio.left.size() < from + frames) return {};
    return mono(std::vector<float>(audio.left.begin() + std::ptrdiff_t(from), audio.left.begin() + std::ptrdiff_t(from + frames)));
}

host::Audio compressor_sine() { return mono(sine(96000, 220.0f, 0.8f)); }
// Two seconds of guitar from 0.25 s on (the recording opens with a quarter second of silence).
host::Audio guitar_from_a_quarter_second() { return recording("guitar_di.wav", 12000, 96000); }
host::Audio guitar_two_seconds() { return recording("guitar_di.wav", 0, 96000); }
host::Audio guitar_four_seconds() { return recording("guitar_di.wav", 0, 192000); }
// 0.75 s around the first note of the capture fixtures' input (which starts with a second of silence).
host::Audio capture_input() { return recording("input.wav", 36000, 36000); }
host::Audio silence() { return mono(std::vector<float>(96000, 0.0f)); }
host::Audio one_second_of_silence() { return mono(std::vector<float>(48000, 0.0f)); }
host::Audio drum_programme() { return programme(kRate); }

// A plucked chord: decaying partials, restarted every half second, so reverbs, gates and compressors all have
// something to act on.
host::Audio plucks() {
    std::vector<float> v(120000);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double t = double(i % 24000) / kRate;
        const double env = std::exp(-6.0 * t);
        v[i] = float(env * 0.3 * (std::sin(2 * M_PI * 196.0 * t) + std::sin(2 * M_PI * 247.0 * t) +
                                  0.5 * std::sin(2 * M_PI * 294.0 * t)));
    }
    return mono(v);
}


// The flagship synthesizer's saved document at its defaults with a user wavetable of harmonics 1 and 2 on
// oscillator 1, or (without_user) the same rows with that slot empty, which plays factory table 0 instead.
std::string nimb_document(host::Bundle& bundle, bool with_user) {
    std::string error;
    auto blank = host::Session::create(bundle, "nimb", error);
    EXPECT_TRUE(blank) << error;
    if (!blank) return {};
    const auto saved = blank->save_state();
    EXPECT_TRUE(saved);
    nlohmann::json doc = nlohmann::json::parse(saved.value_or("{}"));
    doc["params"]["osc1_table"] = 160;
    if (with_user) {
        doc["state"] = R"({"preset":"two partials","user":[{"name":"h12","about":"","frames":1,"harm":2,)"
                       R"("data":"//8AAP//AAA="}]})";
    } else {
        doc["state"] = nullptr;
    }
    return doc.dump();
}
std::string nimb_with_user(host::Bundle& b) { return nimb_document(b, true); }
std::string nimb_without_user(host::Bundle& b) { return nimb_document(b, false); }
// The amp-capture player's document for a rig made by its own load command from a capture.
std::string toskel_lite(host::Bundle&) { return toskel_test::saved_document(toskel_test::load_capture(toskel_test::fixtures() / "lite.nam")); }

host::RenderOptions blocks(std::uint32_t block, bool random = false, std::uint32_t seed = 1, double tempo = 120.0) {
    host::RenderOptions o;
    o.block = block;
    o.random_blocks = random;
    o.seed = seed;
    o.tempo = tempo;
    return o;
}

struct Case {
    const char* id;
    host::Audio (*input)();
    std::vector<host::ScriptEvent> script;  // played by the first instance only; its last values go into the state
    std::vector<host::ScriptEvent> notes;   // played by every instance
    host::RenderOptions first;              // the first instance's host blocks and transport
    std::vector<host::RenderOptions> copies;  // one instance from the saved state for each
    std::uint32_t latency = 0;
    std::map<std::string, double> held{};  // values held where the plug-in snaps what the script wrote
    // The copies play exactly what the first instance played: every edit reached it before any sound.
    bool as_first_played = false;
    bool stereo = false;  // the state makes the two channels differ
    // A document the first instance starts from; and one that must play otherwise (none: a new instance).
    std::string (*start)(host::Bundle&) = nullptr;
    std::string (*contrast)(host::Bundle&) = nullptr;
    // The instruments folder under the fixtures that every instance sees, and whether they render offline (as
    // an export does, so the sampled player waits for its instrument).
    const char* instruments = nullptr;
    bool offline = false;
};

std::vector<Case> cases() {
    std::vector<Case> list = {
        {"compressor", compressor_sine, {param_at(24000, "threshold_db", -36.0), param_at(48000, "ratio", 6.0)}, {},
         blocks(4096, true), {blocks(256), blocks(1000)}},
        // The EQ updates its bands on a grid of 16 samples from each block's start: block sizes are multiples of 16.
        {"eq", guitar_from_a_quarter_second,
         {param_at(0, "b1_on", 1), param_at(0, "b1_gain", -6), param_at(0, "b1_place", 1), param_at(9000, "b2_on", 1),
          param_at(9000, "b2_type", 2), param_at(9000, "b2_gain", 5), param_at(9000, "b2_dyn_range", 4),
          param_at(9000, "b2_place", 3), param_at(20000, "b5_type", 4), param_at(20000, "b5_freq", 6000),
          param_at(20000, "b5_slope", 36), param_at(20000, "b5_on", 1), param_at(30000, "scale", 1.5)},
         {}, blocks(1024, true), {blocks(256), blocks(1024)}, 0, {}, false,
         true},  // the mid band's dynamics touch both channels, the left-only bell one
        {"tubeeq", guitar_two_seconds, {param_at(20000, "low_freq", 3.0), param_at(50000, "high_boost_db", 8.0)}, {},
         blocks(4096, true), {blocks(256), blocks(1000)}},
        {"bassenh", guitar_two_seconds, {param_at(20000, "freq", 180.0), param_at(50000, "harmonics", 1.0)}, {},
         blocks(4096, true), {blocks(256), blocks(1000)}},
        {"amp", guitar_two_seconds, {param_at(20000, "model", 2.0), param_at(50000, "cab", 0.0)}, {}, blocks(4096, true),
         {blocks(256), blocks(1000)}, 5},  // the saturation stages' oversampler
        {"saturator", guitar_two_seconds, {param_at(20000, "mode", 7.0), param_at(50000, "oversample", 1.0)}, {},
         blocks(4096, true), {blocks(256), blocks(1000)}, 10},  // the oversamplers' delay at 4x
        {"retro", guitar_two_seconds, {param_at(20000, "noise_type", 1.0), param_at(50000, "digital", 0.7)}, {},
         blocks(4096, true), {blocks(256), blocks(1000)}, 288},
        {"fet", guitar_two_seconds,
         {param_at(20000, "input_db", 24.0), param_at(40000, "ratio", 9.0), param_at(60000, "all", 1.0),
          param_at(70000, "mix", 0.6)},
         {}, blocks(4096, true), {blocks(256), blocks(1000)}, 0, {{"ratio", 8.0}}},
        {"opto", guitar_two_seconds,
         {param_at(20000, "peak_reduction", 0.9), param_at(40000, "limit", 0.7), param_at(60000, "warmth", 1.0)}, {},
         blocks(4096, true), {blocks(256), blocks(1000)}, 0, {{"limit", 1.0}}},
        {"buscomp", guitar_two_seconds,
         {param_at(20000, "threshold_db", -30.0), param_at(40000, "attack_ms", 0.2), param_at(50000, "ratio", 7.0),
          param_at(60000, "auto_release", 0.0), param_at(70000, "sc_hpf_hz", 120.0)},
         {}, blocks(4096, true), {blocks(256), blocks(1000)}, 0, {{"attack_ms", 0.3}, {"ratio", 10.0}}},
        {"clipper", drum_programme,
         {param_at(12000, "input_db", 12.0), param_at(50000, "shape", 0.0), param_at(70001, "delta", 0.7)}, {},
         blocks(2048, true, 5), {blocks(64), blocks(1500)}, 48, {{"delta", 1.0}}},  // a switch: 0.7 is stored as on
        {"multiband", drum_programme,
         {param_at(9000, "low_threshold_db", -40.0), param_at(30000, "low_ratio", 8.0), param_at(60000, "high_freq", 5000.0)},
         {}, blocks(2048, true, 5), {blocks(64), blocks(1500)}},
        {"transient", drum_programme, {param_at(5000, "attack_db", 9.0), param_at(40000, "sustain_db", -7.5)}, {},
         blocks(2048, true, 5), {blocks(64), blocks(1500)}},
        {"imager", drum_programme, {param_at(20000, "width", 1.8), param_at(45000, "mono_below", 150.0)}, {},
         blocks(2048, true, 5), {blocks(64), blocks(1500)}},
    };
    // The time and modulation effects under a running transport at 100 bpm, in the same host blocks each time.
    const host::RenderOptions at_100 = blocks(2048, true, 11, 100.0);
    const std::vector<Case> timed = {
        {"chorus", guitar_four_seconds, {param_at(30000, "depth_ms", 6.0), param_at(90000, "feedback", 0.5)}, {}, at_100,
         {at_100, at_100}},
        {"phaser", guitar_four_seconds, {param_at(20000, "sync", 0.5), param_at(70000, "stages", 10.0)}, {}, at_100,
         {at_100, at_100}},
        {"flanger", guitar_four_seconds, {param_at(40000, "through_zero", 1.0), param_at(80000, "sync", 2.0)}, {}, at_100,
         {at_100, at_100}, 480},
        {"tremolo", guitar_four_seconds,
         {param_at(10000, "sync", 0.25), param_at(60000, "shape", 2.0), param_at(61000, "phase", 180.0)}, {}, at_100,
         {at_100, at_100}},
        {"reverb", guitar_four_seconds,
         {param_at(30000, "algo", 5.0), param_at(50000, "decay_s", 6.0), param_at(90000, "predelay_sync", 0.25)}, {},
         at_100, {at_100, at_100}},
        {"delay", guitar_four_seconds,
         {param_at(25000, "sync", 0.75), param_at(60000, "style", 4.0), param_at(100000, "duck", 0.6)}, {}, at_100,
         {at_100, at_100}},
    };
    // The rack effects under a running transport at 120 bpm, in the same host blocks each time.
    const host::RenderOptions at_120 = blocks(1024, true, 5);
    const std::vector<Case> rack = {
        {"shimmer", plucks, {param_at(20000, "freeze", 1.0), param_at(60000, "freeze", 0.0), param_at(70000, "pitch", 3.0)},
         {}, at_120, {at_120, at_120}},
        {"ott", plucks, {param_at(30000, "amount", 1.0), param_at(80000, "makeup_db", 6.0)}, {}, at_120, {at_120, at_120}},
        {"distortion", plucks,
         {param_at(25000, "type", 5.0), param_at(70000, "drive_db", 36.0), param_at(90000, "dynamics", 1.0)}, {}, at_120,
         {at_120, at_120}, 4},  // the oversampled shaper's delay
        {"shifter", plucks, {param_at(10000, "shift_hz", -300.0), param_at(50000, "mode", 1.0), param_at(80000, "spread", 1.0)},
         {}, at_120, {at_120, at_120}},
        {"gater", plucks, {param_at(30000, "pattern", 4.0), param_at(70000, "rate", 10.0)}, {}, at_120, {at_120, at_120}},
        {"pump", plucks, {param_at(20000, "shape", 5.0), param_at(65000, "depth", 1.0)}, {}, at_120, {at_120, at_120}},
        {"autowah", plucks, {param_at(20000, "direction", 1.0), param_at(60000, "type", 1.0), param_at(90000, "res", 0.9)},
         {}, at_120, {at_120, at_120}},
    };
    list.insert(list.end(), timed.begin(), timed.end());
    list.insert(list.end(), rack.begin(), rack.end());

    // Instruments: settings at frame 0 before any note, so instances from the state play what the first played.
    Case synth{"synth", silence, {param_at(0, "wave", 1.0), param_at(0, "cutoff", 2500.0), param_at(0, "release_ms", 80.0)},
               {note_at(Kind::note_on, 0, 69, 0.8), note_at(Kind::note_off, 48000, 69, 0.0)}, blocks(4096, true),
               {blocks(256), blocks(1000)}};
    // Note 69 held for a second, then a chord that outnumbers the voices.
    for (int i = 0; i < 18; ++i) synth.notes.push_back(note_at(Kind::note_on, 50000 + 37 * std::uint64_t(i), 48 + i, 0.6));
    synth.notes.push_back(note_at(Kind::note_off, 80000, 60, 0.0));
    synth.as_first_played = true;
    // A bar of kick, snare, hats with the open hat choked, toms and a crash.
    Case drums{"drums", silence, {param_at(0, "kit", 2.0), param_at(0, "tune_st", 3.0), param_at(0, "drive", 0.4)}, {},
               blocks(4096, true), {blocks(256), blocks(1000)}};
    const int pattern[][2] = {{0, 36},     {0, 42},     {6000, 42},  {12000, 38}, {12000, 46}, {18000, 42},
                              {24000, 36}, {30000, 41}, {36000, 45}, {42000, 48}, {48000, 49}, {48001, 49},
                              {60000, 39}, {66000, 56}, {72000, 51}, {78000, 37}, {84000, 52}};
    for (const auto& [frame, key] : pattern) drums.notes.push_back(note_at(Kind::note_on, std::uint64_t(frame), key, 0.9));
    drums.as_first_played = true;
    // The delay and spring make the channels differ.
    Case sorva{"sorva", silence,
               {param_at(0, "voicing", 1.0), param_at(0, "glide_ms", 80.0), param_at(0, "resonance", 0.6),
                param_at(0, "delay_on", 1.0), param_at(0, "spring_on", 1.0), param_at(0, "osc2_sync", 1.0)},
               {note_at(Kind::note_on, 0, 57), note_at(Kind::note_on, 12000, 64), note_at(Kind::note_off, 30000, 64),
                note_at(Kind::note_off, 60000, 57)},
               blocks(4096), {blocks(4096, true), blocks(256), blocks(1000)}, 24};
    sorva.stereo = true;
    Case nimb{"nimb", one_second_of_silence, {},
              {note_at(Kind::note_on, 10, 60), note_at(Kind::note_on, 4000, 67), note_at(Kind::note_off, 30000, 60, 0)},
              blocks(512), {blocks(512)}, 4};  // the rack distortion's delay, off as on
    nimb.as_first_played = true;
    nimb.start = nimb_with_user;
    nimb.contrast = nimb_without_user;
    Case toskel{"toskel", capture_input, {}, {}, blocks(256), {blocks(256)}};
    toskel.as_first_played = true;
    toskel.start = toskel_lite;
    // The fixture piano (the first instrument of the folder): a chord progression with a tilt, a longer release
    // and a lower level set before any note.
    Case sampled{"sampled", silence, {param_at(0, "tone", 0.5), param_at(0, "release_ms", 300.0), param_at(0, "level_db", -3.0)},
                 {}, blocks(4096, true), {blocks(256), blocks(1000)}};
    const int chords[][3] = {{48, 64, 67}, {45, 60, 64}, {41, 60, 65}, {43, 59, 67}};
    for (std::uint64_t c = 0; c < 4; ++c) {
        for (const int key : chords[c]) {
            sampled.notes.push_back(note_at(Kind::note_on, c * 22000 + 10, key, 0.5 + 0.15 * double(c)));
            sampled.notes.push_back(note_at(Kind::note_off, c * 22000 + 20000, key, 0.0));
        }
    }
    sampled.as_first_played = true;
    sampled.instruments = "instruments";
    sampled.offline = true;
    for (Case* c : {&synth, &drums, &sorva, &nimb, &toskel, &sampled}) list.push_back(*c);
    return list;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.id; }

struct StateRoundTrip : testing::TestWithParam<Case> {
    testing_support::SettingsSandbox sandbox;  // the capture player's load command keeps its settings here
    std::unique_ptr<host::Bundle> bundle;
    void SetUp() override {
        std::string error;
        bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
        ASSERT_TRUE(bundle) << error;
    }
    std::unique_ptr<host::Session> session(const std::string* state = nullptr) {
        std::string error;
        if (GetParam().instruments) {
            ::setenv("KORVANE_INSTRUMENTS_DIR", (testing_support::fixtures_dir() / GetParam().instruments).c_str(), 1);
        }
        auto s = host::Session::create(*bundle, GetParam().id, error);
        EXPECT_TRUE(s) << error;
        if (s && GetParam().offline) {
            EXPECT_TRUE(s->set_render_offline(true));
        }
        if (s && state) {
            EXPECT_TRUE(s->load_state(*state));
        }
        return s;
    }
};

TEST_P(StateRoundTrip, NewInstancesFromTheSavedStatePlayItBackSampleForSample) {
    const Case& k = GetParam();
    const host::Audio in = k.input();
    ASSERT_FALSE(in.left.empty()) << "fixture missing";
    std::vector<host::ScriptEvent> script = k.script;
    script.insert(script.end(), k.notes.begin(), k.notes.end());

    const std::string start = k.start ? k.start(*bundle) : std::string();
    auto a = session(k.start ? &start : nullptr);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->activate(in.sample_rate, k.first.block));
    const host::RenderResult first = a->render(in.left, in.right, script, k.first);
    std::map<std::string, double> held;  // the script is in time order
    for (const host::ScriptEvent& e : k.script) held[e.key] = e.value;
    for (const auto& [key, value] : k.held) held[key] = value;
    for (const auto& [key, value] : held) EXPECT_EQ(a->param_value(key), value) << key;
    const auto saved = a->save_state();
    ASSERT_TRUE(saved);

    std::vector<host::RenderResult> outs;
    for (const host::RenderOptions& o : k.copies) {
        SCOPED_TRACE(testing::Message() << "copy in blocks of " << o.block << (o.random_blocks ? " (random)" : ""));
        auto b = session(&*saved);
        ASSERT_TRUE(b);
        for (const auto& [key, value] : held) EXPECT_EQ(b->param_value(key), value) << key;
        ASSERT_TRUE(b->activate(in.sample_rate, o.block));
        EXPECT_EQ(b->latency(), k.latency);
        outs.push_back(b->render(in.left, in.right, k.notes, o));
        EXPECT_EQ(outs.back().allocations, 0u);
        EXPECT_EQ(outs.back().frees, 0u);
        EXPECT_EQ(b->save_state(), saved) << "saving again gives the same document";
    }
    for (std::size_t i = 0; i < outs.size(); ++i) {
        EXPECT_EQ(outs[i].left, outs[0].left) << "copy " << i;
        EXPECT_EQ(outs[i].right, outs[0].right) << "copy " << i;
    }
    const host::RenderResult& again = outs[0];
    if (k.as_first_played) {
        EXPECT_EQ(again.left, first.left);
        EXPECT_EQ(again.right, first.right);
    } else {
        // The state holds the last values, which the first instance reached only during its render.
        EXPECT_GT(max_difference(again.left, first.left), 0.0f);
    }
    EXPECT_NE(again.left, in.left) << "the state's settings change the sound";
    if (k.stereo) {
        EXPECT_NE(again.left, again.right);
    }

    // The state was heard: an instance at the defaults (or at the contrasting document) plays otherwise.
    const std::string contrast = k.contrast ? k.contrast(*bundle) : std::string();
    auto plain = session(k.contrast ? &contrast : nullptr);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(plain->activate(in.sample_rate, k.copies.front().block));
    EXPECT_NE(plain->render(in.left, in.right, k.notes, k.copies.front()).left, again.left);
}

INSTANTIATE_TEST_SUITE_P(Plugins, StateRoundTrip, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.id); });

}  // namespace
