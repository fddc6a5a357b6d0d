// The sampler's state document (reading, writing, user values and aliases) and its effective values (kit, mix
// and host layers, pad lookup, load requests, missing kits, the default state).
#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "assets/decode.h"
#include "assets/resample.h"
#include "assets/write_wav.h"
#include "core/json_number.h"
#include "dsp/gravlok/library/keep.h"
#include "dsp/gravlok/library/kits.h"
#include "dsp/gravlok/library/save_kit.h"
#include "support/fixtures.h"
#include "dsp/gravlok/mod/base.h"
#include "dsp/gravlok/state/state.h"
#include "dsp/records.h"
#include "kit_files.h"
#include "support/settings_sandbox.h"

namespace {

using namespace dsp::gravlok;
using state::State;
namespace f = state::pad_field;

TEST(GravlokState, EncodesInItsFixedOrder) {
    EXPECT_EQ(State::encode(State{}), std::nullopt);
    State raw_off;
    raw_off.raw = false;
    EXPECT_EQ(State::encode(raw_off), std::nullopt);

    struct Case {
        const char* what;
        State state;
        const char* text;
    };
    State raw;
    raw.raw = true;
    State full;
    full.kit = "/kits/a";
    full.kit_id = "a";
    full.pads[36]["level_db"] = -3;
    full.pads[9]["tune_st"] = 1.5;
    full.pads[9]["choke"] = 2;
    full.mics["room"]["level_db"] = -6;
    full.mics["Close"]["mute"] = 1;
    kit::Assign a;
    a.note = 38;
    a.file = "/x/snare.wav";
    full.samples.push_back(a);
    full.mix = "Punchy";
    State user_kit;
    user_kit.kit = "/kits/user/twomic";
    user_kit.kit_id = "twomic";
    user_kit.kit_kind = library::Kind::user;
    State pack = user_kit;
    pack.kit = "/kits/twomic";
    pack.kit_kind = library::Kind::pack;
    pack.raw = true;
    const Case cases[] = {
        {"raw", raw, R"({"kit":null,"kit_id":null,"pads":{},"mics":{},"samples":[],"raw":true})"},
        {"full", full,
         R"({"kit":"/kits/a","kit_id":"a","pads":{"9":{"choke":2.0,"tune_st":1.5},"36":{"level_db":-3.0}},)"
         R"("mics":{"Close":{"mute":1.0},"room":{"level_db":-6.0}},)"
         R"("samples":[{"note":38,"file":"/x/snare.wav","mode":"replace","layer":null,"vel":null,"mic":null,"name":null}],)"
         R"("mix":"Punchy"})"},
        // The kind, written last when known: states written before it read as they did, and write as they did.
        {"a user kit", user_kit,
         R"({"kit":"/kits/user/twomic","kit_id":"twomic","pads":{},"mics":{},"samples":[],"kit_kind":"user"})"},
        {"a pack", pack,
         R"({"kit":"/kits/twomic","kit_id":"twomic","pads":{},"mics":{},"samples":[],"raw":true,"kit_kind":"pack"})"},
    };
    for (const auto& c : cases) {
        const auto text = State::encode(c.state);
        ASSERT_TRUE(text) << c.what;
        EXPECT_EQ(*text, c.text) << c.what;
        EXPECT_EQ(State::parse(*text), c.state) << c.what;
    }
}

TEST(GravlokState, ReadsLenientlyAndRefusesWholly) {
    const char* defaults[] = {
        "",
        "{}",
        "null",
        "[1]",
        "not json",
        R"({"pads":{"x":{}}})",
        R"({"pads":{"300":{}}})",
        R"({"pads":{"36":{"level_db":"loud"}}})",
        R"({"kit":"a","kit":"b"})",
        R"({"raw":1})",
        R"({"samples":[{"note":36}]})",
        R"({"kit":"a"} x)",
        R"({"kit_kind":"user","kit_kind":"pack"})",
        R"([null,null,{},{},[],null,false,"user",1])",
    };
    for (const char* text : defaults) EXPECT_EQ(State::parse(std::string(text)), State{}) << text;
    EXPECT_EQ(State::parse(std::optional<std::string>{}), State{});

    const State s = State::parse(std::string(R"( {"other":[1,2],"pads":{"36":{"level_db":-6}},"kit":"/k"} )"));
    ASSERT_EQ(s.pads.count(36), 1u);
    EXPECT_EQ(s.pads.at(36).at("level_db"), -6);
    EXPECT_EQ(*State::encode(s), R"({"kit":"/k","kit_id":null,"pads":{"36":{"level_db":-6.0}},"mics":{},"samples":[]})");

    const State arr = State::parse(std::string(R"(["/k","id",{"40":{"pan":1}}])"));
    EXPECT_EQ(arr.kit, "/k");
    EXPECT_EQ(arr.kit_id, "id");
    EXPECT_EQ(arr.pads.at(40).at("pan"), 1);
    EXPECT_EQ(State::parse(std::string(R"(["/k","id",{},{},[],null,false,"user"])")).kit_kind, library::Kind::user);

    // A kind this version does not know: the kit is found by its id alone.
    const State later = State::parse(std::string(R"({"kit_id":"a","kit_kind":"cloud"})"));
    EXPECT_EQ(later.kit_id, "a");
    EXPECT_EQ(later.kit_kind, std::nullopt);

    // An assignment beyond the 128 notes is dropped; the rest of the text reads.
    const State high = State::parse(std::string(
        R"({"kit":"/k","samples":[{"note":200,"file":"a.wav"},{"note":36,"file":"b.wav"}]})"));
    ASSERT_EQ(high.samples.size(), 1u);
    EXPECT_EQ(high.samples[0].note, 36);
}

// Each field of the state with a value of the wrong type: the kit kind reads as unknown and the rest of the state
// loads; any other field refuses the whole text. Either way the reader says which field and what it holds.
TEST(GravlokState, AFieldOfTheWrongTypeIsToldNamingIt) {
    State with_id;
    with_id.kit = "/k";
    with_id.kit_id = "a";
    with_id.pads[36]["level_db"] = -6;
    State array_form;
    array_form.kit = "/k";
    array_form.kit_id = "a";
    const char* kKindNote = ", so the kit is looked for as in a state that kept no kind";
    const struct {
        const char* text;
        State loads;
        std::string said;  // why it was refused, or the note on what it read as unknown; empty: nothing to say
    } cases[] = {
        {R"({"kit":"/k","kit_id":"a","pads":{"36":{"level_db":-6}},"kit_kind":5})", with_id,
         std::string("\"kit_kind\": invalid type: integer `5`, expected \"pack\" or \"user\"") + kKindNote},
        {R"({"kit":"/k","kit_id":"a","pads":{"36":{"level_db":-6}},"kit_kind":{"a":1}})", with_id,
         std::string("\"kit_kind\": invalid type: map, expected \"pack\" or \"user\"") + kKindNote},
        {R"({"kit":"/k","kit_id":"a","pads":{"36":{"level_db":-6}},"kit_kind":"cloud"})", with_id,
         std::string("\"kit_kind\": invalid type: string \"cloud\", expected \"pack\" or \"user\"") + kKindNote},
        {R"({"kit":"/k","kit_id":"a","pads":{"36":{"level_db":-6}},"kit_kind":null})", with_id, ""},
        {R"(["/k","a",{},{},[],null,false,true])", array_form,
         std::string("\"kit_kind\": invalid type: boolean `true`, expected \"pack\" or \"user\"") + kKindNote},
        {R"({"kit":5,"kit_id":"a"})", {}, "\"kit\": invalid type: integer `5`, expected a string or null"},
        {R"({"kit":"/k","kit_id":["a"]})", {}, "\"kit_id\": invalid type: sequence, expected a string or null"},
        {R"({"kit":"/k","pads":[]})", {}, "\"pads\": invalid type: sequence, expected a map of notes"},
        {R"({"kit":"/k","pads":{"36":-6}})", {}, "\"pads.36\": invalid type: integer `-6`, expected a map of numbers"},
        {R"({"kit":"/k","pads":{"36":{"level_db":"-6 dB"}}})", {},
         "\"pads.36.level_db\": invalid type: string \"-6 dB\", expected a number"},
        {R"({"kit":"/k","pads":{"kick":{}}})", {}, "\"pads\": the key \"kick\" is not a note from 0 to 255"},
        {R"({"kit":"/k","mics":"room"})", {}, "\"mics\": invalid type: string \"room\", expected a map of mics"},
        {R"({"kit":"/k","mics":{"room":{"mute":true}}})", {},
         "\"mics.room.mute\": invalid type: boolean `true`, expected a number"},
        {R"({"kit":"/k","samples":{}})", {}, "\"samples\": invalid type: map, expected a sequence of assignments"},
        {R"({"kit":"/k","samples":[{"note":"36","file":"a.wav"}]})", {}, "\"samples\": invalid type: string \"36\""},
        {R"({"kit":"/k","mix":1.5})", {}, "\"mix\": invalid type: floating point `1.5`, expected a string or null"},
        {R"({"kit":"/k","raw":1})", {}, "\"raw\": invalid type: integer `1`, expected true or false"},
        {R"("/k")", {}, "invalid type: string \"/k\", expected a map"},
        {R"({"kit":"a","kit":"b"})", {}, "duplicate field `kit` at line 1 column 16"},
        {R"([null,null,{},{},[],null,false,"user",1])", {}, "it is a sequence of 9 values, more than the 8 it holds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const State::Reading r = State::read(c.text);
        EXPECT_EQ(r.state, c.loads);
        EXPECT_EQ(State::parse(std::string(c.text)), c.loads);
        std::string said = r.refused.value_or("");
        for (const std::string& n : r.notes) said += n;
        if (c.said.empty()) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;  // the assignment reader goes on with where it stood
        }
        EXPECT_TRUE(!r.refused || r.notes.empty());
        EXPECT_EQ(r.refused.has_value(), c.loads == State{} && !c.said.empty()) << said;
    }
}

TEST(GravlokState, UserValuesAreClampedRoundedOrRemoved) {
    struct Case {
        std::size_t field;
        double value, base;
        std::optional<double> stored;
    } cases[] = {
        {f::choke, 3.4, -1, 3},         {f::gated, 0.5, 0, 1},          {f::level_db, -100, 0, -48},
        {f::level_db, -3.0000000001, -3, std::nullopt},                  {f::hit, 8.6, 0, 8},
        {f::lowpass_hz, 5000.25, 20000, 5000.25},
    };
    for (const auto& c : cases) {
        State s;
        s.set_pad_on(36, c.field, c.value, c.base);
        const std::string key(state::pad_fields()[c.field].name);
        if (c.stored) {
            ASSERT_EQ(s.pads.count(36), 1u) << key;
            EXPECT_EQ(s.pads.at(36).at(key), *c.stored) << key;
        } else {
            EXPECT_EQ(s.pads.count(36), 0u) << key;
        }
    }
    State s;
    s.set_pad_on(36, f::pan, 0.5, 0);
    s.set_pad_on(36, f::tune_st, 2, 0);
    s.set_pad_on(36, f::pan, 0, 0);
    EXPECT_EQ(s.pads.at(36).size(), 1u);
    s.set_pad_on(36, f::tune_st, 0, 0);
    EXPECT_TRUE(s.pads.empty());
    s.set_mic_on("OH", 2, 0.7, 0);
    EXPECT_EQ(s.mics.at("OH").at("mute"), 1);
    s.set_mic_on("OH", 2, 0, 0);
    EXPECT_TRUE(s.mics.empty());
}

TEST(GravlokState, LaysUserValuesOverAndClampsThem) {
    const State s = State::parse(std::string(
        R"({"pads":{"36":{"cutoff":500,"level_db":1000,"decay_ms":-5,"choke":1e30}},"mics":{"OH":{"level_db":-6,"mute":1}}})"));
    const auto v = s.pad_over(36, state::pad_defaults());
    EXPECT_EQ(v[f::lowpass_hz], 20000);  // an alias is no stored key
    EXPECT_EQ(v[f::level_db], 12);
    EXPECT_EQ(v[f::decay_ms], 10);
    EXPECT_EQ(v[f::choke], 16);
    const auto m = s.mic_over("OH", {0, 0, 0});
    EXPECT_EQ(m[0], -6);
    EXPECT_EQ(m[2], 1);
    EXPECT_EQ(s.mic_over("oh", {0, 0, 0})[0], 0);
}

// The ends of every range the state reader takes, one row per field: the note of a pad's values and of a sample
// assignment, and every pad and mic value. At either end the value is taken as written: nothing is said, the
// value is the one laid over the kit's (or the assignment is kept), and the text writes back with it. One step
// past an end is what the manual says: a pad or sample above note 127 is told and not used, a note below 0 is no
// note and refuses the text, a value past its row's range is told and plays held to the nearer end.
TEST(GravlokState, EveryRangeEndIsTakenAndOnePastIsHeldOrRefused) {
    enum class Past { told, refused, held };
    struct Ends {
        std::string field;                   // as the reader names it
        std::function<std::string(double)> text;
        std::function<std::optional<double>(const State&)> taken;  // the value read, as it plays
        double lowest, highest, below, above;
        Past below_is, above_is;
        std::string says_above;  // the start of the line one step above the top says
    };
    const auto num = [](double v) { return core::number_text(v); };
    std::vector<Ends> rows = {
        {"pads.N", [&](double v) { return R"({"pads":{")" + num(v) + R"(":{"level_db":-3}}})"; },
         [](const State& s) -> std::optional<double> {
             for (const auto& [note, values] : s.pads) {
                 // A pad above note 127 plays nowhere: the runtime's tables hold notes 0 to 127.
                 if (note <= 127 && s.pad_over(note, state::pad_defaults())[f::level_db] == -3) return note;
             }
             return std::nullopt;
         },
         0, 127, -1, 128, Past::refused, Past::told, "\"pads.128\": there is no pad above note 127"},
        {"samples[0].note", [&](double v) { return R"({"samples":[{"note":)" + num(v) + R"(,"file":"a.wav"}]})"; },
         [](const State& s) -> std::optional<double> {
             if (s.samples.size() != 1) return std::nullopt;
             return s.samples[0].note;
         },
         0, 127, -1, 128, Past::refused, Past::told, "\"samples[0]\": note 128 is above the pads' 0 to 127"},
    };
    const auto value_rows = [&](std::span<const state::Field> table, const std::string& where, bool pad) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            const state::Field& row = table[i];
            const double step = state::stepped(row) ? 1.0 : (row.max - row.min) / 1000;
            const std::string name(row.name);
            rows.push_back(
                {where + "." + name,
                 [=](double v) {
                     return std::string(R"({")") + (pad ? "pads" : "mics") + R"(":{")" + (pad ? "127" : "room") +
                            R"(":{")" + name + R"(":)" + core::number_text(v) + "}}}";
                 },
                 [=](const State& s) -> std::optional<double> {
                     if (pad) return s.pad_over(127, state::pad_defaults())[i];
                     return s.mic_over("room", state::mic_defaults())[i];
                 },
                 row.min, row.max, row.min - step, row.max + step, Past::held, Past::held,
                 "\"" + where + "." + name + "\": " + core::number_text(row.max + step) + " lies outside " +
                     core::number_text(row.min) + " to " + core::number_text(row.max)});
        }
    };
    value_rows(state::pad_fields(), "pads.127", true);
    value_rows(state::mic_fields(), "mics.room", false);

    for (const Ends& row : rows) {
        for (const double v : {row.lowest, row.highest}) {
            const std::string text = row.text(v);
            SCOPED_TRACE(text);
            const State::Reading r = State::read(text);
            EXPECT_EQ(r.refused, std::nullopt);
            EXPECT_TRUE(r.notes.empty()) << r.notes.front();
            EXPECT_EQ(row.taken(r.state), std::optional<double>(v));
            const std::optional<std::string> back = State::encode(r.state);
            ASSERT_TRUE(back);
            EXPECT_EQ(State::read(*back).state, r.state) << *back;
            EXPECT_EQ(row.taken(State::read(*back).state), std::optional<double>(v)) << *back;
        }
        for (const auto& [v, is, end] : {std::tuple{row.below, row.below_is, row.lowest},
                                         std::tuple{row.above, row.above_is, row.highest}}) {
            const std::string text = row.text(v);
            SCOPED_TRACE(text);
            const State::Reading r = State::read(text);
            std::string said = r.refused.value_or("");
            for (const std::string& n : r.notes) said += n;
            EXPECT_FALSE(said.empty()) << "nothing was said";
            EXPECT_EQ(r.refused.has_value(), is == Past::refused) << said;
            if (is == Past::held) {
                EXPECT_EQ(row.taken(r.state), std::optional<double>(end));
            } else if (is == Past::told) {
                EXPECT_EQ(row.taken(r.state), std::nullopt);
            }
            if (v == row.above) {
                EXPECT_EQ(said.rfind(row.says_above, 0), 0u) << said;
            }
        }
    }
}

