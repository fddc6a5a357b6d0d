// gravlok_mix, gravlok_pad_set, gravlok_mic_set and gravlok_sample_assign over the studio kit: what each writes
// into the state and the host parameters, and what it answers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "dsp/gravlok/state/state.h"
#include "gravlok_kit_files.h"
#include "support/fixtures.h"

namespace {

using namespace gravlok_test;
using dsp::gravlok::state::State;

State state_of(const commands::model::Plugin& m) { return State::parse(m.state); }

TEST_F(Studio, MixPicksAProducedMixOrRaw) {
    struct Case {
        json args;
        json reply_mix;
        std::optional<std::string> state_mix;
        bool raw;
    } cases[] = {
        {{{"mix", " WET "}}, "Wet", "Wet", false},
        {{{"mix", " DRY "}}, "Dry", std::nullopt, false},  // the first mix is the default: no name kept
        {{{"mix", "wet"}, {"raw", true}}, nullptr, "Wet", true},
        {{{"mix", "dry"}}, "Dry", std::nullopt, false},    // a mix switches raw off
        {{{"raw", true}}, nullptr, std::nullopt, true},
        {{{"mix", nullptr}, {"raw", nullptr}}, nullptr, std::nullopt, true},  // null is no value
        {{{"raw", false}}, "Dry", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const json reply = ok("gravlok_mix", c.args);
        EXPECT_EQ(reply["mix"], c.reply_mix) << c.args.dump();
        EXPECT_EQ(reply["raw"], c.raw) << c.args.dump();
        EXPECT_EQ(reply["track"], "");
        EXPECT_EQ(reply["mixes"], json::parse(R"([{"about":"close mics up front","name":"Dry"},
                                                  {"about":"the room opened up","name":"Wet"}])"));
        const State st = state_of(model);
        EXPECT_EQ(st.mix, c.state_mix) << c.args.dump();
        EXPECT_EQ(st.raw, c.raw) << c.args.dump();
    }
}

TEST_F(Studio, MixBusValuesMoveTheHostParametersRelativeToTheMix) {
    // Dry has no bus values: the host value is the effective value.
    json reply = ok("gravlok_mix", {{"bus", {{"level_db", "-3 dB"}, {"glue", true}}}});
    EXPECT_EQ(model.params.at("level_db"), -6);  // the row's default is -3
    EXPECT_EQ(model.params.at("glue"), 1);
    EXPECT_EQ(reply["kit_settings"]["level_db"], -6.0);
    EXPECT_EQ(reply["kit_settings"].size(), 16u);

    // Wet's bus says level -2 and room 0.4; its values are relative to the host's defaults.
    model.params = dsp::default_params(dsp::records::gravlok());
    reply = ok("gravlok_mix", {{"mix", "Wet"}});
    EXPECT_EQ(reply["kit_settings"]["level_db"], -2.0);
    EXPECT_EQ(reply["kit_settings"]["room"], 0.4);
    reply = ok("gravlok_mix", {{"bus", {{"level_db", "-3 dB"}}}});
    EXPECT_EQ(reply["kit_settings"]["level_db"], -5.0);
    EXPECT_EQ(model.params.at("level_db"), -6.0);
    reply = ok("gravlok_mix", {{"bus", {{"level_db", -3}, {"room", "+0.1"}}}});
    EXPECT_EQ(reply["kit_settings"]["level_db"], -3.0);
    EXPECT_EQ(model.params.at("level_db"), -4.0);
    EXPECT_EQ(reply["kit_settings"]["room"], 0.5);
    // The host value cannot go below the row's minimum: under Wet's bus the level reaches -35 dB, and a value
    // past that is refused, the model as it was.
    const commands::model::Plugin before = model;
    const auto below = run("gravlok_mix", {{"bus", {{"room", 0.2}, {"level_db", -36}}}});
    ASSERT_TRUE(below && !below->ok());
    EXPECT_EQ(below->error(), "level_db: -36 dB is out of range (-35 to 6 dB)");
    EXPECT_EQ(model, before);
    reply = ok("gravlok_mix", {{"bus", {{"level_db", -35}}}});
    EXPECT_EQ(model.params.at("level_db"), -36.0);
    EXPECT_EQ(reply["kit_settings"]["level_db"], -35.0);
    // In raw mode the mix's bus is left out: the same host value is the effective value.
    reply = ok("gravlok_mix", {{"raw", true}});
    EXPECT_EQ(reply["kit_settings"]["level_db"], -36.0);
    EXPECT_EQ(reply["kit_settings"]["room"], std::round(model.params.at("room") * 100) / 100);
}

TEST(GravlokMixNoMixes, AKitWithoutMixes) {
    testing_support::SettingsSandbox sandbox;
    const fs::path kits = sandbox.root() / "kits";
    testing_support::EnvScope kits_env{"KORVANE_KITS_DIR", kits.string()};
    write_text(kits / "plain" / "kit.json", small_kit("plain", "Plain", "electronic"));
    commands::model::Plugin m;
    ASSERT_TRUE(commands::plugin_command(m, "gravlok_kit_load", {{"kit", "plain"}})->ok());
    auto reply = commands::plugin_command(m, "gravlok_mix", {{"mix", "Dry"}});
    ASSERT_FALSE(reply->ok());
    EXPECT_EQ(reply->error(), "Plain has no mixes");
    const json listed = commands::plugin_command(m, "gravlok_mix", json::object())->value();
    EXPECT_EQ(listed["mix"], nullptr);
    EXPECT_EQ(listed["mixes"], json::array());
}

TEST_F(Studio, PadSetWritesUserValuesOverKitAndMix) {
    // Relative texts start from each pad's own present value: the snare's kit value is -1 semitone.
    json reply = ok("gravlok_pad_set", {{"pads", json::array({"kick", 38})}, {"set", {{"tune_st", "+2"}}}});
    ASSERT_EQ(reply["pads"].size(), 2u);
    EXPECT_EQ(reply["pads"][0]["pad"], "Kick");
    EXPECT_EQ(reply["pads"][0]["shaped"], json::parse(R"({"tune_st": 2.0})"));
    EXPECT_EQ(reply["pads"][1]["note"], 38u);
    EXPECT_EQ(reply["pads"][1]["shaped"], json::parse(R"({"tune_st": 1.0})"));
    EXPECT_EQ(state_of(model).pads.at(38).at("tune_st"), 1.0);

    struct Case {
        json args;
        const char* key;
        double stored;
    } cases[] = {
        {{{"pad", 36}, {"set", {{"sat_type", "TAPE"}}}}, "sat_type", 1},
        {{{"pad", 36}, {"set", {{"sat_type", 2}}}}, "sat_type", 2},
        {{{"pad", "36"}, {"set", {{"Cutoff ", "2500 Hz"}}}}, "lowpass_hz", 2500},  // an alias, a unit
        {{{"pad", "kick"}, {"set", {{"level_db", -48}}}}, "level_db", -48},        // the row's least
        {{{"pad", "kick"}, {"set", {{"eq_low_hz", 30 * std::pow(500.0 / 30.0, 1.0)}}}}, "eq_low_hz", 500},  // a knob's end
        {{{"pad", 35}, {"set", {{"mute", true}}}}, "mute", 1},                      // 35 plays the kick
        {{{"pad", 36}, {"set", {{"choke", 3.0}}}}, "choke", 3},                     // a whole number written as a float
    };
    for (const auto& c : cases) {
        ok("gravlok_pad_set", c.args);
        EXPECT_EQ(state_of(model).pads.at(36).at(c.key), c.stored) << c.args.dump();
    }
    // "all" wins: the other entries are not looked up.
    reply = ok("gravlok_pad_set", {{"pads", json::array({"all", "nonsense"})}, {"set", {{"solo", 1}}}});
    EXPECT_EQ(reply["pads"].size(), 3u);
    for (const std::uint8_t note : {36, 38, 42}) EXPECT_EQ(state_of(model).pads.at(note).at("solo"), 1) << int(note);
    // A value equal to the kit's own is not kept as a user value.
    ok("gravlok_pad_set", {{"pad", "snare"}, {"set", {{"tune_st", -1}}}});
    EXPECT_EQ(state_of(model).pads.at(38).count("tune_st"), 0u);
    // Reset clears one pad's values before the new ones go in; all, reset and nothing else clears every pad.
    reply = ok("gravlok_pad_set", {{"pad", 36}, {"reset", true}, {"set", {{"pan", 0.5}}}});
    EXPECT_EQ(state_of(model).pads.at(36), (dsp::gravlok::state::Values{{"pan", 0.5}}));
    reply = ok("gravlok_pad_set", {{"pad", "ALL"}, {"reset", true}});
    EXPECT_EQ(reply["pads"].size(), 3u);
    EXPECT_TRUE(state_of(model).pads.empty());
    EXPECT_EQ(reply["pads"][1]["shaped"], json::parse(R"({"tune_st": -1.0})"));  // the kit's own value shows
}

TEST_F(Studio, PadSetShowsTheMixValues) {
    ok("gravlok_mix", {{"mix", "Wet"}});
    const json reply = ok("gravlok_pad_set", {{"pad", "kick"}, {"set", {{"tune_st", "+1"}}}});
    EXPECT_EQ(reply["pads"][0]["shaped"], json::parse(R"({"tune_st": 2.0})"));  // the mix's +1, then the user's
}

TEST_F(Studio, MicSetTakesNumbersBooleansAndTypedAmounts) {
    json reply = ok("gravlok_mic_set", {{"mic", "o"}, {"level_db", -6}});
    EXPECT_EQ(reply["mics"][1], json::parse(R"({"level_db": -6.0, "mic": "overheads", "mute": false, "pan": 0.0})"));
    // The kit's own mix puts the room at -4 dB; typed amounts move the present values, as "set" values do.
    reply = ok("gravlok_mic_set", {{"mic", "Room"}, {"pan", "-0.5"}, {"level_db", "-6 dB"}});
    EXPECT_EQ(reply["mics"][2], json::parse(R"({"level_db": -10.0, "mic": "room", "mute": false, "pan": -0.5})"));
    reply = ok("gravlok_mic_set", {{"mic", "Room"}, {"level_db", "+6 dB"}, {"pan", "0"}});
    EXPECT_EQ(reply["mics"][2], json::parse(R"({"level_db": -4.0, "mic": "room", "mute": false, "pan": 0.0})"));
    // Nothing to change is an error, not a listing that looks like a success.
    const auto before = model.state;
    auto nothing = run("gravlok_mic_set", {{"mic", "room"}, {"level_db", nullptr}});
    ASSERT_TRUE(nothing && !nothing->ok());
    EXPECT_EQ(nothing->error(), "nothing to set: give level_db, pan, mute or set (level_db, pan, mute)");
    EXPECT_EQ(model.state, before);
    reply = ok("gravlok_mic_set", {{"mic", "ALL"}, {"mute", true}, {"pan", 0.125}});
    for (const json& m : reply["mics"]) {
        EXPECT_EQ(m["mute"], true);
        EXPECT_EQ(m["pan"], 0.13);
    }
    reply = ok("gravlok_mic_set", {{"mic", "close"}, {"mute", false}, {"level_db", 3.5}});
    EXPECT_EQ(reply["mics"][0], json::parse(R"({"level_db": 3.5, "mic": "close", "mute": false, "pan": 0.13})"));
    // With the Wet mix the room starts from the mix's +2 dB.
    ok("gravlok_mix", {{"mix", "Wet"}});
    reply = ok("gravlok_mic_set", {{"mic", "room"}, {"mute", false}});
    EXPECT_EQ(reply["mics"][2]["level_db"], 2.0);
}

// Signed texts move each value from where it is, inside the range as well as at its ends: one after another on
// the same pads and mics, so each move starts from a value that neither 0 nor the row's default gives, and an
// absolute reading of the text (or a move from the wrong value) lands elsewhere.
TEST_F(Studio, SignedTextsMoveEachValueFromWhereItIs) {
    const auto pad = [&](std::uint8_t note, const char* key) { return state_of(model).pads.at(note).at(key); };
    const auto mic = [&](const json& reply, std::size_t i, const char* key) {
        return reply["mics"][i][key].get<double>();
    };
    struct Step {
        const char* what;
        const char* command;
        json args;
        std::function<void(const json&)> check;
    };
    const std::vector<Step> steps = {
        {"a pan put at 0.5", "gravlok_pad_set", {{"pad", 36}, {"set", {{"pan", 0.5}}}},
         [&](const json&) { EXPECT_EQ(pad(36, "pan"), 0.5); }},
        {"then moved left by 0.75", "gravlok_pad_set", {{"pad", 36}, {"set", {{"pan", "-0.75"}}}},
         [&](const json&) { EXPECT_EQ(pad(36, "pan"), -0.25); }},
        {"a start offset moved in", "gravlok_pad_set", {{"pad", "kick"}, {"set", {{"start_ms", "+20 ms"}}}},
         [&](const json&) { EXPECT_EQ(pad(36, "start_ms"), 20.0); }},
        {"and again, by its alias", "gravlok_pad_set", {{"pad", "kick"}, {"set", {{"offset", "+15"}}}},
         [&](const json&) { EXPECT_EQ(pad(36, "start_ms"), 35.0); }},
        {"and back, in seconds", "gravlok_pad_set", {{"pad", "kick"}, {"set", {{"start_ms", "-0.01 s"}}}},
         [&](const json&) { EXPECT_EQ(pad(36, "start_ms"), 25.0); }},
        {"the snare's tuning from the kit's -1", "gravlok_pad_set", {{"pad", "snare"}, {"set", {{"tune_st", "-2"}}}},
         [&](const json&) { EXPECT_EQ(pad(38, "tune_st"), -3.0); }},
        {"levels, each pad from its own", "gravlok_pad_set",
         {{"pads", json::array({36, 38})}, {"set", {{"level_db", -10}}}},
         [&](const json&) {
             EXPECT_EQ(pad(36, "level_db"), -10.0);
             EXPECT_EQ(pad(38, "level_db"), -10.0);
         }},
        {"the kick's level up", "gravlok_pad_set", {{"pad", 36}, {"set", {{"level_db", "+4 dB"}}}},
         [&](const json&) {
             EXPECT_EQ(pad(36, "level_db"), -6.0);
             EXPECT_EQ(pad(38, "level_db"), -10.0);
         }},
        {"both down", "gravlok_pad_set", {{"pads", json::array({36, 38})}, {"set", {{"level_db", "-1.5"}}}},
         [&](const json&) {
             EXPECT_EQ(pad(36, "level_db"), -7.5);
             EXPECT_EQ(pad(38, "level_db"), -11.5);
         }},
        {"the room mic from the kit's -4 dB, its pan from 0.5", "gravlok_mic_set",
         {{"mic", "room"}, {"level_db", "+3 dB"}, {"pan", 0.5}},
         [&](const json& r) {
             EXPECT_EQ(mic(r, 2, "level_db"), -1.0);
             EXPECT_EQ(mic(r, 2, "pan"), 0.5);
         }},
        {"the room mic's pan moved", "gravlok_mic_set", {{"mic", "room"}, {"pan", "-0.75"}, {"level_db", "-2"}},
         [&](const json& r) {
             EXPECT_EQ(mic(r, 2, "pan"), -0.25);
             EXPECT_EQ(mic(r, 2, "level_db"), -3.0);
         }},
        {"every mic from its own", "gravlok_mic_set", {{"mic", "all"}, {"set", {{"level_db", "-6"}, {"pan", "+0.5"}}}},
         [&](const json& r) {
             EXPECT_EQ(mic(r, 0, "level_db"), -6.0);
             EXPECT_EQ(mic(r, 1, "level_db"), -6.0);
             EXPECT_EQ(mic(r, 2, "level_db"), -9.0);
             EXPECT_EQ(mic(r, 0, "pan"), 0.5);
             EXPECT_EQ(mic(r, 2, "pan"), 0.25);
         }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.check(ok(s.command, s.args));
    }
}

TEST_F(Studio, MicSetTakesTheSetObjectAndRefusesUnknownControls) {
    json reply = ok("gravlok_mic_set", {{"mic", "close"}, {"set", {{"level_db", -6}, {"pan", "0.5"}, {"mute", true}}}});
    EXPECT_EQ(reply["mics"][0], json::parse(R"({"level_db": -6.0, "mic": "close", "mute": true, "pan": 0.5})"));
    // Relative texts move from the present value.
    reply = ok("gravlok_mic_set", {{"mic", "close"}, {"set", {{"level_db", "+2"}, {"pan", 1}, {"mute", false}}}});
    EXPECT_EQ(reply["mics"][0], json::parse(R"({"level_db": -4.0, "mic": "close", "mute": false, "pan": 1.0})"));
    EXPECT_EQ(state_of(model).mics.at("close").at("level_db"), -4.0);
    // A control holding null is not sent: the others are set, it keeps its value.
    reply = ok("gravlok_mic_set", {{"mic", "close"}, {"set", {{"level_db", nullptr}}}, {"pan", 0.25}});
    EXPECT_EQ(reply["mics"][0], json::parse(R"({"level_db": -4.0, "mic": "close", "mute": false, "pan": 0.25})"));

    // A failure is an error, and nothing changes.
    const auto before = model.state;
    struct Bad {
        json set;
        std::string error;
    } bad[] = {
        {{{"level_db", -3}, {"gain", 2}}, "mics have no control 'gain'. Controls: level_db, pan, mute"},
        {{{"volume", -3}}, "mics have no control 'volume'. Controls: level_db, pan, mute"},
        {{{"pan", "left"}}, R"(pan: 'left' is not a number (use 3, "+2" or "-1.5"))"},
        {{{"mute", true}, {"pan", 7}}, "pan: 7 is out of range (-1 to 1)"},
        {{{"level_db", "-57 dB"}}, "level_db: -57 dB from -4 dB is -61 dB, out of range (-60 to 12 dB) (close)"},
        {json::object(), "nothing to set: give level_db, pan, mute or set (level_db, pan, mute)"},
        {{{"level_db", nullptr}}, "nothing to set: give level_db, pan, mute or set (level_db, pan, mute)"},
        {-6, "set is an object of mic controls: level_db, pan, mute"},
    };
    for (const auto& c : bad) {
        const auto reply = run("gravlok_mic_set", {{"mic", "all"}, {"set", c.set}});
        ASSERT_TRUE(reply);
        ASSERT_FALSE(reply->ok()) << c.set.dump();
        EXPECT_EQ(reply->error(), c.error);
        EXPECT_EQ(model.state, before) << c.set.dump();
    }
}

TEST_F(Studio, SampleAssignWithoutAPadIsAnErrorAndChangesNothing) {
    const fs::path clap = sandbox.root() / "sounds" / "clap.wav";
    tone(clap, 900);
    ok("gravlok_sample_assign", {{"pad", "snare"}, {"file", clap.string()}});
    const auto before = model.state;
    const json pads[] = {-5, 1e30, true, "", "   ", json::array({36}), 36.5};
    for (const json& pad : pads) {
        const auto reply = run("gravlok_sample_assign", {{"pad", pad}, {"file", clap.string()}});
        ASSERT_TRUE(reply);
        ASSERT_FALSE(reply->ok()) << pad.dump();
        EXPECT_NE(reply->error().find("names no pad"), std::string::npos) << reply->error();
        EXPECT_EQ(model.state, before) << pad.dump();
    }
    // A pad not sent, or sent as null, is missing.
    for (const json& args : {json{{"file", clap.string()}}, json{{"pad", nullptr}, {"file", clap.string()}}}) {
        const auto reply = run("gravlok_sample_assign", args);
        ASSERT_TRUE(reply);
        ASSERT_FALSE(reply->ok());
        EXPECT_EQ(reply->error(), "missing 'pad': give a pad name, or a MIDI note number (0 to 127) to add a new pad");
        EXPECT_EQ(model.state, before);
    }
    // The same empty names reach no pad in the pad editor either.
    const auto pad_set = run("gravlok_pad_set", {{"pad", ""}, {"set", {{"level_db", -6}}}});
    ASSERT_TRUE(pad_set);
    EXPECT_FALSE(pad_set->ok());
    EXPECT_EQ(model.state, before);
}

TEST_F(Studio, SampleAssignPutsFilesOnPads) {
    const fs::path clap = sandbox.root() / "sounds" / "clap.wav";
    tone(clap, 900);
    const std::string file = clap.string();
    auto samples = [&] { return state_of(model).samples; };

    // Replace drops earlier user samples of the pad and answers one full-range layer; the path is made absolute.
    json reply = ok("gravlok_sample_assign", {{"pad", "snare"}, {"file", file}, {"mode", "rr"}});
    EXPECT_EQ(reply["layers"], json::parse(R"([{"round_robins": 2, "vel": [1, 127]}])"));
    reply = ok("gravlok_sample_assign", {{"pad", "snare"}, {"file", (sandbox.root() / "sounds" / "." / "clap.wav").string()}});
    EXPECT_EQ(reply.dump(), R"({"layers":[{"round_robins":1,"vel":[1,127]}],"note":38,"pad":"clap","track":""})");
    ASSERT_EQ(samples().size(), 1u);
    EXPECT_EQ(samples()[0].file, file);
    EXPECT_EQ(samples()[0].mode, "replace");

    // A leading "~/" is the home folder.
    tone(sandbox.home() / "x.wav", 700);
    reply = ok("gravlok_sample_assign", {{"pad", "snare"}, {"file", "~/x.wav"}, {"name", "Home Snare"}});
    EXPECT_EQ(reply["pad"], "Home Snare");
    ASSERT_EQ(samples().size(), 1u);
    EXPECT_EQ(samples()[0].file, (sandbox.home() / "x.wav").string());

    // The other modes add to what is there: add_layer a layer of its velocity range, layer and rr on one of the
    // pad's layers (counted from 1 by the user, from 0 in the state), on a mic of the kit as the kit spells it.
    reply = ok("gravlok_sample_assign", {{"pad", 36}, {"file", file}, {"mode", "add_layer"}, {"vel", {100, 127}}});
    EXPECT_EQ(samples().back().vel, (std::pair<std::uint8_t, std::uint8_t>{100, 127}));
    EXPECT_EQ(reply["layers"], json::parse(R"([{"round_robins": 2, "vel": [1, 90]}, {"round_robins": 1, "vel": [91, 99]},
                                               {"round_robins": 1, "vel": [100, 127]}])"));
    reply = ok("gravlok_sample_assign", {{"pad", 36}, {"file", file}, {"mode", "rr"}, {"layer", 1}, {"mic", "ROOM"}});
    EXPECT_EQ(samples().back().layer, 0u);
    EXPECT_EQ(samples().back().mic, "room");
    EXPECT_EQ(reply["layers"][0]["round_robins"], 3u);
    struct Layer {
        json value;
        std::optional<std::uint64_t> index;
    } layers[] = {{1, 0}, {3, 2}, {json(2u), 1}, {nullptr, std::nullopt}};
    for (const auto& c : layers) {
        reply = ok("gravlok_sample_assign", {{"pad", 36}, {"file", file}, {"mode", "layer"}, {"layer", c.value}});
        EXPECT_EQ(samples().back().layer, c.index) << c.value.dump();
        EXPECT_EQ(reply["layers"].size(), 3u) << c.value.dump();
    }
    // A velocity range is two whole numbers from 1 to 127, the low one first; anything else is refused, and so is
    // a layer the pad has not: the pad keeps its layers.
    struct Vel {
        json value;
        std::optional<std::pair<std::uint8_t, std::uint8_t>> range;  // none: refused
    } vels[] = {{json::array({100}), std::nullopt},
                {"100-127", std::nullopt},
                {json::array({-3, 90}), std::nullopt},
                {json::array({120, -1}), std::nullopt},
                {json::array({120, 100}), std::nullopt},
                {json::array({0, 127}), std::nullopt},
                {json::array({1, 300}), std::nullopt},
                {json::array({1, 128}), std::nullopt},
                {json::array({120, "x"}), std::nullopt},
                {json::array({1, 2.5}), std::nullopt},
                {json::array({1, 2, 3}), std::nullopt},
                {json::array({1, 1}), std::pair<std::uint8_t, std::uint8_t>{1, 1}},
                {json::array({120, 127}), std::pair<std::uint8_t, std::uint8_t>{120, 127}},
                {json::array({127, 127}), std::pair<std::uint8_t, std::uint8_t>{127, 127}}};
    for (const auto& c : vels) {
        const json args = {{"pad", 42}, {"file", file}, {"mode", "add_layer"}, {"vel", c.value}};
        if (!c.range) {
            const std::size_t before = samples().size();
            const auto refused = run("gravlok_sample_assign", args);
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->ok() ? std::string() : refused->error(),
                      "vel: give two whole numbers from 1 to 127, the low one first, as [low, high]")
                << c.value.dump();
            EXPECT_EQ(samples().size(), before);
            continue;
        }
        ok("gravlok_sample_assign", args);
        EXPECT_EQ(samples().back().vel, c.range) << c.value.dump();
    }
    const std::optional<std::string> kept = model.state;
    for (const json& layer : {json(0), json(4), json(99), json(-5), json(2.7), json("2")}) {
        const auto refused = run("gravlok_sample_assign", {{"pad", 36}, {"file", file}, {"mode", "rr"}, {"layer", layer}});
        ASSERT_TRUE(refused && !refused->ok()) << layer.dump();
        EXPECT_EQ(refused->error().rfind("layer: ", 0), 0u) << refused->error();
        EXPECT_EQ(model.state, kept) << layer.dump();
    }

    // A note the kit lacks gets a new pad; 35 is the kick's General MIDI alias, not a new pad.
    reply = ok("gravlok_sample_assign", {{"pad", "99"}, {"file", file}});
    EXPECT_EQ(reply["note"], 99u);
    EXPECT_EQ(reply["pad"], "clap");
    reply = ok("gravlok_sample_assign", {{"pad", " +98 "}, {"file", file}});
    EXPECT_EQ(reply["note"], 98u);
    reply = ok("gravlok_sample_assign", {{"pad", "35"}, {"file", file}});
    EXPECT_EQ(reply["note"], 36u);
    EXPECT_EQ(reply["layers"].size(), 1u);

    // Removing: every user sample of the pad goes; a pad the samples made goes with them.
    reply = ok("gravlok_sample_assign", {{"pad", 99}, {"remove", true}});
    EXPECT_EQ(reply.dump(), R"({"layers":null,"note":99,"pad":null,"track":""})");
    // A file of the wrong kind is refused even where a removal would not read it.
    const auto wrong = run("gravlok_sample_assign", {{"pad", "snare"}, {"remove", true}, {"file", 3}});
    ASSERT_TRUE(wrong && !wrong->ok());
    EXPECT_EQ(wrong->error(), "file: give a text");
    reply = ok("gravlok_sample_assign", {{"pad", "snare"}, {"remove", true}});
    EXPECT_EQ(reply["pad"], "Snare");
    EXPECT_EQ(reply["layers"], json::parse(R"([{"round_robins": 1, "vel": [1, 127]}])"));
    for (const auto& a : samples()) EXPECT_NE(a.note, 38);
}

// add_layer on the fixture kit's snare, five layers with the top one 100 to 127: the pad keeps its layers in
// velocity order, so the layer made takes its place by its lowest velocity; its number there is the one `layer`
// must give and the one a later edit reaches it by. A range that would cover one of the pad's layers whole is
// refused naming that layer, and the pad stays as it was.
TEST_F(Studio, AddLayerMakesTheLayerItNumbersInVelocityOrder) {
    model.state = json{{"kit", (testing_support::fixtures_dir() / "kits" / "black-pearl").string()}}.dump();
    const std::string file = (studio / "samples" / "kick.wav").string();
    const auto on_snare = [&](const json& more) {
        json args = {{"pad", "snare"}, {"file", file}};
        args.update(more);
        return args;
    };
    const std::string instead = ": give a range that leaves part of it, or mode layer with layer ";
    const struct {
        json args;
        std::string error;
    } refused[] = {
        {{{"mode", "add_layer"}, {"vel", {1, 10}}, {"layer", 6}},
         "layer: 6 is out of range (1: add_layer makes layer 1 of Snare from vel 1 to 10)"},
        {{{"mode", "add_layer"}},
         "vel: 100 to 127 (the default) would cover layer 5 of Snare (100 to 127) whole" + instead + "5 to replace its sample"},
        {{{"mode", "add_layer"}, {"vel", {1, 127}}},
         "vel: 1 to 127 would cover layer 1 of Snare (1 to 25) whole" + instead + "1 to replace its sample"},
        {{{"mode", "add_layer"}, {"vel", {26, 50}}, {"layer", 2}},
         "vel: 26 to 50 would cover layer 2 of Snare (26 to 48) whole" + instead + "2 to replace its sample"},
    };
    const std::optional<std::string> kit_only = model.state;
    for (const auto& c : refused) {
        const auto reply = run("gravlok_sample_assign", on_snare(c.args));
        ASSERT_TRUE(reply);
        ASSERT_FALSE(reply->ok()) << c.args.dump() << " " << reply->value().dump();
        EXPECT_EQ(reply->error(), c.error);
        EXPECT_EQ(model.state, kit_only);
    }

    using Vels = std::vector<std::pair<unsigned, unsigned>>;
    const auto vels_of = [](const json& layers) {
        Vels out;
        for (const json& l : layers) out.emplace_back(l["vel"][0].get<unsigned>(), l["vel"][1].get<unsigned>());
        return out;
    };
    // The soft layer made below the kit's first, which is narrowed; a round robin for layer 1 lands on it.
    json reply = ok("gravlok_sample_assign", on_snare({{"mode", "add_layer"}, {"vel", {1, 10}}, {"layer", 1}}));
    EXPECT_EQ(vels_of(reply["layers"]), (Vels{{1, 10}, {11, 25}, {26, 48}, {49, 72}, {73, 99}, {100, 127}}));
    reply = ok("gravlok_sample_assign", on_snare({{"mode", "rr"}, {"layer", 1}}));
    EXPECT_EQ(reply["layers"][0], json::parse(R"({"round_robins": 2, "vel": [1, 10]})"));
    // One inside a layer splits it around itself: the new layer is the fifth, and reached as the fifth.
    reply = ok("gravlok_sample_assign", on_snare({{"mode", "add_layer"}, {"vel", {60, 65}}, {"layer", 5}}));
    EXPECT_EQ(vels_of(reply["layers"]),
              (Vels{{1, 10}, {11, 25}, {26, 48}, {49, 59}, {60, 65}, {66, 72}, {73, 99}, {100, 127}}));
    reply = ok("gravlok_sample_assign", on_snare({{"mode", "rr"}, {"layer", 5}}));
    EXPECT_EQ(reply["layers"][4], json::parse(R"({"round_robins": 2, "vel": [60, 65]})"));
    EXPECT_EQ(reply["layers"][3]["round_robins"], 1u);
}

}  // namespace
