// The drum sampler's command handler: which names are its own, the shared value and argument rules, the reply
// numbers' kinds and rounding, and errors that leave the model as it was.
#include <gtest/gtest.h>

#include "commands/gravlok.h"
#include "commands/gravlok_parts.h"
#include "dsp/gravlok/state/state.h"
#include "gravlok_kit_files.h"

namespace {

using namespace gravlok_test;
using dsp::gravlok::state::State;
namespace cg = commands::gravlok;

TEST_F(Studio, NamesThatAreNotItsOwnPassOnUntouched) {
    const commands::model::Plugin before = model;
    // The names differ from real ones by case, a stray blank, a cut or an added prefix, so the
    // match has to be exact to the byte. The arguments would make a valid gravlok_mix request, so
    // a lenient match would show up as a changed model.
    for (const char* name : {"gravlok", "GRAVLOK_MIX", "Gravlok_kits", "gravlok_mix ", " gravlok_mix", "gravlok_audition",
                             "gravlok_song_to_kit", "gravlok_kit", "toskel_gravlok_mix", ""}) {
        EXPECT_FALSE(cg::plugin_command(model, name, json{{"mix", "Wet"}})) << name;
        EXPECT_EQ(model, before) << name;
    }
    // The router hands the sampler's names to it whatever the model's kind.
    model.kind = "toskel";
    // Only the presence of a reply counts here, success or error: no value would mean the handler
    // had looked at the kind.
    EXPECT_TRUE(run("gravlok_mix", json::object()));
}

TEST_F(Studio, ArgumentsThatAreNotAnObjectHoldNoKeys) {
    for (const json& args : {json(nullptr), json::array({"kit", "studio"}), json("studio")}) {
        const commands::model::Plugin before = model;
        auto load = run("gravlok_kit_load", args);
        ASSERT_TRUE(load);
        ASSERT_FALSE(load->ok());
        EXPECT_EQ(load->error(), "missing 'kit'");
        EXPECT_EQ(model, before);
        const json listed = ok("gravlok_kits", args);
        EXPECT_EQ(listed["installed"].size(), 1u) << args.dump();
        // gravlok_mix with nothing asked answers the present mix and changes nothing.
        const json mixed = ok("gravlok_mix", args);
        EXPECT_EQ(mixed["mix"], "Dry");
        EXPECT_EQ(model, before);
    }
}

// A setting's text is read in its row's unit: a unit of another kind, a second sign or text that is no number
// is refused, naming the key.
TEST(GravlokValueOf, NumbersBooleansAndTypedTextsInTheRowsUnit) {
    // The last argument of value_of below is the present value, 3. A signed text moves it: "+2"
    // gives 5, "-1.5" gives 1.5 and "-3 st" gives 0. A JSON number is absolute even with a sign,
    // so -1.5 stays -1.5; an unsigned text is absolute too. Booleans read as 1 and 0, and "1e3"
    // shows that no range is applied at this stage.
    struct Case {
        json value;
        double want;
    } cases[] = {
        {"+2", 5},        {"-1.5", 1.5},      {-1.5, -1.5}, {"2", 2},   {"-3 st", 0},       {"1e3", 1000},
        {"  4 st  ", 4},  {"2st", 2},         {true, 1},    {false, 0}, {7, 7},             {json(7u), 7},
        {"+2 semi", 5},   {"2\u00a0st", 2},
    };
    for (const auto& c : cases) {
        // The error text is only evaluated when the assertion fails, which is what makes asking
        // for it here valid.
        auto v = cg::value_of(c.value, "tune_st", "st", 3);
        ASSERT_TRUE(v) << c.value.dump() << ": " << v.error();
        EXPECT_DOUBLE_EQ(*v, c.want) << c.value.dump();
    }
    // The number is read as far as it goes and the rest is taken as the unit: "6ee" is 6 followed
    // by 'ee', since an exponent without digits is no part of the number. A text with no readable
    // number, such as "dB" alone, gets the number error instead and is quoted with its blanks;
    // null, arrays and objects are turned away by type.
    struct Bad {
        json value;
        std::string error;
    } bad[] = {
        {"50%", "level_db: '%' is not a unit it takes (dB)"},
        {"6 kHz", "level_db: 'kHz' is not a unit it takes (dB)"},
        {"6ee", "level_db: 'ee' is not a unit it takes (dB)"},
        {"4 ms", "level_db: 'ms' is not a unit it takes (dB)"},
        {"0.5 \u0441\u0435\u043a\u0443\u043d\u0434", "level_db: '\u0441\u0435\u043a\u0443\u043d\u0434' is not a unit it takes (dB)"},
        {"+-2", R"(level_db: '+-2' is not a number (use 3, "+2" or "-1.5"))"},
        {"++1", R"(level_db: '++1' is not a number (use 3, "+2" or "-1.5"))"},
        {"dB", R"(level_db: 'dB' is not a number (use 3, "+2" or "-1.5"))"},
        {"", R"(level_db: '' is not a number (use 3, "+2" or "-1.5"))"},
        {"  ", R"(level_db: '  ' is not a number (use 3, "+2" or "-1.5"))"},
        {nullptr, "level_db: give a number"},
        {json::array({1}), "level_db: give a number"},
        {json::object(), "level_db: give a number"},
    };
    for (const auto& c : bad) {
        auto v = cg::value_of(c.value, "level_db", "dB", 3);
        ASSERT_FALSE(v) << c.value.dump();
        EXPECT_EQ(v.error(), c.error);
    }
}

TEST(GravlokPadArg, TextsAndWholeNumbersOnly) {
    // A whole number becomes its decimal text and a text comes back as sent, blanks included, so "
    // 38 " is not trimmed at this step. Negative numbers, fractions and booleans give no value,
    // just like a missing key or arguments that are not an object.
    struct Case {
        json args;
        std::optional<std::string> want;
    } cases[] = {
        {{{"pad", 36}}, "36"},        {{{"pad", "Kick"}}, "Kick"}, {{{"pad", " 38 "}}, " 38 "},
        {{{"pad", -1}}, std::nullopt}, {{{"pad", 36.5}}, std::nullopt}, {{{"pad", true}}, std::nullopt},
        {{{"pad", nullptr}}, std::nullopt}, {{{"pad", json::array({36})}}, std::nullopt},
        {json::object(), std::nullopt}, {json(36), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cg::pad_arg(c.args), c.want) << c.args.dump();
}

TEST(GravlokReplyNumbers, RoundingAndKinds) {
    auto values = dsp::gravlok::state::pad_defaults();
    // With true, only values that differ from their default are listed, so untouched defaults give
    // an empty object; with false all 39 controls are.
    EXPECT_EQ(cg::pad_values_json(values, true), json::object());
    EXPECT_EQ(cg::pad_values_json(values, false).size(), 39u);
    // The indices follow the control order, so a control inserted ahead of these would shift them.
    // Both 0.125 and -0.125 are exact in binary and sit halfway between two hundredths, which pins
    // rounding away from zero: 0.13 and -0.13. The change of 1e-10 is too small to count, so
    // tune_st is missing from the result.
    values[0] = 0.125;     // level_db
    values[1] = -0.125;    // pan
    values[2] = 1e-10;     // tune_st: within 1e-9 of its default
    // NaN differs from the default and is kept, but as null, because JSON has no such number.
    values[12] = std::nan("");  // resonance
    const json shaped = cg::pad_values_json(values, true);
    EXPECT_EQ(shaped.dump(), R"({"level_db":0.13,"pan":-0.13,"resonance":null})");
    EXPECT_TRUE(shaped["level_db"].is_number_float());

    EXPECT_TRUE(cg::round2(3).is_number_float());
    EXPECT_TRUE(cg::round2(INFINITY).is_null());
    EXPECT_EQ(cg::round2(-2.5).get<double>(), -2.5);
    EXPECT_EQ(cg::megabytes(0).get<double>(), 0.0);
    // Megabytes of 1048576 bytes, to one decimal: 104858 / 1048576 is just above 0.1, giving 3.1.
    // The next two sizes are one byte apart around half a tenth: 52429 is about 0.0500002 and
    // rounds up, 52428 is about 0.0499992 and rounds down.
    EXPECT_EQ(cg::megabytes(3 * 1048576 + 104858).get<double>(), 3.1);
    EXPECT_EQ(cg::megabytes(52429).get<double>(), 0.1);  // just over 0.05 MB
    EXPECT_EQ(cg::megabytes(52428).get<double>(), 0.0);
    EXPECT_TRUE(cg::megabytes(1).is_number_float());
}

TEST(GravlokKitState, KeepShapingKeepsValuesNeverMixOrSamples) {
    State old;
    old.kit = "/kits/old";
    old.kit_id = "old";
    old.pads[38]["tune_st"] = 2;
    old.mics["room"]["mute"] = 1;
    old.raw = true;
    old.mix = "Wet";
    dsp::gravlok::kit::Assign a;
    a.note = 38;
    a.file = "/x/snare.wav";
    old.samples.push_back(a);
    const auto text = State::encode(old);

    using dsp::gravlok::library::Kind;
    // Parsing the text again checks what a later reader of the state would see. The pad, mic and
    // raw settings cross over to the new kit; the mix and the samples do not, though the flag is
    // true.
    const State kept = State::parse(cg::kit_state(text, "/kits/new", "new-kit", Kind::user, true));
    EXPECT_EQ(kept.kit, "/kits/new");
    EXPECT_EQ(kept.kit_id, "new-kit");
    EXPECT_EQ(kept.kit_kind, Kind::user);
    EXPECT_EQ(kept.pads, old.pads);
    EXPECT_EQ(kept.mics, old.mics);
    EXPECT_TRUE(kept.raw);
    EXPECT_FALSE(kept.mix);
    EXPECT_TRUE(kept.samples.empty());

    // Without the flag nothing of the old text survives. The comparison is on the raw text, so it
    // also pins the key order, which is not the byte order the replies use.
    EXPECT_EQ(cg::kit_state(text, "/kits/new", "new-kit", Kind::pack, false),
              R"({"kit":"/kits/new","kit_id":"new-kit","pads":{},"mics":{},"samples":[],"kit_kind":"pack"})");
    // A folder name that is not UTF-8 is written readable.
    EXPECT_EQ(State::parse(cg::kit_state(std::nullopt, "/kits/b\xff", "b", Kind::pack, false)).kit,
              "/kits/b\xEF\xBF\xBD");
}

TEST_F(Studio, RepliesListKeysInByteOrderWithIntegerAndFloatKinds) {
    // The level goes in as the integer -6 and comes back as -6.0, so the kind sent does not decide
    // the kind answered. All three mics are listed though only room was changed.
    const json reply = ok("gravlok_mic_set", {{"mic", "room"}, {"level_db", -6}});
    EXPECT_EQ(reply.dump(),
              R"({"mics":[{"level_db":0.0,"mic":"close","mute":false,"pan":0.0},)"
              R"({"level_db":0.0,"mic":"overheads","mute":false,"pan":0.0},)"
              R"({"level_db":-6.0,"mic":"room","mute":false,"pan":0.0}],"track":""})");
    // The pad is found by "snare" in lower case and answered as "Snare". Its shaped values include
    // a tune_st this call did not set, so the reply describes the pad and not just the edit.
    const json pads = ok("gravlok_pad_set", {{"pad", "snare"}, {"set", {{"level_db", 1}}}});
    EXPECT_EQ(pads.dump(), R"({"pads":[{"note":38,"pad":"Snare","shaped":{"level_db":1.0,"tune_st":-1.0}}],"track":""})");
    EXPECT_TRUE(pads["pads"][0]["note"].is_number_unsigned());
}

// Every error answers its exact text and leaves the model as it was, however far the command got.
TEST_F(Studio, ErrorsLeaveTheModelAsItWas) {
    // Something to lose: a mix, a pad value, a mic value and a user sample.
    tone(sandbox.root() / "clap.wav", 900);
    ok("gravlok_mix", {{"mix", "Wet"}});
    ok("gravlok_pad_set", {{"pad", 36}, {"set", {{"pan", 0.5}}}});
    ok("gravlok_mic_set", {{"mic", "close"}, {"pan", -0.25}});
    ok("gravlok_sample_assign", {{"pad", 39}, {"file", (sandbox.root() / "clap.wav").string()}});
    // Starts like a WAV file, so that the failure comes from its content and not from a missing
    // file.
    write_text(sandbox.root() / "broken.wav", "RIFF but not audio");
    write_text(kits / "bad" / "kit.json", "{\"id\": ");
    // Includes the clap pad because the assignment above put a sample on note 39; the list runs in
    // note order.
    const std::string pads = "Kick (36), Snare (38), clap (39), Closed Hat (42)";
    // The expected error spells out every control in order, so a control added, renamed or moved
    // changes this text; the same goes for the bus list below.
    const std::string controls =
        "level_db, pan, tune_st, cents, start_ms, attack_ms, hold_ms, decay_ms, release_ms, gated, lowpass_hz, "
        "highpass_hz, resonance, drive, vel_sens, reverse, choke, mute, solo, room, eq_low_hz, eq_low_db, eq_mid1_hz, "
        "eq_mid1_db, eq_mid1_q, eq_mid2_hz, eq_mid2_db, eq_mid2_q, eq_high_hz, eq_high_db, comp_threshold_db, "
        "comp_ratio, comp_attack_ms, comp_release_ms, comp_makeup_db, trans_attack_db, trans_sustain_db, sat_type, hit";
    const std::string bus =
        "level_db, glue, room, room_size, room_decay_s, humanize_ms, humanize_vel, layer_xfade, polyphony, rr_mode, "
        "bus_low_db, bus_mid_db, bus_presence_db, bus_air_db, parallel, bus_drive";
    // Several rows put good values beside a bad one to catch a handler that writes as it reads.
    // JSON objects are walked in byte order, so level_db and pan come before wobble, and glue
    // before room; the good ones must not have reached the model when the error is given. An error
    // ending in ": " is only the start of the expected text, since a reason follows it.
    struct Case {
        const char* name;
        json args;
        std::string error;
    } cases[] = {
        {"gravlok_kit_load", {{"kit", 3}}, "kit: give a text"},
        {"gravlok_kit_load", {{"kit", "nothing like it"}}, "no kit 'nothing like it'"},
        {"gravlok_kit_load", {{"kit", (kits / "bad").string()}}, dsp::gravlok::kit::Manifest::read(kits / "bad").error()},
        {"gravlok_kit_save", {{"category", "user"}}, "missing 'name'"},
        {"gravlok_pack_install", {{"id", 5}}, "id: give a text"},
        {"gravlok_mix", {{"mix", " Damp "}}, "Studio Kit has no mix ' Damp '. Mixes: Dry, Wet"},
        {"gravlok_mix", {{"raw", true}, {"bus", {{"glue", 0.5}, {"Level_db", 1}}}},
         "the kit bus has no 'Level_db'. Bus: " + bus},
        {"gravlok_mix", {{"bus", {{"glue", 0.5}, {"room", "lots"}}}},
         R"(room: 'lots' is not a number (use 3, "+2" or "-1.5"))"},
        {"gravlok_pad_set", {{"set", {{"pan", 1}}}}, "say which pad (pad) or pads"},
        {"gravlok_pad_set", {{"pads", json::array()}, {"set", {{"pan", 1}}}}, "say which pad (pad) or pads"},
        {"gravlok_pad_set", {{"pads", json::array({-1, 36.5, true})}, {"set", {{"pan", 1}}}},
         "pads: give a list of pad names or MIDI note numbers"},
        {"gravlok_pad_set", {{"pads", json::array({"kick", "cowbell"})}, {"set", {{"pan", 1}}}},
         "no pad 'cowbell' in Studio Kit. Pads: " + pads},
        {"gravlok_pad_set", {{"pad", 36.5}, {"set", {{"pan", 1}}}},
         R"(pad: 36.5 names no pad: give a pad name, a MIDI note number or "all")"},
        {"gravlok_pad_set", {{"pad", 200}, {"set", {{"pan", 1}}}}, "no pad '200' in Studio Kit. Pads: " + pads},
        {"gravlok_pad_set", {{"pad", 38}, {"set", json::object()}}, "nothing to set: set takes " + controls},
        {"gravlok_pad_set", {{"pad", 38}, {"set", 3}, {"reset", true}}, "set: give a map of pad controls"},
        {"gravlok_pad_set", {{"pad", "all"}, {"set", {{"level_db", -1}, {"pan", 0.2}, {"wobble", 1}}}},
         "pads have no control 'wobble'. Controls: " + controls},
        {"gravlok_pad_set", {{"pad", 36}, {"set", {{"sat_type", "tapes"}}}}, "sat_type is one of soft, tape, tube, hard"},
        {"gravlok_pad_set", {{"pad", 36}, {"set", {{"sat_type", "warm"}}}}, "sat_type is one of soft, tape, tube, hard"},
        {"gravlok_pad_set", {{"pad", 36}, {"set", {{"sat_type", "2"}}}}, "sat_type is one of soft, tape, tube, hard"},
        {"gravlok_pad_set", {{"pad", 36}, {"reset", true}, {"set", {{"tune", "up"}}}},
         R"(tune: 'up' is not a number (use 3, "+2" or "-1.5"))"},
        {"gravlok_mic_set", {{"level_db", -3}}, "missing 'mic'"},
        {"gravlok_mic_set", {{"mic", "ribbon"}, {"mute", true}},
         "Studio Kit has no mic 'ribbon'. Mics: close, overheads, room"},
        {"gravlok_sample_assign", {{"pad", 38}}, "missing 'file'"},
        {"gravlok_sample_assign", {{"pad", 38}, {"file", (sandbox.root() / "missing.wav").string()}},
         "cannot use " + (sandbox.root() / "missing.wav").string() + ": "},
        {"gravlok_sample_assign", {{"pad", 38}, {"file", (sandbox.root() / "broken.wav").string()}},
         "cannot use " + (sandbox.root() / "broken.wav").string() + ": "},
        {"gravlok_sample_assign", {{"pad", "200"}, {"file", (sandbox.root() / "clap.wav").string()}},
         "no pad '200' in Studio Kit: give a pad name, or a MIDI note number to add a new pad"},
        {"gravlok_sample_assign", {{"pad", "-1"}, {"file", (sandbox.root() / "clap.wav").string()}},
         "no pad '-1' in Studio Kit: give a pad name, or a MIDI note number to add a new pad"},
        {"gravlok_sample_assign", {{"pad", "cowbell"}, {"file", (sandbox.root() / "clap.wav").string()}},
         "no pad 'cowbell' in Studio Kit: give a pad name, or a MIDI note number to add a new pad"},
        {"gravlok_sample_assign", {{"pad", 38}, {"remove", true}}, "that pad has no user samples"},
        {"gravlok_sample_assign", {{"pad", 38}, {"file", (sandbox.root() / "clap.wav").string()}, {"mode", "Layer"}},
         "mode is replace, layer, rr or add_layer"},
    };
    for (const auto& c : cases) {
        const commands::model::Plugin before = model;
        auto reply = run(c.name, c.args);
        ASSERT_TRUE(reply) << c.name;
        ASSERT_FALSE(reply->ok()) << c.name << " " << c.args.dump() << " answered " << reply->value().dump();
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(reply->error().starts_with(c.error)) << reply->error();
            EXPECT_GT(reply->error().size(), c.error.size()) << reply->error();
        } else {
            EXPECT_EQ(reply->error(), c.error) << c.name << " " << c.args.dump();
        }
        // The state text is exactly as it was (the caller drops the copy, but the handler writes only on success).
        EXPECT_EQ(model.state, before.state) << c.name << " " << c.args.dump();
        // Puts the whole model back, so a case that did change something cannot disturb the next
        // one.
        model = before;
    }
}

TEST(GravlokNoKit, EditsNeedALoadedKit) {
    // The sandbox is declared first, so it is destroyed last, after the environment scopes that
    // depend on it.
    testing_support::SettingsSandbox sandbox;
    testing_support::EnvScope kits_env{"KORVANE_KITS_DIR", (sandbox.root() / "kits").string()};
    testing_support::EnvScope url_env{"KORVANE_PACKS_URL", std::string("https://127.0.0.1:9/")};
    tone(sandbox.root() / "a.wav", 300);
    // Two ways to have no kit: no state text at all, and a state that names a folder that does not
    // exist. Both must give the same error.
    for (const std::optional<std::string>& state :
         {std::optional<std::string>(), std::optional<std::string>(R"({"kit": "/nowhere/gone"})")}) {
        commands::model::Plugin m;
        m.state = state;
        // Even requests that ask for no change, the empty mix and the mic call with only a name,
        // need a kit first. The sample file exists, so its absence cannot be the cause of the
        // error.
        for (const auto& [name, args] : std::initializer_list<std::pair<const char*, json>>{
                 {"gravlok_mix", json::object()},
                 {"gravlok_pad_set", {{"pad", 36}, {"set", {{"pan", 1}}}}},
                 {"gravlok_mic_set", {{"mic", "all"}}},
                 {"gravlok_sample_assign", {{"pad", 36}, {"file", (sandbox.root() / "a.wav").string()}}}}) {
            // Goes through the router and not the handler itself, with the model's kind left at
            // its default, as the router picks by name alone.
            auto reply = commands::plugin_command(m, name, args);
            ASSERT_TRUE(reply && !reply->ok()) << name;
            EXPECT_EQ(reply->error(), "this Gravlok has no kit loaded (gravlok_kit_load)") << name;
            EXPECT_EQ(m.state, state);
        }
    }
}

}  // namespace
