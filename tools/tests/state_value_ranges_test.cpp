// What a saved state's own text can make a plug-in play, through the unpinned bundle as a host loads it: every
// value the text gives plays within the ranges the plug-in's own controls and material make, so no text plays
// louder than the plug-in can be set to. Each value held is named in the host's log with what plays instead,
// and the text is kept as it was for the next save. The bound is measured: the loudest true peak the plug-in's
// own controls make on the same input, plus 1 dB.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/write_wav.h"
#include "build_paths.h"
#include "commands/router.h"
#include "core/base64.h"
#include "dsp/registry.h"
#include "host/bundle.h"
#include "host/loudness.h"
#include "host/session.h"
#include "host/wav.h"
#include "host_script.h"
#include "state.h"
#include "support/fixtures.h"
#include "support/signal.h"
#include "support/sound_kit.h"
#include "toskel/rig/rig.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Kind = host::ScriptEvent::Kind;
using Signal = std::vector<float>;

constexpr double kRate = 48000.0;
constexpr double kMarginDb = 1.0;

// One way of playing a plug-in: its parameters, its state text, and what it is fed.
struct Take {
    dsp::ParamMap params;
    std::string text;
};

struct Played {
    double dbtp = -120.0;
    std::optional<std::string> line;  // the plug-in's line about the saved state, if it wrote one
    std::optional<std::string> kept;  // the state text the next save holds
};

double true_peak(const host::RenderResult& r) {
    host::LoudnessMeter meter(kRate);
    meter.add(r.left, r.right);
    return meter.report().true_peak_dbtp;
}

struct StateValueRanges : testing::Test {
    korvane_test::TempFolder tmp;
    std::unique_ptr<host::Bundle> bundle;

    void SetUp() override {
        setenv("KORVANE_SETTINGS_DIR", (tmp.path() / "settings").c_str(), 1);
        setenv("KORVANE_PRUVS_DIR", (tmp.path() / "pruvs").c_str(), 1);
        setenv("KORVANE_PACKS_URL", "https://127.0.0.1:9/packs/", 1);
        std::string error;
        bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
        ASSERT_TRUE(bundle) << error;
    }
    void TearDown() override {
        for (const char* name : {"KORVANE_SETTINGS_DIR", "KORVANE_PRUVS_DIR", "KORVANE_PACKS_URL"}) unsetenv(name);
    }