TEST(GravlokState, FieldNamesAndAliases) {
    struct Case {
        const char* name;
        std::optional<std::size_t> field;
    } cases[] = {
        {"  CUTOFF ", f::lowpass_hz}, {"LOWPASS_HZ", f::lowpass_hz}, {"low_cut", f::highpass_hz},
        {"volume ", f::level_db},     {"rr", f::hit},                {"punch", f::trans_attack_db},
        {"eq_mid2_q", f::eq_mid2_q},  {"Pan", f::pan},               {"loudness", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(state::field(c.name), c.field) << c.name;
    EXPECT_EQ(state::pad_fields().size(), 39u);
    EXPECT_EQ(state::mic_fields().size(), 3u);
    EXPECT_EQ(state::kit_rows().size(), 16u);
}

// ---- Effective values ----

kit::Manifest mixed_kit() {
    auto doc = kit::parse_manifest(R"({
      "mics": ["close", "room"],
      "mix": {"room": {"mute": 1, "level_db": -3}},
      "pads": [
        {"note": 36, "name": "Kick", "group": "kick", "settings": {"decay": 400, "level_db": 50}, "layers": []},
        {"note": 38, "name": "Snare", "group": "snare", "layers": []},
        {"note": 42, "name": "Closed Hat", "group": "hats", "layers": []},
        {"note": 46, "name": "Open Hat", "group": "hats", "layers": []},
        {"note": 45, "name": "Mid Tom", "group": "toms", "layers": []},
        {"note": 48, "name": "High Tom", "group": "toms", "layers": []}
      ],
      "mixes": [
        {"name": "Punchy", "pads": {"High Tom": {"level_db": 0}, "group:TOMS": {"level_db": -3}, "all": {"level_db": -6}},
         "mics": {"close": {"pan": -0.5}}, "bus": {"glue": 0.4}},
        {"name": "Soft", "bus": {"level_db": -6}}
      ]})");
    EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error());
    return *doc;
}

