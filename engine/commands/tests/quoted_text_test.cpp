// Every command's error shows what it quotes with its control characters escaped: a value sent under any key of
// the drum sampler's, the amp-capture player's and the vocal slice instrument's commands, and the names a kit file
// gives its kit, pads, mics and mixes. A line feed, a terminal escape or a C1 control in a name never reaches the
// panel's footer or a terminal as itself.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/catalog.h"
#include "commands/router.h"
#include "dsp/factory.h"
#include "gravlok_kit_files.h"

namespace gravlok_test {
namespace {

// C0 controls (NUL, tab, line feed, escape, bell), DEL, and the C1 controls NEL and CSI in their UTF-8 form.
const std::string kHostile = std::string("a\nb\x1b[31mred\x07\t\r\x01\x7f") + "\xc2\x85" + "\xc2\x9b" + "2J" +
                             std::string(1, '\0') + "z";

// Where a text holds a control character as itself (C0, DEL, or C1 in UTF-8); none when it holds none.
std::optional<std::size_t> raw_control(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (c < 0x20 || c == 0x7f || (c == 0xc2 && next >= 0x80 && next <= 0x9f)) return i;
    }
    return std::nullopt;
}

// The arguments a command is swept from, each value swapped in turn for the hostile text: a text or a number at a
// key, every entry of a map of controls (its name and its value), every item of a list.
std::vector<json> swept(const json& base) {
    std::vector<json> out;
    for (const auto& [key, value] : base.items()) {
        json with = base;
        with[key] = kHostile;
        out.push_back(with);
        if (value.is_object()) {
            json named = base;
            named[key] = {{kHostile, 0}};
            out.push_back(named);
            for (const auto& [inner, ignored] : value.items()) {
                json valued = base;
                valued[key][inner] = kHostile;
                out.push_back(valued);
            }
        }
        if (value.is_array()) {
            json listed = base;
            listed[key] = json::array({kHostile});
            out.push_back(listed);
        }
    }
    return out;
}

// A kit whose own file gives every name control characters: the kit's, a pad's, a mic's, a mix's.
std::string hostile_kit(std::string_view id) {
    const json kit = {
        {"id", id},
        {"name", "Ev\x1b[2Jil\nKit"},
        {"category", "Acoustic"},
        {"mics", {"cl\nose", "ro\x1b]0;om"}},
        {"mixes", {{{"name", "W\x07" "et"}}}},
        {"pads",
         {{{"note", 36},
           {"name", "Ki\x1b[31mck\r"},
           {"layers", {{{"vel", {1, 127}}, {"rr", {{{"files", {{"cl\nose", "samples/kick.wav"}}}}}}}}}}}},
    };
    return kit.dump();
}

TEST_F(Studio, EveryCommandsErrorShowsWhatItQuotesWithItsControlCharactersEscaped) {
    const std::string sample = (studio / "samples" / "kick.wav").string();
    const std::string nowhere = (studio / "nowhere.wav").string();
    commands::model::Plugin toskel, pruv;
    toskel.id = pruv.id = "plugin";
    toskel.kind = toskel.name = "toskel";
    toskel.params = dsp::default_params("toskel");
    pruv.kind = pruv.name = "pruv";
    pruv.state = R"({"slices":[[0, 0.5], [0.5, 1.0]]})";
    pruv.params = {{"slice", 0.0}, {"level_db", -3.0}};
    const struct Row {
        const commands::model::Plugin* model;
        const char* command;
        json base;
    } rows[] = {
        {&model, "gravlok_kit_load", {{"kit", "studio"}}},
        {&model, "gravlok_kit_save", {{"name", "Mine"}, {"category", "user"}}},
        {&model, "gravlok_kits", {{"query", "dry"}, {"category", "Acoustic"}}},
        {&model, "gravlok_mix", {{"mix", "Wet"}, {"bus", {{"glue", 0.5}, {"level_db", -3}}}}},
        {&model, "gravlok_pad_set", {{"pad", "kick"}, {"set", {{"tune_st", 1}, {"sat_type", "tape"}}}}},
        {&model, "gravlok_pad_set", {{"pads", {"kick", "snare"}}, {"set", {{"pan", 0.5}}}}},
        {&model, "gravlok_mic_set", {{"mic", "room"}, {"level_db", -3}, {"pan", 0}, {"set", {{"level_db", -2}}}}},
        {&model, "gravlok_sample_assign", {{"pad", "kick"}, {"file", sample}, {"mode", "rr"}, {"mic", "close"}}},
        {&model, "gravlok_sample_assign", {{"pad", "kick"}, {"file", sample}, {"mode", "layer"}, {"layer", 1},
                                           {"name", "hit"}}},
        {&toskel, "toskel_load", {{"file", nowhere}, {"instrument", "guitar"}}},
        {&toskel, "toskel_load", {{"rig", "High gain guitar"}}},
        {&toskel, "toskel_set", {{"gain", 1}, {"bass", 1}, {"mid", 1}, {"treble", 1}, {"presence", 1},
                                 {"tight", 0}, {"cab_blend", 0.5}, {"level_db", 0}, {"input_db", 0}}},
        {&toskel, "toskel_rigs", {{"instrument", "guitar"}}},
        {&toskel, "toskel_save", {{"name", "Mine"}}},
        {&pruv, "pruv", {{"source", nowhere}, {"how", "grid"}, {"grid", 0.25}, {"bpm", 120}, {"slices", 4},
                         {"start", 0}, {"end", 1}}},
        {&pruv, "pruv_slice", {{"slice", 0}, {"gain_db", 1}, {"tune", 1}, {"start_ms", 1}, {"end_ms", -1},
                               {"name", "cut"}}},
    };
    std::size_t errors = 0;
    for (const Row& row : rows) {
        // Every key of the command is swept by one of its rows.
        for (const json& args : swept(row.base)) {
            commands::model::Plugin m = *row.model;
            const std::optional<commands::Reply> reply = commands::plugin_command(m, row.command, args);
            ASSERT_TRUE(reply) << row.command;
            if (reply->ok()) continue;
            ++errors;
            EXPECT_EQ(raw_control(reply->error()), std::nullopt) << row.command << " " << args.dump() << ":\n"
                                                                << reply->error();
        }
    }
    // The sweep reaches the quoting errors, not only replies that quote nothing.
    EXPECT_GT(errors, std::size(rows));

    // The kit's own names, quoted in the lists that answer a name it does not have and in the kits a name could be.
    write_text(kits / "hostile" / "kit.json", hostile_kit("hostile"));
    write_text(kits / "hostile2" / "kit.json", hostile_kit("hostile2"));
    tone(kits / "hostile" / "samples" / "kick.wav", kKickHz);
    tone(kits / "hostile2" / "samples" / "kick.wav", kKickHz);
    commands::model::Plugin loaded = model;
    auto load = commands::plugin_command(loaded, "gravlok_kit_load", {{"kit", "hostile"}});
    ASSERT_TRUE(load && load->ok()) << (load ? load->error() : "not mine");
    const struct Named {
        const char* command;
        json args;
        const char* says;  // a part of the error, escaped
    } named[] = {
        {"gravlok_pad_set", {{"pad", "snare"}, {"set", {{"pan", 0}}}}, "Ki\\u{1b}[31mck\\r"},
        {"gravlok_mic_set", {{"mic", "main"}, {"mute", true}}, "cl\\nose"},
        {"gravlok_mix", {{"mix", "Dry"}}, "W\\u{7}et"},
        {"gravlok_sample_assign", {{"pad", 36}, {"file", sample}, {"mic", "main"}}, "ro\\u{1b}]0;om"},
        {"gravlok_kit_load", {{"kit", "Ev\x1b[2Jil\nKit"}}, "Ev\\u{1b}[2Jil\\nKit"},
    };
    for (const Named& n : named) {
        commands::model::Plugin m = loaded;
        const std::optional<commands::Reply> reply = commands::plugin_command(m, n.command, n.args);
        ASSERT_TRUE(reply) << n.command;
        ASSERT_FALSE(reply->ok()) << n.command << " " << reply->value().dump();
        EXPECT_EQ(raw_control(reply->error()), std::nullopt) << n.command << ":\n" << reply->error();
        EXPECT_NE(reply->error().find(n.says), std::string::npos) << n.command << ":\n" << reply->error();
    }
}

}  // namespace
}  // namespace gravlok_test