    // Plays the take from its first sample: loaded before activation, then (for a plug-in that loads its
    // material on a thread of its own) probed with `probe_note` until it sounds and left to ring out.
    Played play(const char* id, const Take& take, const Signal& input, const std::vector<host::ScriptEvent>& notes,
                std::optional<int> probe_note = std::nullopt) {
        Played out;
        std::string error;
        auto s = host::Session::create(*bundle, id, error);
        EXPECT_TRUE(s) << error;
        if (!s) return out;
        const std::string saved = state::Saved::make(std::string("com.korvane.") + id, take.params, take.text).encode();
        EXPECT_TRUE(s->load_state(saved));
        EXPECT_TRUE(s->activate(kRate, 512));
        if (probe_note) {
            const Signal quiet(4800, 0.0f);
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            for (bool sounded = false; !sounded;) {
                const auto r = s->render(quiet, quiet,
                                         {note_at(Kind::note_on, 0, *probe_note), note_at(Kind::note_off, 1000, *probe_note)},
                                         host::RenderOptions{});
                // A sample past every bound (not a number included) sounds too: the measurement then says so.
                sounded = std::any_of(r.left.begin(), r.left.end(), [](float v) { return !(std::abs(v) <= 1e-4f); });
                if (!sounded && std::chrono::steady_clock::now() > give_up) {
                    ADD_FAILURE() << id << ": its material never finished loading";
                    return out;
                }
                if (!sounded) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            const Signal rest(96000, 0.0f);
            s->render(rest, rest, {}, host::RenderOptions{});
        }
        const host::RenderResult r = s->render(input, input, notes, host::RenderOptions{});
        EXPECT_TRUE(std::all_of(r.left.begin(), r.left.end(), [](float v) { return std::isfinite(v); }));
        out.dbtp = true_peak(r);
        for (const std::string& line : s->log_lines()) {
            if (line.find("the saved state cannot be used as it is") != std::string::npos) out.line = line;
        }
        if (const auto back = s->save_state()) {
            if (auto doc = state::Saved::decode(*back)) out.kept = doc->state;
        }
        return out;
    }
};

// A field a state text may set, where it sits in the text, and how the plug-in's log names it.
struct Field {
    std::string pointer;  // JSON pointer into the state text
    std::string named;    // how the log line names it
    enum class Kind { f64, f32, count } kind = Kind::f64;
};

// Values past every range a field of that kind plays within: huge, negative, 1e19, 1e308.
json extreme(Field::Kind kind, std::mt19937& rng) {
    static const std::vector<json> f64 = {1e308, -1e308, 1e19, -1e19, 1e4, -1e4};
    static const std::vector<json> f32 = {3e38, -3e38, 1e19, -1e19, 1e4, -1e4};
    static const std::vector<json> count = {json(0), json(1024), json(1000000),
                                            json(std::uint64_t(18446744073709551615ull))};
    const std::vector<json>& pool = kind == Field::Kind::f64 ? f64 : kind == Field::Kind::f32 ? f32 : count;
    return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
}

// A text the sweep starts from, and the takes of the same material at the loudest its own controls make.
struct Base {
    Take take;
    std::vector<Take> own;
};

// A plug-in's sweep: the texts it starts from, the fields it may set, and what the plug-in is fed.
struct Sweep {
    const char* id;
    std::vector<Base> bases;
    std::vector<Field> fields;
    Signal input;
    std::vector<host::ScriptEvent> notes;
    std::optional<int> probe_note;
};

// Plays `trials` seeded texts with one to three fields of a base set to extremes: each plays no louder than the
// loudest own take of its base plus the margin, its line names every field set, and its text is kept.
void run_sweep(StateValueRanges& t, const Sweep& sweep, int trials, unsigned seed) {
    std::vector<double> loudest(sweep.bases.size(), -120.0);
    for (std::size_t b = 0; b < sweep.bases.size(); ++b) {
        for (const Take& take : sweep.bases[b].own) {
            const Played p = t.play(sweep.id, take, sweep.input, sweep.notes, sweep.probe_note);
            EXPECT_FALSE(p.line) << *p.line;  // the own takes are within every range
            loudest[b] = std::max(loudest[b], p.dbtp);
        }
        ASSERT_GT(loudest[b], -60.0) << sweep.id << " made no sound";
    }
    std::mt19937 rng(seed);
    for (int trial = 0; trial < trials; ++trial) {
        const std::size_t b = std::uniform_int_distribution<std::size_t>(0, sweep.bases.size() - 1)(rng);
        const Take& base = sweep.bases[b].take;
        json doc = json::parse(base.text);
        std::vector<const Field*> set;
        const int n = std::uniform_int_distribution<int>(1, 3)(rng);
        for (int i = 0; i < n; ++i) {
            const Field& f = sweep.fields[std::uniform_int_distribution<std::size_t>(0, sweep.fields.size() - 1)(rng)];
            doc[json::json_pointer(f.pointer)] = extreme(f.kind, rng);
            set.push_back(&f);
        }
        const Take take{base.params, doc.dump()};
        SCOPED_TRACE(testing::Message() << sweep.id << " trial " << trial << ": " << take.text.substr(0, 400));
        const Played p = t.play(sweep.id, take, sweep.input, sweep.notes, sweep.probe_note);
        EXPECT_LE(p.dbtp, loudest[b] + kMarginDb) << "the loudest of its own controls: " << loudest[b] << " dBTP";
        ASSERT_TRUE(p.line) << "no line names what was held";
        for (const Field* f : set) EXPECT_NE(p.line->find("\"" + f->named), std::string::npos) << *p.line;
        EXPECT_TRUE(p.line->ends_with("the text is kept unchanged")) << *p.line;
        EXPECT_EQ(p.kept, std::optional<std::string>(take.text));
    }
}

// The amp-capture player's input: a -6 dBFS tone, a guitar DI and noise, each at a -6 dBFS peak.
Signal amp_input() {
    Signal x = korvane_test::sine(220.0, 0.5, kRate, 12000);
    std::string error;
    host::Audio di;
    EXPECT_TRUE(host::read_audio((testing_support::fixtures_dir() / "nam" / "guitar_di.wav").string(), di, error))
        << error;
    const std::size_t from = std::min<std::size_t>(di.left.size(), 48000);
    const std::size_t to = std::min<std::size_t>(di.left.size(), from + 24000);
    const float peak = korvane_test::peak(std::span<const float>(di.left).subspan(from, to - from));
    for (std::size_t i = from; i < to; ++i) x.push_back(peak > 0.0f ? 0.5f * di.left[i] / peak : 0.0f);
    const Signal noise = korvane_test::noise(12000, 0.5f, 7);
    x.insert(x.end(), noise.begin(), noise.end());
    return x;
}

// A factory rig with its knobs where they start, and with every knob at its maximum (the tight knob and the
// cabinet blend at either end): the loudest the player's own knobs make of that rig.
Base toskel_base(const toskel::rig::Rig& rig) {
    Base out{{dsp::default_params("toskel"), rig.to_state()}, {}};
    for (const double tight : {-1.0, 1.0}) {
        for (const double blend : {0.0, 1.0}) {
            dsp::ParamMap p = dsp::default_params("toskel");
            for (const char* k : {"bass", "mid", "treble", "presence"}) p[k] = 12.0;
            p["gain"] = 24.0;
            p["input_db"] = 24.0;
            p["level_db"] = 12.0;
            p["tight"] = tight;
            p["cab_blend"] = blend;
            out.own.push_back({p, rig.to_state()});
        }
    }
    return out;
}

double loudest_of(StateValueRanges& t, const char* id, const std::vector<Take>& takes, const Signal& input) {
    double loudest = -120.0;
    for (const Take& take : takes) loudest = std::max(loudest, t.play(id, take, input, {}).dbtp);
    return loudest;
}

// A shared Crunch rig file asking for every cabinet band at +36 dB and a level of +36 dB plays, with the knobs
// where they start, no louder than the knobs at their maximum make the Crunch rig; the line names both fields.
TEST_F(StateValueRanges, ARigFileAskingForMoreCabinetAndLevelPlaysNoLouderThanTheKnobsCan) {
    const Signal input = amp_input();
    const double loudest = loudest_of(*this, "toskel", toskel_base(toskel::rig::Rig::fallback()).own, input);
    ASSERT_GT(loudest, -20.0);

    json rig = json::parse(toskel::rig::Rig::fallback().to_state());
    ASSERT_EQ(rig["name"], "Crunch guitar");
    rig["cab_db"] = std::vector<double>(60, 36.0);
    rig["level_db"] = 36.0;
    const Take take{dsp::default_params("toskel"), rig.dump()};
    const Played p = play("toskel", take, input, {});
    EXPECT_LE(p.dbtp, loudest + kMarginDb) << "the loudest of the knobs: " << loudest << " dBTP";
    ASSERT_TRUE(p.line);
    // Each value held to its range, then the two together held to the loudest starting rig.
    EXPECT_NE(p.line->find("(\"cab_db\": 60 of its 60 bands lie outside -60 to 12 dB and play at the nearer end "
                           "(\"cab_db[0]\": 36 plays as 12); \"level_db\": 36 lies outside -36 to 12 dB, so it plays "
                           "as 12; \"cab_db\" (60 of its 60 bands) and \"level_db\": 36 together ask to play louder "
                           "than the loudest of the player's starting guitar rigs"),
              std::string::npos)
        << *p.line;
    EXPECT_TRUE(p.line->ends_with("; the rest of it is used); the text is kept unchanged")) << *p.line;
    EXPECT_EQ(p.kept, std::optional<std::string>(take.text));

    // One band at 1e19 alone is held like the others.
    json one = json::parse(toskel::rig::Rig::fallback().to_state());
    one["cab_db"][30] = 1e19;
    const Played q = play("toskel", {dsp::default_params("toskel"), one.dump()}, input, {});
    EXPECT_LE(q.dbtp, loudest + kMarginDb);
    ASSERT_TRUE(q.line);
    EXPECT_NE(q.line->find("\"cab_db\": 1 of its 60 bands lie outside -60 to 12 dB and play at the nearer end "
                           "(\"cab_db[30]\": 1e+19 plays as 12)"),
              std::string::npos)
        << *q.line;
}

TEST_F(StateValueRanges, SeededRigTextsWithExtremeValuesPlayNoLouderThanTheKnobsCan) {
    Sweep sweep{"toskel", {}, {}, amp_input(), {}, std::nullopt};
    for (const toskel::rig::Rig& rig : toskel::rig::factory()) sweep.bases.push_back(toskel_base(rig));
    for (const char* key : {"gain_db", "tight_hz", "push_db", "sag", "low_clean", "level_db"}) {
        sweep.fields.push_back({std::string("/") + key, key, Field::Kind::f64});
    }
    for (int band : {0, 9, 20, 27, 33, 40, 59}) {
        sweep.fields.push_back({"/cab_db/" + std::to_string(band), "cab_db", Field::Kind::f32});
    }
    run_sweep(*this, sweep, 24, 1283);
}

// The vocal slice instrument: slices cut from the sung fixture by its own command, each slice's gain and tune set
// to extremes; its own loudest is every slice at the top of the cut editor's gain, at either end of its tune.
TEST_F(StateValueRanges, SeededSliceStatesWithExtremeValuesPlayNoLouderThanTheCutEditorCan) {
    commands::model::Plugin m;
    m.id = "plugin";
    m.kind = "pruv";
    m.name = "pruv";
    m.params = dsp::default_params("pruv");
    const auto sung = testing_support::fixtures_dir() / "voice" / "sung.wav";
    const auto reply = commands::plugin_command(m, "pruv", json{{"source", sung.string()}});
    ASSERT_TRUE(reply && reply->ok()) << (reply ? reply->error() : "not mine");
    ASSERT_TRUE(m.state);
    const json cut = json::parse(*m.state);
    ASSERT_EQ(cut["slices"].size(), 8u);

    Sweep sweep{"pruv", {{{m.params, cut.dump()}, {}}}, {}, Signal(8 * 12000, 0.0f), {}, 36};
    for (const double tune : {-24.0, 0.0, 24.0}) {
        json loud = cut;
        for (json& slice : loud["slices"]) {
            slice["gain_db"] = 12.0;
            slice["tune"] = tune;
        }
        sweep.bases[0].own.push_back({m.params, loud.dump()});
    }
    for (int k = 0; k < 8; ++k) {
        sweep.notes.push_back(note_at(Kind::note_on, std::uint64_t(k) * 12000, 36 + k, 1.0));
        sweep.notes.push_back(note_at(Kind::note_off, std::uint64_t(k) * 12000 + 9000, 36 + k));
        for (const char* key : {"gain_db", "tune"}) {
            sweep.fields.push_back({"/slices/" + std::to_string(k) + "/" + key,
                                    "slices[" + std::to_string(k) + "]." + key, Field::Kind::f64});
        }
    }
    run_sweep(*this, sweep, 8, 4201);
}

// The drum sampler on a one-pad kit of its own: the pad's level, EQ gains, make-up and transient shaping and the
// mic's level set to extremes; its own loudest is every one of them at the top of its row.
TEST_F(StateValueRanges, SeededKitStatesWithExtremeValuesPlayNoLouderThanThePadControlsCan) {
    const fs::path kit = tmp.path() / "one-pad";
    fs::create_directories(kit / "samples");
    ASSERT_TRUE(assets::write_wav((kit / "samples" / "k.wav").string(), {korvane_test::sine(200, 0.5, kRate, 9600)},
                                  24, 48000)
                    .ok());
    std::ofstream((kit / "kit.json").string())
        << json{{"name", "One pad"},
                {"pads",
                 {{{"note", 36},
                   {"name", "Kick"},
                   {"layers", {{{"vel", {1, 127}}, {"rr", {{{"files", {{"main", "samples/k.wav"}}}}}}}}}}}}}
               .dump(2);
    const std::vector<const char*> pad_fields = {"level_db",   "eq_low_db",      "eq_mid1_db",      "eq_mid2_db",
                                                 "eq_high_db", "comp_makeup_db", "trans_attack_db", "trans_sustain_db"};
    const dsp::ParamMap params = dsp::default_params("gravlok");
    const json base = {{"kit", kit.string()}, {"pads", {{"36", json::object()}}}, {"mics", {{"main", json::object()}}}};
    json loud = base;
    for (const auto& [field, top] : {std::pair{"level_db", 12.0}, {"eq_low_db", 18.0}, {"eq_mid1_db", 18.0},
                                     {"eq_mid2_db", 18.0}, {"eq_high_db", 18.0}, {"comp_makeup_db", 24.0},
                                     {"trans_attack_db", 12.0}, {"trans_sustain_db", 12.0}}) {
        loud["pads"]["36"][field] = top;
    }
    loud["mics"]["main"]["level_db"] = 12.0;

    Sweep sweep{"gravlok", {{{params, base.dump()}, {{params, loud.dump()}}}}, {}, Signal(24000, 0.0f),
                {note_at(Kind::note_on, 0, 36, 1.0), note_at(Kind::note_off, 12000, 36)}, 36};
    for (const char* f : pad_fields) sweep.fields.push_back({std::string("/pads/36/") + f, std::string("pads.36.") + f});
    sweep.fields.push_back({"/mics/main/level_db", "mics.main.level_db"});
    run_sweep(*this, sweep, 8, 977);
}

// The flagship synthesizer playing a user wavetable: the table's frame and harmonic counts set to extremes (the
// data, two frames of 16 harmonics, is then read with other counts); its own loudest is the loudest of the tables
// those counts can make of it, a sine or 16 or 32 harmonics in phase, and of every harmonic at the largest counts.
TEST_F(StateValueRanges, SeededUserTableStatesWithExtremeCountsPlayNoLouderThanTheLargestTable) {
    const auto table = [](std::uint64_t frames, std::uint64_t harm) {
        std::string bytes;
        for (std::uint64_t i = 0; i < frames * harm; ++i) bytes += std::string("\xff\xff\x00\x00", 4);
        return json{{"name", "Edge"}, {"about", ""}, {"frames", frames}, {"harm", harm},
                    {"data", core::base64::encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                                  core::base64::Padding::required)}};
    };
    dsp::ParamMap params = dsp::default_params("nimb");
    params["osc1_table"] = 160.0;
    std::vector<host::ScriptEvent> chord;
    for (int key : {48, 60, 64, 67}) {
        chord.push_back(note_at(Kind::note_on, 0, key, 1.0));
        chord.push_back(note_at(Kind::note_off, 18000, key));
    }
    Sweep sweep{"nimb",
                {{{params, json{{"user", {table(2, 16)}}}.dump()}, {}}},
                {{"/user/0/frames", "user[0].frames", Field::Kind::count}, {"/user/0/harm", "user[0].harm", Field::Kind::count}},
                Signal(24000, 0.0f),
                chord,
                std::nullopt};
    for (auto [frames, harm] : {std::pair{1, 1}, {1, 16}, {1, 32}, {32, 1023}}) {
        sweep.bases[0].own.push_back({params, json{{"user", {table(frames, harm)}}}.dump()});
    }
    run_sweep(*this, sweep, 6, 31);
}

}  // namespace