TEST(GravlokBase, KitThenMixLayers) {
    const auto m = mixed_kit();
    const Base b = base(State{}, m);
    EXPECT_EQ(b.mix, "Punchy");
    EXPECT_EQ(b.pad(36)[f::decay_ms], 400);
    EXPECT_EQ(b.pad(38)[f::level_db], -6);
    EXPECT_EQ(b.pad(45)[f::level_db], -3);
    EXPECT_EQ(b.pad(48)[f::level_db], 0);
    EXPECT_EQ(b.pad(36)[f::level_db], -6);  // the mix over the kit's clamped 12
    EXPECT_EQ(b.pad(100), state::pad_defaults());
    EXPECT_EQ(b.mic("room")[2], 1);
    EXPECT_EQ(b.mic("close")[1], -0.5);
    EXPECT_EQ(b.mic("none")[0], 0);

    const auto rows = dsp::records::gravlok().params;
    dsp::ParamMap host = dsp::default_params(dsp::records::gravlok());
    const std::size_t glue = state::kit_row::glue;
    struct {
        double host, effective;
    } cases[] = {{0, 0.4}, {0.3, 0.7}, {1, 1}};
    for (const auto& c : cases) {
        host["glue"] = c.host;
        EXPECT_NEAR(b.param(host, glue), c.effective, 1e-12) << c.host;
    }
    EXPECT_NEAR(b.user_for(glue, 0.5), 0.1, 1e-12);
    EXPECT_EQ(b.param(host, state::kit_row::level_db), rows[0].def);

    State raw;
    raw.raw = true;
    const Base r = base(raw, m);
    EXPECT_FALSE(r.mix);
    EXPECT_EQ(r.pad(38)[f::level_db], 0);
    host["glue"] = 0.3;
    EXPECT_EQ(r.param(host, glue), 0.3);
    EXPECT_EQ(r.user_for(glue, 0.5), 0.5);

    State soft;
    soft.mix = "SOFT";
    EXPECT_EQ(base(soft, m).mix, "Soft");
    soft.mix = "nothing";
    EXPECT_EQ(base(soft, m).mix, "Punchy");
}

TEST(GravlokBase, PadNotes) {
    auto m = mixed_kit();
    struct {
        const char* text;
        std::optional<std::uint8_t> note;
    } cases[] = {
        {"36", 36}, {"+38", 38}, {"35", 36}, {"44", 42}, {"37", std::nullopt}, {"300", std::nullopt},
        {"Kick", 36}, {"open-hat", 46}, {"open_hat", 46}, {"hat", 42}, {"snare", 38}, {"tom", 45},
        {"hats", 42}, {"cowbell", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pad_note(m, c.text), c.note) << c.text;
    m.pads[0].name = "Bass Drum";
    EXPECT_EQ(pad_note(m, "kick"), 36);  // by its General MIDI note
}

TEST(GravlokBase, LoadSpecsAndMissingKits) {
    testing_support::SettingsSandbox sandbox;
    const auto root = sandbox.root() / "kits";
    ::setenv("KORVANE_KITS_DIR", root.c_str(), 1);
    ::setenv("KORVANE_PACKS_URL", "https://127.0.0.1:9/", 1);  // nothing listens: a download fails at once
    const auto dir = kit_files::kit(root / "room-kit", R"({"id": "room-kit", "mics": ["close", "room"],
        "mix": {"room": {"mute": 1}}, "pads": []})");

    State s;
    s.kit = dir.string();
    auto spec = spec_for(s, 44100);
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->muted, std::vector<std::string>{"room"});
    EXPECT_EQ(spec->rate, 44100);
    s.mics["room"]["mute"] = 0;
    EXPECT_TRUE(spec_for(s, 48000)->muted.empty());
    EXPECT_FALSE(missing_kit(s));

    State by_id;
    by_id.kit_id = "room-kit";
    EXPECT_EQ(resolve_dir(by_id), dir);

    State gone;
    gone.kit = (sandbox.root() / "elsewhere" / "lost-kit").string();
    EXPECT_FALSE(spec_for(gone, 48000));
    const auto missing = missing_kit(gone);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->id, "lost-kit");
    EXPECT_EQ(missing->stage, "waiting");
    EXPECT_EQ(missing->name, "Lost Kit");
    EXPECT_FALSE(missing->starter);
    EXPECT_EQ(missing->folder, gone.kit);
    EXPECT_FALSE(missing_kit(State{}));
    ::unsetenv("KORVANE_KITS_DIR");
    ::unsetenv("KORVANE_PACKS_URL");
}

// A kit whose folder has gone says so, with its path, whatever became of the download tried in its place; a
// kit known only by its id speaks of the download.
TEST(GravlokBase, AMissingKitFolderIsNamedWithItsPath) {
    testing_support::SettingsSandbox sandbox;
    const auto kits = sandbox.root() / "kits";
    ::setenv("KORVANE_KITS_DIR", kits.c_str(), 1);
    const std::string in_kits = (kits / "my-room").string();
    const std::string elsewhere = (sandbox.root() / "drums" / "my-room").string();
    struct Case {
        Missing missing;
        MissingText text;
    } cases[] = {
        {{"my-room", "My Room", "failed", "cannot connect", 0, 0, false, in_kits, {}},
         {"The folder of My Room is missing from the kits folder.", in_kits,
          "It couldn't be downloaded either: cannot connect"}},
        {{"my-room", "My Room", "unavailable", "no such pack", 0, 0, false, elsewhere, {}},
         {"The folder of My Room is missing.", elsewhere,
          "It isn't in the kit library either. Pick another kit; your pad settings stay."}},
        {{"my-room", "My Room", "failed", std::nullopt, 0, 0, false, in_kits, {}},
         {"The folder of My Room is missing from the kits folder.", in_kits, "It couldn't be downloaded either."}},
        {{"my-room", "My Room", "failed", "cannot connect", 0, 0, false, std::nullopt, {}},
         {"Couldn't download My Room. Check your connection.", "cannot connect", ""}},
        {{"velvet-shed", "Velvet Shed", "failed", std::nullopt, 0, 0, true, std::nullopt, {}},
         {"Couldn't download the starter kit. Check your connection.", "", ""}},
        {{"my-room", "My Room", "unavailable", std::nullopt, 0, 0, false, std::nullopt, {}},
         {"My Room isn't installed on this computer.",
          "It isn't in the kit library either. Pick another kit; your pad settings stay.", ""}},
        {{"dup", "Dup", "unavailable", std::nullopt, 0, 0, false, elsewhere, {"\"Dup Edited\" at /k/user/b", "\"Dup\" at /k/user/a"}},
         {"The folder of Dup is missing.", elsewhere,
          "It could be any of 2 kits of its id: \"Dup Edited\" at /k/user/b, \"Dup\" at /k/user/a. Pick the one it is."}},
        {{"dup", "Dup", "unavailable", std::nullopt, 0, 0, false, std::nullopt, {"\"A\" at /k/a", "\"B\" at /k/b"}},
         {"Dup could be more than one kit.", "It could be any of 2 kits of its id: \"A\" at /k/a, \"B\" at /k/b. Pick the one it is.", ""}},
    };
    for (const auto& c : cases) {
        const MissingText t = missing_text(c.missing);
        EXPECT_EQ(t.title, c.text.title);
        EXPECT_EQ(t.second, c.text.second);
        EXPECT_EQ(t.third, c.text.third);
    }
    // Through the state: a kit loaded from the kits folder whose folder was then removed.
    State gone;
    gone.kit = in_kits;
    gone.kit_id = "my-room";
    const auto missing = missing_kit(gone);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->folder, in_kits);
    EXPECT_EQ(missing_text(*missing).second, in_kits);
    EXPECT_EQ(missing->could_be, std::vector<std::string>{});
    // Two user kits of its id left, neither under its folder's name: both named, no download waited for.
    kit_files::kit(kits / "user" / "a", kit_files::doc("my-room", "Room A"));
    kit_files::kit(kits / "user" / "b", kit_files::doc("my-room", "Room B"));
    gone.kit_kind = library::Kind::user;
    const auto several = missing_kit(gone);
    ASSERT_TRUE(several);
    EXPECT_EQ(several->stage, "unavailable");
    EXPECT_EQ(several->could_be, (std::vector<std::string>{"\"Room A\" at " + (kits / "user" / "a").string(),
                                                           "\"Room B\" at " + (kits / "user" / "b").string()}));
    ::unsetenv("KORVANE_KITS_DIR");
}

TEST(GravlokBase, DefaultStateChoosesAnInstalledKit) {
    testing_support::SettingsSandbox sandbox;
    const auto root = sandbox.root() / "kits";
    ::setenv("KORVANE_KITS_DIR", root.c_str(), 1);
    ::setenv("KORVANE_PACKS_URL", "https://127.0.0.1:9/", 1);

    // Nothing installed: the starter pack, by id.
    EXPECT_EQ(default_state(),
              R"({"kit":null,"kit_id":"velvet-shed","pads":{},"mics":{},"samples":[],"kit_kind":"pack"})");

    kit_files::kit(root / "user" / "mine", R"({"id": "mine", "name": "Mine"})");
    EXPECT_EQ(State::parse(default_state()).kit_id, "mine");
    EXPECT_EQ(State::parse(default_state()).kit_kind, library::Kind::user);
    kit_files::kit(root / "beats", R"({"id": "beats", "name": "Beats", "category": "electronic"})");
    EXPECT_EQ(State::parse(default_state()).kit_id, "beats");
    kit_files::kit(root / "wood", R"({"id": "wood", "name": "Wood", "category": "acoustic"})");
    const State chosen = State::parse(default_state());
    EXPECT_EQ(chosen.kit_id, "wood");
    EXPECT_EQ(chosen.kit, (root / "wood").string());
    EXPECT_EQ(chosen.kit_kind, library::Kind::pack);
    ::unsetenv("KORVANE_KITS_DIR");
    ::unsetenv("KORVANE_PACKS_URL");
}

}  // namespace

// ---- Saving a user kit ----


namespace {

TEST(GravlokSave, SavesTheFixtureKitAsAUserKit) {
    testing_support::SettingsSandbox sandbox;
    const auto root = sandbox.root() / "kits";
    const auto source_dir = testing_support::fixtures_dir() / "kits" / "black-pearl";
    const auto extra = sandbox.root() / "clap.wav";
    std::vector<float> clap(9600, 0.0f);
    for (std::size_t i = 1000; i < clap.size(); ++i) clap[i] = 0.4f * float(std::sin(0.07 * double(i)));
    ASSERT_TRUE(assets::write_wav(extra.string(), {clap}, 32, 48000).ok());

    State s;
    s.kit = source_dir.string();
    kit::Assign a;
    a.note = 39;
    a.file = extra.string();
    s.samples.push_back(a);
    s.pads[36]["level_db"] = -4;
    s.mics["main"]["pan"] = 0.25;
    const auto saved = library::save_user_kit(root, s, "  My Pearl ", std::string("Breaks"));
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(*saved, root / "user" / "my-pearl");
    EXPECT_FALSE(std::filesystem::exists(root / "user" / ".saving-my-pearl"));
    EXPECT_TRUE(std::filesystem::exists(*saved / "LICENSE.txt"));

    auto doc = kit::Manifest::read(*saved);
    ASSERT_TRUE(doc.ok()) << doc.error();
    EXPECT_EQ(doc->name, "My Pearl");
    EXPECT_EQ(doc->category, "breaks");
    EXPECT_EQ(doc->about.rfind("Made from Black Pearl. ", 0), 0u);
    EXPECT_EQ(doc->mix.at("main").at("pan"), 0.25);
    const auto* kick = doc->pad(36);
    ASSERT_TRUE(kick);
    EXPECT_EQ(kick->settings.at("level_db"), -4);
    EXPECT_EQ(kick->layers[0].rr[0].files.at("main"), "samples/36-kick-v1-a-main.flac");
    const auto* assigned = doc->pad(39);
    ASSERT_TRUE(assigned);
    const std::string clap_file = assigned->layers[0].rr[0].files.at("main");

    // The assigned WAV at 48 kHz: trimmed to 48 frames before its first loud sample, 24-bit.
    auto back = assets::decode((*saved / clap_file).string());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->rate, 48000);
    std::size_t first = 0;
    while (std::abs(clap[first]) <= 0.003f) ++first;
    ASSERT_EQ(back->channels[0].size(), clap.size() - (first - 48));
    for (std::size_t i = 0; i < back->channels[0].size(); ++i)
        ASSERT_NEAR(back->channels[0][i], clap[i + first - 48], 2e-7f) << i;

    // A 44.1 kHz source comes back resampled to 48 kHz, cut at the earliest sound of any of the pad's layers (a
    // cross-fade plays two at once).
    const auto src_doc = kit::Manifest::read(source_dir);
    std::optional<assets::Channels> expected;
    std::size_t start = SIZE_MAX;
    for (const kit::LayerDef& layer : src_doc->pad(36)->layers) {
        auto src = assets::decode((source_dir / layer.rr[0].files.at("main")).string());
        ASSERT_TRUE(src.ok()) << src.error();
        auto resampled = assets::resample(src->channels, src->rate, 48000);
        std::size_t first_loud = 0;
        while (std::abs(resampled[0][first_loud]) <= 0.003f) ++first_loud;
        start = std::min(start, first_loud);
        if (!expected) expected = std::move(resampled);
    }
    ASSERT_EQ(src_doc->pad(36)->layers.size(), 5u);
    auto kick_back = assets::decode((*saved / kick->layers[0].rr[0].files.at("main")).string());
    ASSERT_TRUE(kick_back.ok());
    EXPECT_EQ(kick_back->rate, 48000);
    start = start > 48 ? start - 48 : 0;
    ASSERT_EQ(kick_back->channels[0].size(), (*expected)[0].size() - start);
    float worst = 0;
    for (std::size_t i = 0; i < kick_back->channels[0].size(); ++i)
        worst = std::max(worst, std::abs(kick_back->channels[0][i] - (*expected)[0][i + start]));
    EXPECT_LT(worst, 2e-7f);
}

// Saving a user kit never deletes what the user keeps beside it: a folder of their own at the kit's name, or the
// copy of the kit an earlier save set aside and never removed (it ended between its renames).
TEST(GravlokSave, WhatStandsAtTheKitsNameIsKept) {
    testing_support::SettingsSandbox sandbox;
    const auto root = sandbox.root() / "kits";
    ::setenv("KORVANE_KITS_DIR", root.c_str(), 1);
    const auto dir = kit_files::kit(sandbox.root() / "src", R"({"pads": [{"note": 36, "layers": [{"vel": [1, 127],
        "rr": [{"files": {"main": "kick.wav"}}]}]}]})");
    ASSERT_TRUE(assets::write_wav((dir / "kick.wav").string(), {std::vector<float>(480, 0.5f)}, 24, 48000).ok());
    State s;
    s.kit = dir.string();
    kit_files::write(root / "user" / "mine" / "notes.txt", "my notes");
    kit_files::write(root / "user" / ".replaced-mine" / "kit.json", "{}");
    kit_files::write(root / "user" / ".replaced-mine" / "samples" / "only-here.wav", "only here");
    const auto saved = library::save_user_kit(root, s, "Mine", std::nullopt);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_TRUE(kit::Manifest::read(*saved).ok());
    std::vector<std::string> kept;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root / "user")) {
        const std::string rel = e.path().lexically_relative(root / "user").string();
        if (e.is_regular_file() && !rel.starts_with(".korvane-lock")) kept.push_back(rel);  // lock files stay
    }
    std::sort(kept.begin(), kept.end());
    // The set-aside copy could not go back (the folder of notes held the name): it is kept under a visible name.
    // The folder of notes stays where it is; the kit goes to the first free folder.
    EXPECT_EQ(*saved, root / "user" / "mine-2");
    EXPECT_EQ(kept, (std::vector<std::string>{"mine (kept)/kit.json", "mine (kept)/samples/only-here.wav",
                                              "mine-2/kit.json", "mine-2/samples/36-pad-36-v1-a-main.flac",
                                              "mine/notes.txt"}));
    ::unsetenv("KORVANE_KITS_DIR");
}

// A name whose kit a live save set aside (or prepared) is taken: that kit goes back to it when the save ends, so a
// save of a new kit takes the next free name and leaves the copy as it is.
TEST(GravlokSave, ANameWhoseKitIsSetAsideIsTaken) {
    for (const std::string prefix : {".replacing-", ".saving-"}) {
        SCOPED_TRACE(prefix);
        testing_support::SettingsSandbox sandbox;
        const auto root = sandbox.root() / "kits";
        // This process is the live one: nothing puts its copy back meanwhile.
        const std::string hidden = prefix + "mine-" + std::to_string(::getpid()) + "-0a1b2c3d";
        kit_files::kit(root / "user" / hidden, R"({"id": "mine", "name": "Mine", "about": "set aside"})");
        const auto dir = kit_files::kit(sandbox.root() / "src", R"({"pads": []})");
        State s;
        s.kit = dir.string();
        const auto saved = library::save_user_kit(root, s, "Mine", std::nullopt);
        ASSERT_TRUE(saved.ok()) << saved.error();
        EXPECT_EQ(*saved, root / "user" / "mine-2");
        EXPECT_EQ(kit::Manifest::read(root / "user" / hidden)->about, "set aside");
    }
}

// A source kit of one pad whose sample (a 48 kHz FLAC, which a save copies as it is) holds `level`.
std::filesystem::path source_kit(const std::filesystem::path& folder, const std::string& about, float level) {
    kit_files::kit(folder, R"({"name": "Source", "about": ")" + about + R"(", "pads": [{"note": 36, "layers": [{"vel":
        [1, 127], "rr": [{"files": {"main": "kick.flac"}}]}]}]})");
    EXPECT_TRUE(library::write_flac24(folder / "kick.flac", {std::vector<float>(480, level)}, 48000).ok());
    return folder;
}

// The user kits as the library lists them: "name: about at folder".
std::vector<std::string> user_kits(const std::filesystem::path& root) {
    std::vector<std::string> out;
    for (const library::KitInfo& k : library::installed(root)) {
        if (k.user) out.push_back(k.name + ": " + k.about + " at " + k.path.filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Names that give one folder name each keep their own kit in a folder of their own; the same name in another
// case replaces its kit in its folder, under the new spelling; a name of no Latin letter saves.
TEST(GravlokSave, NamesThatGiveOneFolderNameKeepTheirOwnKits) {
    testing_support::SettingsSandbox sandbox;
    const auto root = sandbox.root() / "kits";
    const struct {
        std::string name, folder;
    } cases[] = {
        {"Rock/Jazz", "rock-jazz"},
        {"Rock Jazz", "rock-jazz-2"},
        {"\xD0\x91\xD0\xBE\xD1\x87\xD0\xBA\xD0\xB0 1", "bochka-1"},  // Бочка 1
        {"\xD0\x9C\xD0\xB0\xD0\xBB\xD1\x8B\xD0\xB9 1", "malyy-1"},   // Малый 1
        {"bochka 1", "bochka-1-2"},
        {"\xE3\x82\xAD\xE3\x83\x83\xE3\x82\xAF", library::folder_name("\xE3\x82\xAD\xE3\x83\x83\xE3\x82\xAF")},  // キック
        {"rock jazz", "rock-jazz-2"},  // "Rock Jazz" again, in another case: replaced
    };
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        State s;
        s.kit = source_kit(sandbox.root() / ("src" + std::to_string(i)), "take " + std::to_string(i), 0.1f * float(i)).string();
        const auto saved = library::save_user_kit(root, s, c.name, std::nullopt);
        ASSERT_TRUE(saved.ok()) << c.name << ": " << saved.error();
        EXPECT_EQ(*saved, root / "user" / c.folder) << c.name;
        std::erase_if(expected, [&](const std::string& e) { return e.ends_with(" at " + c.folder); });
        expected.push_back(c.name + ": Made from Source. take " + std::to_string(i) + " at " + c.folder);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(user_kits(root), expected);
    EXPECT_EQ(kit::Manifest::read(root / "user" / "rock-jazz-2")->id, "rock-jazz-2");
}

// A source kit whose every take (one per pad, layer, round robin and mic) is a tone of its own, 110 Hz for the
// first and 20 Hz higher for each next one: 48 kHz WAVs (which a save converts) and FLACs (which it copies) in
// turn.
struct Take {
    int note;
    std::size_t layer, rr;
    std::string mic, file;
};

std::vector<Take> tone_kit(const std::filesystem::path& folder, const std::vector<std::string>& mics,
                           const std::vector<std::pair<int, std::string>>& pads,
                           const std::vector<std::size_t>& round_robins) {
    std::vector<Take> takes;
    std::string quoted_mics;
    for (const std::string& m : mics) quoted_mics += (quoted_mics.empty() ? "\"" : ", \"") + m + "\"";
    std::string doc = "{\"name\": \"Tones\", \"mics\": [" + quoted_mics + "], \"pads\": [";
    for (std::size_t p = 0; p < pads.size(); ++p) {
        doc += (p ? ", " : "") + std::string("{\"note\": ") + std::to_string(pads[p].first) + ", \"name\": \"" +
               pads[p].second + "\", \"layers\": [";
        for (std::size_t l = 0; l < round_robins.size(); ++l) {
            doc += (l ? ", " : "") + std::string("{\"vel\": [") + std::to_string(1 + 40 * l) + ", " +
                   std::to_string(40 + 40 * l) + "], \"rr\": [";
            for (std::size_t r = 0; r < round_robins[l]; ++r) {
                doc += (r ? ", " : "") + std::string("{\"files\": {");
                for (std::size_t m = 0; m < mics.size(); ++m) {
                    const double hz = 110 + 20 * double(takes.size());
                    const bool flac = takes.size() % 2 == 1;
                    const std::string file = "s/" + std::to_string(takes.size()) + (flac ? ".flac" : ".wav");
                    std::vector<float> tone(960);
                    for (std::size_t i = 0; i < tone.size(); ++i)
                        tone[i] = float(0.5 * std::sin(2 * M_PI * hz * double(i) / 48000));
                    if (flac) {
                        EXPECT_TRUE(library::write_flac24(folder / file, {tone}, 48000).ok());
                    } else {
                        std::filesystem::create_directories(folder / "s");
                        EXPECT_TRUE(assets::write_wav((folder / file).string(), {tone}, 32, 48000).ok());
                    }
                    doc += (m ? ", \"" : "\"") + mics[m] + "\": \"" + file + "\"";
                    takes.push_back({pads[p].first, l, r, mics[m], file});
                }
                doc += "}}";
            }
            doc += "]}";
        }
        doc += "]}";
    }
    kit_files::kit(folder, doc + "]}");
    return takes;
}

// Every take of a saved kit plays what its source played (24-bit rounding aside), each from a file of its own.
void plays_as_before(const std::filesystem::path& source, const std::filesystem::path& saved,
                     const std::vector<Take>& takes) {
    const auto doc = kit::Manifest::read(saved);
    ASSERT_TRUE(doc.ok()) << doc.error();
    std::set<std::string> files;
    for (const Take& t : takes) {
        SCOPED_TRACE(fmt::format("note {} layer {} round robin {} mic {}", t.note, t.layer, t.rr, t.mic));
        const kit::PadDef* pad = doc->pad(std::uint8_t(t.note));
        ASSERT_TRUE(pad && t.layer < pad->layers.size() && t.rr < pad->layers[t.layer].rr.size());
        const auto& named = pad->layers[t.layer].rr[t.rr].files;
        ASSERT_TRUE(named.count(t.mic));
        files.insert(named.at(t.mic));
        const auto was = assets::decode((source / t.file).string());
        const auto now = assets::decode((saved / named.at(t.mic)).string());
        ASSERT_TRUE(was.ok() && now.ok()) << named.at(t.mic);
        ASSERT_EQ(now->channels[0].size(), was->channels[0].size());
        float worst = 0;
        for (std::size_t i = 0; i < was->channels[0].size(); ++i)
            worst = std::max(worst, std::abs(now->channels[0][i] - was->channels[0][i]));
        EXPECT_LT(worst, 2e-7f) << named.at(t.mic);
    }
    EXPECT_EQ(files.size(), takes.size());
    std::size_t on_disk = 0;
    for (const auto& e : std::filesystem::directory_iterator(saved / "samples")) on_disk += e.is_regular_file();
    EXPECT_EQ(on_disk, takes.size());
}

// A saved kit's samples are one file each, whatever the names' script and however many round robins: two mics
// whose names had no Latin letter, 27 and 40 round robins, mics whose names are one in another case or give no
// slug at all. File names stay readable where the names allow.
TEST(GravlokSave, EverySampleKeepsAFileOfItsOwn) {
    const struct {
        const char* what;
        std::vector<std::string> mics;
        std::vector<std::pair<int, std::string>> pads;
        std::vector<std::size_t> round_robins;
        std::vector<std::pair<Take, std::string>> named;  // the saved file of some takes
    } cases[] = {
        {"two Cyrillic mics", {"\xD0\x91\xD0\xBB\xD0\xB8\xD0\xB7\xD0\xBA\xD0\xBE",              // Близко
                               "\xD0\x9A\xD0\xBE\xD0\xBC\xD0\xBD\xD0\xB0\xD1\x82\xD0\xB0"},     // Комната
         {{36, "Kick"}, {38, "Snare"}}, {1},
         {{{36, 0, 0, "\xD0\x91\xD0\xBB\xD0\xB8\xD0\xB7\xD0\xBA\xD0\xBE", ""}, "samples/36-kick-v1-a-blizko.flac"},
          {{38, 0, 0, "\xD0\x9A\xD0\xBE\xD0\xBC\xD0\xBD\xD0\xB0\xD1\x82\xD0\xB0", ""},
           "samples/38-snare-v1-a-komnata.flac"}}},
        {"27 round robins", {"main"}, {{36, "Kick"}}, {27},
         {{{36, 0, 0, "main", ""}, "samples/36-kick-v1-a-main.flac"},
          {{36, 0, 25, "main", ""}, "samples/36-kick-v1-z-main.flac"},
          {{36, 0, 26, "main", ""}, "samples/36-kick-v1-aa-main.flac"}}},
        {"40 round robins, mics of any script and case",
         {"\xE8\xBF\x91", "\xF0\x9F\x8E\xA4", "Room", "ROOM", "\xE9\x83\xA8\xE5\xB1\x8B", "!!!"},  // 近, 🎤, 部屋
         {{36, "\xE3\x82\xAD\xE3\x83\x83\xE3\x82\xAF"}, {38, "\xCE\xA4\xCF\x8D\xCE\xBC\xCF\x80\xCE\xB1\xCE\xBD\xCE\xBF"}},  // キック, Τύμπανο
         {40, 2},
         {{{36, 0, 39, "\xE8\xBF\x91", ""}, "samples/36--v1-an-mic_1.flac"},
          {{36, 1, 1, "ROOM", ""}, "samples/36--v2-b-mic_4.flac"},
          {{38, 0, 0, "Room", ""}, "samples/38-tympano-v1-a-room.flac"},
          {{38, 0, 0, "!!!", ""}, "samples/38-tympano-v1-a-mic_6.flac"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::SettingsSandbox sandbox;
        const auto root = sandbox.root() / "kits";
        const auto source = sandbox.root() / "src";
        const std::vector<Take> takes = tone_kit(source, c.mics, c.pads, c.round_robins);
        State s;
        s.kit = source.string();
        const auto saved = library::save_user_kit(root, s, "Tones", std::nullopt);
        ASSERT_TRUE(saved.ok()) << saved.error();
        plays_as_before(source, *saved, takes);
        const auto doc = kit::Manifest::read(*saved);
        ASSERT_TRUE(doc.ok());
        for (const auto& [take, file] : c.named) {
            EXPECT_EQ(doc->pad(std::uint8_t(take.note))->layers[take.layer].rr[take.rr].files.at(take.mic), file);
        }
    }
}

// Saves and lookups agree on the kit a name means: a save replaces the user kit that a lookup of its name loads
// when that kit has the name (in any case); a name that finds a kit only by its id or slug saves a new kit, which
// the name then loads.
TEST(GravlokSave, ASaveReplacesTheKitItsNameLoads) {
    testing_support::SettingsSandbox sandbox;
    const auto root = sandbox.root() / "kits";
    const struct {
        std::string name, folder;
    } saves[] = {
        {"Stra\xC3\x9F" "e", "strasse"},
        {"Strasse", "strasse-2"},   // finds Straße by its id in another case only: a kit of its own
        {"STRASSE", "strasse-2"},   // Strasse in another case: replaced
        {"STRASSE", "strasse-2"},
        {"strasse", "strasse-3"},   // Straße's id, no kit's name: a kit of its own
        {"Strasse", "strasse-2"},   // STRASSE and strasse in another case: the first folder
    };
    std::map<std::string, std::string> named;  // folder -> the name saved there last
    for (std::size_t i = 0; i < std::size(saves); ++i) {
        const auto& c = saves[i];
        SCOPED_TRACE(c.name + " #" + std::to_string(i));
        State s;
        s.kit = source_kit(sandbox.root() / ("src" + std::to_string(i)), "take " + std::to_string(i), 0.1f).string();
        const auto saved = library::save_user_kit(root, s, c.name, std::nullopt);
        ASSERT_TRUE(saved.ok()) << saved.error();
        EXPECT_EQ(*saved, root / "user" / c.folder);
        named[c.folder] = c.name;
        // The name loads the kit just saved; every kit saved before still loads by its own name.
        for (const auto& [folder, name] : named) {
            const auto found = library::find_installed(root, name);
            ASSERT_TRUE(found.ok()) << name << ": " << found.error();
            EXPECT_EQ(found->path, root / "user" / folder) << name;
            EXPECT_EQ(found->name, name);
        }
    }
}

// Crashes between a save's renames (the rename seam throws there; the hidden names then carry a process that is
// gone), and the two names an earlier version left: the next scan lists every kit that was there, the newest copy
// back at the folder and every other under a visible name.
TEST(GravlokSave, AnInterruptedSaveIsBackAtTheNextScan) {
    struct Crash {};
    for (const int at : {1, 2}) {
        SCOPED_TRACE(at);
        testing_support::SettingsSandbox sandbox;
        const auto root = sandbox.root() / "kits";
        State first, second;
        first.kit = source_kit(sandbox.root() / "a", "first", 0.25f).string();
        second.kit = source_kit(sandbox.root() / "b", "second", 0.5f).string();
        ASSERT_TRUE(library::save_user_kit(root, first, "My Kit", std::nullopt).ok());
        int renames = 0;
        library::keep::set_rename_seam([&](const std::string&, const std::string&) {
            if (++renames == at) throw Crash{};
        });
        EXPECT_THROW((void)library::save_user_kit(root, second, "My Kit", std::nullopt), Crash);
        library::keep::set_rename_seam({});
        const std::string self = "-" + std::to_string(::getpid()) + "-";
        for (const auto& e : std::filesystem::directory_iterator(root / "user")) {
            const std::string name = e.path().filename().string();
            if (const std::size_t pid = name.find(self); pid != std::string::npos) {
                std::filesystem::rename(e.path(), e.path().parent_path() /
                                                      (name.substr(0, pid) + "-999999999-" + name.substr(pid + self.size())));
            }
        }
        // Which copy is the newest depends on the order the "ended process" was renamed in: either may go back.
        const auto listed = user_kits(root);
        const std::vector<std::string> first_back{"My Kit: Made from Source. first at my-kit",
                                                  "My Kit: Made from Source. second at my-kit (kept)"};
        const std::vector<std::string> second_back{"My Kit: Made from Source. first at my-kit (kept)",
                                                   "My Kit: Made from Source. second at my-kit"};
        EXPECT_TRUE(listed == first_back || listed == second_back) << ::testing::PrintToString(listed);
    }
    // An earlier version's leftovers: the kit it replaced and the new one, nothing at the name.
    testing_support::SettingsSandbox sandbox;
    const auto root = sandbox.root() / "kits";
    kit_files::kit(root / "user" / ".saving-my-kit", R"({"id": "my-kit", "name": "My Kit", "about": "new"})");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kit_files::kit(root / "user" / ".replaced-my-kit", R"({"id": "my-kit", "name": "My Kit", "about": "old"})");
    EXPECT_EQ(user_kits(root), (std::vector<std::string>{"My Kit: new at my-kit (kept)", "My Kit: old at my-kit"}));
}

// Saves of one name at once wait for each other: every one succeeds, one kit is left, and nothing hidden stays.
TEST(GravlokSave, SavesOfOneNameAtOnceAllSucceed) {
    testing_support::SettingsSandbox sandbox;
    const auto root = sandbox.root() / "kits";
    State s;
    s.kit = source_kit(sandbox.root() / "src", "same", 0.25f).string();
    std::vector<core::Result<std::filesystem::path>> results(8, core::error("not run"));
    std::vector<std::thread> threads;
    for (auto& r : results) threads.emplace_back([&] { r = library::save_user_kit(root, s, "Same", std::nullopt); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, root / "user" / "same");
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root / "user")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // The lock files stay once made (another process may be waiting on them).
    EXPECT_EQ(names, (std::vector<std::string>{".korvane-lock", ".korvane-lock-same", "same"}));
}

TEST(GravlokSave, AFailedSaveLeavesNothingBehind) {
    testing_support::SettingsSandbox sandbox;
    const auto root = sandbox.root() / "kits";
    ::setenv("KORVANE_KITS_DIR", root.c_str(), 1);
    const auto dir = kit_files::kit(sandbox.root() / "src", R"({"pads": [{"note": 36, "layers": [{"vel": [1, 127],
        "rr": [{"files": {"main": "gone.wav"}}]}]}]})");
    State s;
    s.kit = dir.string();
    struct {
        const char* name;
        const char* error;
    } cases[] = {{" \t ", "give the kit a name"}, {"Broken", "gone.wav"}};
    for (const auto& c : cases) {
        const auto saved = library::save_user_kit(root, s, c.name, std::nullopt);
        ASSERT_FALSE(saved.ok()) << c.name;
        EXPECT_NE(saved.error().find(c.error), std::string::npos) << saved.error();
    }
    for (const auto& e : std::filesystem::directory_iterator(root / "user")) {  // no temporary folder
        EXPECT_EQ(e.path().filename(), ".korvane-lock");  // the lock file, which stays once made
    }
    EXPECT_EQ(library::save_user_kit(root, State{}, "x", std::nullopt).error(), "this Gravlok has no kit to save");
    ::unsetenv("KORVANE_KITS_DIR");
}

}  // namespace
