// The amp-capture player's commands through the router: every text and error of toskel_set, toskel_ab,
// toskel_load, toskel_rigs and toskel_save as one table of cases, the capture files they read (size limit,
// FIFOs, home paths), and saved rigs that list, load and outlive the process that saved them. Each test runs
// with its own settings and home folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/router.h"
#include "core/json_strict.h"
#include "dsp/processor.h"
#include "dsp/registry.h"
#include "core/text.h"
#include "fx_presets/presets.h"
#include "fx_presets/text.h"
#include "support/fixtures.h"
#include "support/settings_sandbox.h"
#include "toskel/nam/capture.h"
#include "toskel/rig/rig.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::SettingsSandbox;
using toskel::rig::Instrument;
using toskel::rig::Rig;

fs::path fixture(const char* file) {
    return testing_support::fixtures_dir() / "nam" / file;
}

// Reports no error of its own: a file that does not open gives an empty string, so a wrong path
// shows up later as a failed parse in the caller. Opening in binary mode keeps the bytes as they
// are on disk.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Makes the parent folders first, because an output stream does not create them. The stream is a
// temporary, so the text is flushed and the file closed by the end of the statement, and a command
// that runs next reads the whole content. An existing file is replaced.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A small rig around the tiny WaveNet fixture, made without the levelling render.
Rig nam_rig() {
    auto cap = toskel::nam::Capture::parse(read(fixture("wavenet.nam")), "wavenet.nam");
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
    // stand in a function that returns a Rig.
    EXPECT_TRUE(cap.ok());
    Rig r = Rig::starter(Instrument::guitar, "clean");
    r.name = "Test Model";
    r.voicing = "linear";
    r.nam = *cap;
    return r;
}

// Carries what tells a captured rig from a loaded one in these tests: a target section, which
// toskel_ab needs before it switches on, and a report with a source and a score, which toskel_save
// and toskel_rigs show. The tests compare against these exact values, such as the score of 81.5.
Rig captured_rig() {
    Rig r = Rig::starter(Instrument::guitar, "crunch");
    r.name = "Captured";
    r.target = "chorus";
    r.target_rms = 0.1;
    r.report.emplace();
    r.report->source = "song.wav 0:40-0:52";
    r.report->score = 81.5;
    r.report->scored = true;
    return r;
}

// Starts from the full default parameter set and lays `changes` over it, so a test names just the
// knobs it cares about. With no rig the state stays unset, which is different from a state that
// holds the fallback rig.
commands::model::Plugin model_with(const std::optional<Rig>& rig, dsp::ParamMap changes = {}) {
    commands::model::Plugin m;
    m.id = "plugin";
    m.kind = "toskel";
    m.name = "toskel";
    m.params = dsp::default_params("toskel");
    for (auto& [k, v] : changes) m.params[k] = v;
    if (rig) m.state = rig->to_state();
    return m;
}

// The result has two layers: an empty optional means the name is not one of these commands, while
// a Reply holds either a value or an error text. Callers check the optional before they look into
// the reply.
std::optional<commands::Reply> command(commands::model::Plugin& m, const std::string& name, const json& args) {
    return commands::plugin_command(m, name, args);
}

// "{home}" and "{files}" in a case's texts stand for the sandbox's home folder and a folder of test files.
std::string fill(std::string s, const SettingsSandbox& box) {
    // The first pair spells out its type because the loop deduces the element type from it; the
    // bare braces of the second then convert to the same type.
    for (auto [key, value] : {std::pair<std::string, std::string>{"{home}", box.home().string()},
                              {"{files}", (box.root() / "files").string()}}) {
        // Searches from the start again after each replacement, so a placeholder may occur more
        // than once. This ends only as long as the value put in does not contain its own key,
        // which a folder path without braces satisfies.
        for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
    }
    return s;
}

// The order matters. Error texts list the names in this order, a partial name such as "bass" gives
// the first match (Clean bass, not Grit bass), and the listing test expects High gain guitar at
// index 3. Five guitar and three bass names make the eight starting rigs counted there.
const char* kStartingNames =
    "Clean guitar, Edge guitar, Crunch guitar, High gain guitar, Fuzz guitar, Clean bass, Grit bass, Driven bass";

// Runs each row on a model of its own, so rows do not depend on each other. The files are made
// once, before the table, because some expected errors are computed from them.
TEST(ToskelCommands, TextsAndErrors) {
    SettingsSandbox box;
    const fs::path files = box.root() / "files";
    // Valid JSON that is no capture, next to a file whose bytes are not valid UTF-8: the two must
    // fail with different errors, one from the capture parser and one from reading the text.
    write(files / "not_nam.nam", "{\"architecture\": \"WaveNet\"}");
    write(files / "bad_utf8.nam", std::string("{\"name\": \"\xff\xfe\"}"));
    // A directory that carries the capture suffix, so the refusal has to come from what the path
    // is and not from how it is named.
    fs::create_directories(files / "folder.nam");
    fs::create_directories(box.home() / "caps");
    fs::copy_file(fixture("wavenet.nam"), box.home() / "caps" / "wavenet.nam");
    {  // a sparse file one byte over the limit, and one exactly at it
        // Creating the file empty and then growing it gives the size without writing the data. The
        // limit is 64 << 20 = 67,108,864 bytes, so this file has 67,108,865 and must be turned
        // down for its size alone.
        std::ofstream(files / "huge.nam").close();
        fs::resize_file(files / "huge.nam", (std::uintmax_t(64) << 20) + 1);
        std::ofstream(files / "limit.nam").close();
        fs::resize_file(files / "limit.nam", std::uintmax_t(64) << 20);
    }
    // Opening a FIFO for reading normally blocks until something opens it for writing. Nothing
    // does here, so a load that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((files / "fifo.nam").c_str(), 0600), 0);
    // The expected text is taken from the parser itself, given the same content and path as the
    // command will see. The row then checks that the command passes the parser's error on
    // unchanged, without repeating its wording here.
    const std::string not_nam_error =
        toskel::nam::Capture::parse(read(files / "not_nam.nam"), (files / "not_nam.nam").string()).error();
    // A file grown by resizing reads as zero bytes, so parsing a string of 64 MiB of zeros gives
    // the error the command must report for limit.nam. Getting this error, and not the one about
    // size, shows that a file exactly at the limit is read.
    const std::string zeros_error =
        toskel::nam::Capture::parse(std::string(std::size_t(64) << 20, '\0'), (files / "limit.nam").string()).error();

    // The starting model of a row: `plain` holds the fallback rig with default parameters,
    // `tweaked` has no rig state but moved knobs, and `captured` and `nam` hold the rigs built
    // above with default parameters.
    enum class Start { plain, tweaked, captured, nam };
    struct Case {
        const char* what;
        const char* name;
        const char* args;
        Start start;
        std::string error;                                  // empty: the command succeeds
        // Only the keys listed here are compared, so a row names the knobs it moves and those that
        // must stay put. The number of parameters is checked for each successful row regardless.
        std::vector<std::pair<std::string, double>> params = {};  // expected values after success
        // Also selects the expected reply: with a name the answer must be {"rig": name} and the
        // state must parse to that rig; when null, the answer must list the parameters under
        // "edits" and the state must be untouched.
        const char* rig = nullptr;                          // expected loaded rig name (toskel_load)
    };
    // A text with a sign moves a knob from its current value, and one without a sign sets it. From
    // the tweaked start, where gain is 2, "+3 dB" gives 5, "3" gives 3 and "-24" gives -22. The
    // range applies to the result, so "-30" from 0 is refused. A reset comes before the other
    // edits of the same call: with bass at 5, reset plus "+2" gives 2, not 7.
    const std::vector<Case> cases = {
        // toskel_set
        {"relative text", "toskel_set", R"({"gain": "+3 dB"})", Start::tweaked, "", {{"gain", 5}, {"bass", 5}}},
        {"absolute text", "toskel_set", R"({"gain": "3"})", Start::tweaked, "", {{"gain", 3}}},
        {"relative down past the range", "toskel_set", R"({"gain": "-30"})", Start::plain,
         "gain: -30 dB from 0 dB is -30 dB, out of range (-24 to 24 dB)"},
        {"relative down within the range", "toskel_set", R"({"gain": "-24"})", Start::tweaked, "", {{"gain", -22}}},
        {"several knobs, each moved from its own", "toskel_set",
         R"({"gain": "-1", "bass": "+2.5", "level_db": "+1 dB", "cab_blend": "-0.25", "mid": "-3"})", Start::tweaked,
         "",
         {{"gain", 1}, {"bass", 7.5}, {"level_db", -1}, {"cab_blend", 0.75}, {"mid", -3}, {"treble", 0}}},
        {"number, ab ignored", "toskel_set", R"({"gain": 3, "ab": 1})", Start::plain, "", {{"gain", 3}, {"ab", 0}}},
        {"unit and spaces", "toskel_set", R"({"level_db": "  -1.5 dB "})", Start::tweaked, "", {{"level_db", -3.5}}},
        {"exponent", "toskel_set", R"({"mid": "1e1"})", Start::plain, "", {{"mid", 10}}},
        {"exponent past the range", "toskel_set", R"({"mid": "2e1"})", Start::plain, "mid: 20 dB is out of range (-12 to 12 dB)"},
        {"leading plusses", "toskel_set", R"({"treble": "++2"})", Start::tweaked,
         R"(treble: '++2' is not a number (use 3, "+2" or "-1.5"))", {}},
        {"a unit of another kind", "toskel_set", R"({"treble": "2 kHz"})", Start::tweaked,
         "treble: 'kHz' is not a unit it takes (dB)", {}},
        {"a unit after a no-break space", "toskel_set", "{\"treble\": \"+2\u00a0dB\"}", Start::tweaked, "",
         {{"treble", 2}}},
        {"a unit in another script", "toskel_set", R"({"presence": "4 дБ"})", Start::plain,
         "presence: 'дБ' is not a unit it takes (dB)", {}},
        {"reset", "toskel_set", R"({"reset": true})", Start::tweaked, "",
         {{"gain", 0}, {"bass", 0}, {"mid", 0}, {"treble", 0}, {"presence", 0}, {"tight", 0}, {"cab_blend", 1},
          {"level_db", 0}, {"input_db", 0}, {"ab", 1}}},
        {"reset with a relative edit", "toskel_set", R"({"reset": true, "bass": "+2"})", Start::tweaked, "",
         {{"bass", 2}, {"gain", 0}}},
        {"reset must be true itself", "toskel_set", R"({"reset": 1})", Start::tweaked, "reset: true or false"},
        {"not a number", "toskel_set", R"({"mid": " abc"})", Start::plain,
         "mid: ' abc' is not a number (use 3, \"+2\" or \"-1.5\")"},
        {"only a unit", "toskel_set", R"({"gain": "dB"})", Start::plain,
         "gain: 'dB' is not a number (use 3, \"+2\" or \"-1.5\")"},
        {"wrong kind", "toskel_set", R"({"mid": true})", Start::plain, "mid: give a number"},
        {"first error wins", "toskel_set", R"({"gain": 2, "tight": [1]})", Start::plain, "tight: give a number"},
        {"null alone", "toskel_set", R"({"mid": null})", Start::plain,
         "nothing to set: give gain, bass, mid, treble, presence, tight, cab_blend, level_db or input_db"},
        {"no object", "toskel_set", R"([1, 2])", Start::plain,
         "nothing to set: give gain, bass, mid, treble, presence, tight, cab_blend, level_db or input_db"},
        // toskel_ab
        {"ab off", "toskel_ab", R"({"target": false})", Start::tweaked, "", {{"ab", 0}, {"gain", 2}}},
        {"ab on a captured rig", "toskel_ab", R"({"target": true})", Start::captured, "", {{"ab", 1}}},
        {"ab on a loaded rig", "toskel_ab", R"({"target": true})", Start::plain,
         "this rig has no target section to play (it was loaded, not captured in this project)"},
        {"ab without a bool", "toskel_ab", R"({"target": "yes"})", Start::captured, "target: true or false"},
        {"ab without target", "toskel_ab", R"({})", Start::captured, "target: true or false"},
        // toskel_load by name
        {"voicing words", "toskel_load", R"({"rig": "HIGH GAIN"})", Start::tweaked, "",
         {{"gain", 0}, {"bass", 0}, {"ab", 0}, {"cab_blend", 1}}, "High gain guitar"},
        {"exact name", "toskel_load", R"({"rig": " driven BASS "})", Start::plain, "", {}, "Driven bass"},
        {"part of a name", "toskel_load", R"({"rig": "bass"})", Start::plain, "", {}, "Clean bass"},
        {"only spaces", "toskel_load", R"({"rig": "   "})", Start::plain, "", {}, "Clean guitar"},
        {"empty file, then the name", "toskel_load", R"({"file": " ", "rig": "edge"})", Start::plain, "", {},
         "Edge guitar"},
        {"no such rig", "toskel_load", R"({"rig": "Banjo"})", Start::plain,
         std::string("no rig 'Banjo'. Starting rigs: ") + kStartingNames + ". User rigs: none"},
        {"nothing to load", "toskel_load", R"({})", Start::plain, "give rig (a rig name) or file (a .nam capture)"},
        {"rig not a text", "toskel_load", R"({"rig": 5})", Start::plain, "rig: give a text"},
        {"cab alone without a capture", "toskel_load", R"({"cab": false})", Start::captured,
         "cab alone switches the cabinet after a NAM capture; this Toskel plays no NAM capture"},
        {"cab with a rig name is a rig load", "toskel_load", R"({"cab": false, "rig": "fuzz"})", Start::nam, "", {},
         "Fuzz guitar"},
        // toskel_load with a file
        {"capture below the home folder", "toskel_load", R"({"file": "~/caps/wavenet.nam"})", Start::tweaked, "",
         {{"gain", 0}, {"bass", 0}}, "Test Model"},
        {"the file wins over the name", "toskel_load", R"({"file": "{home}/caps/wavenet.nam", "rig": "edge"})",
         Start::plain, "", {}, "Test Model"},
        {"missing file", "toskel_load", R"({"file": " {files}/none.nam "})", Start::plain,
         "can't read {files}/none.nam: No such file or directory"},
        {"over 64 MiB", "toskel_load", R"({"file": "{files}/huge.nam"})", Start::plain,
         "that file is far too big for a NAM capture"},
        {"exactly 64 MiB is read", "toskel_load", R"({"file": "{files}/limit.nam"})", Start::plain, zeros_error},
        {"a FIFO is never opened for reading", "toskel_load", R"({"file": "{files}/fifo.nam"})", Start::plain,
         "can't read {files}/fifo.nam: not a regular file"},
        {"a folder", "toskel_load", R"({"file": "{files}/folder.nam"})", Start::plain,
         "can't read {files}/folder.nam: Is a directory"},
        {"not UTF-8", "toskel_load", R"({"file": "{files}/bad_utf8.nam"})", Start::plain,
         "can't read {files}/bad_utf8.nam: stream did not contain valid UTF-8"},
        {"not a capture", "toskel_load", R"({"file": "{files}/not_nam.nam"})", Start::plain, not_nam_error},
        // toskel_save
        {"save without a name", "toskel_save", R"({})", Start::plain, "missing 'name'"},
        {"save with a number", "toskel_save", R"({"name": 3})", Start::plain, "name: give a text"},
        {"an instrument it does not know", "toskel_load", R"({"file": "{files}/none.nam", "instrument": "ukulele"})",
         Start::plain, "no instrument 'ukulele'. Instruments: guitar, bass"},
        {"rigs of an instrument it does not know", "toskel_rigs", R"({"instrument": "ukulele"})", Start::plain,
         "no instrument 'ukulele'. Instruments: guitar, bass"},
        {"save with a blank name", "toskel_save", R"({"name": "  "})", Start::plain, "the preset needs a name"},
    };

    for (const Case& c : cases) {
        std::optional<Rig> rig;
        dsp::ParamMap changes;
        switch (c.start) {
            case Start::plain: rig = Rig::fallback(); break;
            case Start::tweaked:
                // These values differ from the defaults, so a relative edit, a reset and a load
                // each leave a visible trace. `rig` stays empty here, so toskel_set and toskel_ab
                // are also run on a model without any state.
                changes = {{"gain", 2}, {"bass", 5}, {"level_db", -2}, {"ab", 1}};
                break;
            case Start::captured: rig = captured_rig(); break;
            case Start::nam: rig = nam_rig(); break;
        }
        commands::model::Plugin m = model_with(rig, changes);
        // A full copy taken before the command, since a refused command must leave parameters and
        // state exactly as they were.
        const commands::model::Plugin before = m;
        // Placeholders are filled in before the JSON is parsed, so the folder paths land inside
        // string literals. They must therefore hold no quotes or backslashes.
        const auto answer = command(m, c.name, json::parse(fill(c.args, box)));
        ASSERT_TRUE(answer.has_value()) << c.what;
        if (!c.error.empty()) {
            ASSERT_FALSE(answer->ok()) << c.what;
            EXPECT_EQ(answer->error(), fill(c.error, box)) << c.what;
            // This is what makes an edit all or nothing. In the row with gain 2 and a list for
            // tight, gain is valid by itself, yet it must not stay in the model once tight is
            // refused.
            EXPECT_EQ(m, before) << c.what;
            continue;
        }
        ASSERT_TRUE(answer->ok()) << c.what << ": " << answer->error();
        for (const auto& [key, value] : c.params) EXPECT_DOUBLE_EQ(m.params.at(key), value) << c.what << " " << key;
        // The nine knobs toskel_set offers plus ab. A command that dropped a parameter, or stored
        // an unknown key such as "reset", would change the count.
        EXPECT_EQ(m.params.size(), 10u) << c.what;
        if (c.rig) {
            EXPECT_EQ(answer->value(), json({{"rig", c.rig}})) << c.what;
            // Parses the state the command left in the model instead of trusting the reply, so a
            // load that answered with the right name but stored another rig would fail.
            const std::optional<Rig> loaded = Rig::parse(std::string_view(*m.state));
            ASSERT_TRUE(loaded) << c.what;
            EXPECT_EQ(loaded->name, c.rig) << c.what;
        } else {
            // The expected reply is built from the whole parameter map after the command, so it
            // has to carry every parameter with its new value, not just those that were edited.
            json edits = json::object();
            for (const auto& [k, v] : m.params) edits[k] = v;
            EXPECT_EQ(answer->value(), json({{"edits", edits}})) << c.what;
            EXPECT_EQ(m.state, before.state) << c.what;
        }
    }
}

// Names that differ in case, by one letter or by a missing suffix must give an empty optional and
// not an error reply, which shows that matching is exact. The model must stay as it was too.
TEST(ToskelCommands, OtherNamesAreNotTheirs) {
    commands::model::Plugin m = model_with(Rig::fallback());
    const commands::model::Plugin before = m;
    for (const char* name : {"toskel", "Toskel_set", "toskel_sets", "toskel_capture", ""}) {
        EXPECT_FALSE(command(m, name, json::object()).has_value()) << name;
    }
    EXPECT_EQ(m, before);
}

TEST(ToskelCommands, LoadingACaptureMakesALevelledRig) {
    SettingsSandbox box;
    commands::model::Plugin m = model_with(std::nullopt, {{"gain", 7}});
    // The spaces and capitals in the instrument are deliberate: the text still has to resolve to
    // bass.
    const auto answer = command(m, "toskel_load",
                                json{{"file", fixture("wavenet.nam").string()}, {"instrument", " Bass Guitar "}});
    ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->error() : "not mine");
    const Rig rig = *Rig::parse(std::string_view(*m.state));
    EXPECT_EQ(rig.name, "Test Model");
    EXPECT_EQ(rig.instrument, Instrument::bass);
    EXPECT_EQ(rig.voicing, "linear");
    ASSERT_TRUE(rig.nam);
    // Only the last part of the path is kept with the capture, although the command was given the
    // full one.
    EXPECT_EQ(rig.nam->file, "wavenet.nam");
    // The helper nam_rig above skips the levelling, so a level other than zero is the sign that
    // the load did it.
    EXPECT_NE(rig.level_db, 0.0);
    // The model started with gain 7, so equality with the defaults shows that the load replaced
    // the old parameters and did not merge into them.
    EXPECT_EQ(m.params, dsp::default_params("toskel"));  // a capture brings no parameters
    // The capture's gear type is "amp": no cabinet of its own, so the bass prior follows it.
    EXPECT_EQ(rig.cab_db, Rig::starter(Instrument::bass, "clean").cab_db);

    // cab alone rebuilds the rig around the same capture, keeping its name and the parameters.
    m.params["gain"] = 4;
    // Gives the rig a name that differs from the capture's own "Test Model". If the rebuild took
    // its name from the capture again, the check on the name below would fail.
    auto renamed = rig;
    renamed.name = "My capture";
    m.state = renamed.to_state();
    ASSERT_TRUE(command(m, "toskel_load", json{{"cab", false}})->ok());
    const Rig bare = *Rig::parse(std::string_view(*m.state));
    EXPECT_EQ(bare.name, "My capture");
    EXPECT_EQ(bare.instrument, Instrument::bass);
    // Switching the cabinet off leaves a flat curve: 60 bands at 0 dB in place of the bass prior
    // checked above.
    EXPECT_EQ(bare.cab_db, std::vector<float>(60, 0.0f));
    EXPECT_EQ(bare.nam, rig.nam);
    // Set to 4 after the first load, so this shows that switching the cabinet alone keeps the
    // knobs, while loading a file resets them.
    EXPECT_EQ(m.params.at("gain"), 4);
}

// A capture file that nests as deep as a capture may is kept whole: the rig toskel_load makes reads back with it
// (the player reads its state with Rig::parse), and so does the rig toskel_save keeps and toskel_load brings back.
// One level deeper, which the strict reader alone would take, is refused at load with the depth named: the rig
// around it would not read back, and the player would play a starting rig instead.
TEST(ToskelCommands, TheDeepestCaptureThatReadsPlaysAfterASaveAndReload) {
    SettingsSandbox box;
    // The fixture capture with an unused config entry that makes the file nest `depth` levels, its root counted.
    const auto deep_capture = [](std::size_t depth) {
        // Builds on a capture that is known to parse, so depth is the only thing that can make the
        // result fail. For a depth of 5, the root and "config" are levels 1 and 2, the empty array
        // is level 3, and the loop wraps it twice for levels 4 and 5. A depth below 3 would still
        // give 3.
        json doc = json::parse(read(fixture("wavenet.nam")));
        json deep = json::array();  // level 3: the root, then "config", then this
        for (std::size_t level = 4; level <= depth; ++level) deep = json::array({std::move(deep)});
        doc["config"]["unused"] = std::move(deep);
        return doc.dump();
    };
    // Taken from the parser's own constant, so the two files stay one level apart on either side
    // of the limit if it is changed.
    const std::size_t limit = toskel::nam::kMaxCaptureDepth;

    const fs::path at_limit = box.root() / "caps" / "deep.nam";
    write(at_limit, deep_capture(limit));
    // Parsed directly as a reference: the rig must later hold exactly this capture, and a failure
    // here points at the parser and not at the command.
    const auto capture = toskel::nam::Capture::parse(read(at_limit), at_limit.string());
    ASSERT_TRUE(capture.ok()) << capture.error();
    commands::model::Plugin m = model_with(std::nullopt);
    const auto loaded = command(m, "toskel_load", json{{"file", at_limit.string()}});
    ASSERT_TRUE(loaded && loaded->ok()) << (loaded ? loaded->error() : "not mine");
    std::string why;
    const std::optional<Rig> rig = Rig::parse(std::string_view(*m.state), &why);
    ASSERT_TRUE(rig) << why;
    ASSERT_TRUE(rig->nam);
    EXPECT_EQ(*rig->nam, *capture);

    const auto saved = command(m, "toskel_save", json{{"name", "Deep"}});
    ASSERT_TRUE(saved && saved->ok()) << (saved ? saved->error() : "not mine");
    // Starts from a fresh model with the fallback rig, so the capture found after the reload can
    // only have come from the saved preset.
    commands::model::Plugin again = model_with(Rig::fallback());
    const auto reloaded = command(again, "toskel_load", json{{"rig", "Deep"}});
    ASSERT_TRUE(reloaded && reloaded->ok()) << (reloaded ? reloaded->error() : "not mine");
    const std::optional<Rig> back = Rig::parse(std::string_view(*again.state), &why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->name, "Deep");
    EXPECT_EQ(back->nam, rig->nam);

    const fs::path beyond = box.root() / "caps" / "deeper.nam";
    write(beyond, deep_capture(limit + 1));
    // Confirms that the strict JSON reader accepts this file. The refusal that follows is then due
    // to the capture's depth limit and not to malformed JSON.
    ASSERT_TRUE(core::json_strict::read(read(beyond)).ok());
    const commands::model::Plugin before = m;
    const auto refused = command(m, "toskel_load", json{{"file", beyond.string()}});
    ASSERT_TRUE(refused);
    ASSERT_FALSE(refused->ok());
    // Searching backwards from position 0 tests for a prefix, which leaves the column number open.
    // The line is fixed at 1 because dump() without an indent writes the document on a single
    // line.
    EXPECT_EQ(refused->error().rfind(fmt::format("not a NAM capture: it nests deeper than {} levels (at line 1, column ",
                                                 limit),
                                     0),
              0u)
        << refused->error();
    EXPECT_EQ(m, before);
}

TEST(ToskelCommands, SavedRigsListLoadAndOutliveTheProcess) {
    SettingsSandbox box;
    // Another process saves two rigs and a preset that is no rig.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status alone, since a gtest failure recorded in its copy
    // of the memory would not reach the parent. Each step is chained with &&, so a reply is not
    // looked into once an earlier check has failed. Leaving through _exit skips destructors and
    // exit handlers, so the child does not tear down its copy of the sandbox that the parent still
    // uses.
    if (child == 0) {
        bool ok = true;
        commands::model::Plugin lead = model_with(captured_rig(), {{"gain", 4}, {"ab", 1}});
        const auto saved = command(lead, "toskel_save", json{{"name", "  Lead Tone "}});
        ok = ok && saved && saved->ok() &&
             saved->value() == json({{"saved", "Lead Tone"},
                                     {"file", (box.presets() / "toskel" / "Lead Tone.json").string()}});
        commands::model::Plugin capture = model_with(nam_rig());
        // Replaces the state with the same capture on a bass rig. That gives one user rig for each
        // instrument, which the filter checks below rely on.
        capture.state = [&] {
            Rig r = nam_rig();
            r.instrument = Instrument::bass;
            return r.to_state();
        }();
        const auto saved2 = command(capture, "toskel_save", json{{"name", "Low/End"}});
        ok = ok && saved2 && saved2->ok();
        // Saved through the preset layer directly, because the state is no rig. It is a
        // well-formed preset whose content fails only when it is read as a rig.
        fx_presets::UserPreset junk{"Junk", "toskel", "", "", {}, {}, std::string("not a rig")};
        ok = ok && fx_presets::save(junk).ok();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFEXITED comes first because the exit status means something only if the child ended by
    // itself; a child killed by a signal fails here too.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The preset file as saved: trimmed name, no ab, no target section.
    const auto lead = fx_presets::UserPreset::parse(read(box.presets() / "toskel" / "Lead Tone.json"));
    ASSERT_TRUE(lead.ok());
    EXPECT_EQ(lead->name, "Lead Tone");
    EXPECT_EQ(lead->type, "toskel");
    EXPECT_EQ(lead->category, "guitar");
    EXPECT_EQ(lead->about, "Crunch voicing, captured from song.wav 0:40-0:52");
    EXPECT_EQ(lead->tags, (std::vector<std::string>{"guitar", "crunch"}));
    // The model was saved with ab at 1, so the key is dropped on saving and not merely absent
    // because it was at its default.
    EXPECT_EQ(lead->params.count("ab"), 0u);
    EXPECT_EQ(lead->params.at("gain"), 4);
    const Rig lead_rig = *Rig::parse(std::string_view(*lead->state));
    EXPECT_EQ(lead_rig.name, "Lead Tone");
    // The saved rig had the target "chorus" with an RMS of 0.1. Both are gone from the preset,
    // while its report stays, as the listing below shows.
    EXPECT_FALSE(lead_rig.target);
    EXPECT_EQ(lead_rig.target_rms, 0.0);
    const auto low = fx_presets::UserPreset::parse(read(box.presets() / "toskel" / "Low_End.json"));
    ASSERT_TRUE(low.ok());
    EXPECT_EQ(low->about, "NAM capture (" + nam_rig().nam->about() + ")");
    EXPECT_EQ(low->tags, (std::vector<std::string>{"bass", "nam"}));

    // A file that is no preset at all, and one the user may not read.
    write(box.presets() / "toskel" / "Broken.json", "{\"name\": ");
    write(box.presets() / "toskel" / "Closed.json", "{}");
    // Without permissions an ordinary user cannot open the file, but root can and then finds an
    // object without a name. The expected reason further down therefore depends on `closed`.
    fs::permissions(box.presets() / "toskel" / "Closed.json", fs::perms::none);
    const bool closed = !std::ifstream(box.presets() / "toskel" / "Closed.json");  // root reads it anyway

    // This process lists them (the preset that is no rig, and the files that are no presets, as unreadable, each
    // with why) ...
    commands::model::Plugin m = model_with(Rig::fallback());
    const auto listed = command(m, "toskel_rigs", json::object());
    ASSERT_TRUE(listed && listed->ok());
    const json& all = listed->value();
    EXPECT_EQ(all.size(), 4u);
    const json& unreadable = all.at("unreadable");
    // Junk.json comes first: it reads as a preset, so its name is known and just its rig fails.
    // The files that do not read as presets follow, and Broken.json has a null name because its
    // JSON ends before the value.
    ASSERT_EQ(unreadable.size(), 3u) << unreadable.dump();
    EXPECT_EQ(unreadable[0].at("file"), (box.presets() / "toskel" / "Junk.json").string());
    EXPECT_EQ(unreadable[0].at("name"), "Junk");
    EXPECT_EQ(unreadable[0].at("reason").get<std::string>().rfind("its rig does not read: ", 0), 0u) << unreadable[0];
    EXPECT_EQ(unreadable[1].at("file"), (box.presets() / "toskel" / "Broken.json").string());
    EXPECT_EQ(unreadable[1].at("name"), nullptr);
    EXPECT_FALSE(unreadable[1].at("reason").get<std::string>().empty());
    EXPECT_EQ(unreadable[2].at("file"), (box.presets() / "toskel" / "Closed.json").string());
    EXPECT_EQ(unreadable[2].at("reason"), closed ? "Permission denied" : "missing \"name\"") << unreadable[2];
    // ... and loading the rig it lists as unreadable says why it cannot ...
    const auto junk = command(m, "toskel_load", json{{"rig", "junk"}});
    ASSERT_TRUE(junk && !junk->ok());
    EXPECT_EQ(junk->error(), "the rig 'Junk' cannot be loaded: " + (box.presets() / "toskel" / "Junk.json").string() +
                                 ": " + unreadable[0].at("reason").get<std::string>());
    // The refused load must leave the model equal to a newly built one, parameters and state
    // alike.
    EXPECT_EQ(m, model_with(Rig::fallback()));
    EXPECT_EQ(all.at("folder"), (box.presets() / "toskel").string());
    ASSERT_EQ(all.at("starting_rigs").size(), 8u);
    EXPECT_EQ(all.at("starting_rigs")[3], json({{"name", "High gain guitar"},
                                                {"instrument", "guitar"},
                                                {"voicing", "high_gain"},
                                                {"about", "three cascaded stages with tight coupling; saturated and "
                                                          "compressed"}}));
    ASSERT_EQ(all.at("user_rigs").size(), 2u);
    // The rig still counts as captured, with its score and source, although saving removed its
    // target section.
    EXPECT_EQ(all.at("user_rigs")[0], json({{"name", "Lead Tone"},
                                            {"instrument", "guitar"},
                                            {"voicing", "crunch"},
                                            {"captured", true},
                                            {"score", 81.5},
                                            {"source", "song.wav 0:40-0:52"},
                                            {"nam", nullptr}}));
    // The voicing is given as "nam" although the rig's own voicing field is "linear": an entry
    // with a capture is labelled by the capture. Without a report, score and source are null
    // instead of left out.
    EXPECT_EQ(all.at("user_rigs")[1], json({{"name", "Low/End"},
                                            {"instrument", "bass"},
                                            {"voicing", "nam"},
                                            {"captured", false},
                                            {"score", nullptr},
                                            {"source", nullptr},
                                            {"nam", nam_rig().nam->about()}}));
    // ... keeps the keys of every entry in byte order ...
    const std::string text = all.at("user_rigs")[0].dump();
    // Compares positions in the serialized text, because comparing JSON objects by value would not
    // notice a different order of keys.
    EXPECT_LT(text.find("\"captured\""), text.find("\"instrument\""));
    EXPECT_LT(text.find("\"name\""), text.find("\"score\""));

    // ... filters by instrument ...
    struct Filter {
        const char* instrument;
        std::size_t starting, user;
    };
    // The counts split the totals above: 3 bass and 5 guitar make the 8 starting rigs, and each
    // instrument has one of the two user rigs. Both spellings also show that an instrument can be
    // given by another name and in any case.
    for (const Filter& f : {Filter{"bass guitar", 3, 1}, Filter{"GTR", 5, 1}}) {
        const auto only = command(m, "toskel_rigs", json{{"instrument", f.instrument}});
        ASSERT_TRUE(only && only->ok()) << f.instrument;
        EXPECT_EQ(only->value().at("starting_rigs").size(), f.starting) << f.instrument;
        EXPECT_EQ(only->value().at("user_rigs").size(), f.user) << f.instrument;
    }
    // ... lists every rig for a blank instrument, as for none ...
    const auto blank = command(m, "toskel_rigs", json{{"instrument", " "}});
    ASSERT_TRUE(blank && blank->ok());
    EXPECT_EQ(blank->value(), all);
    // ... and refuses an instrument it does not know rather than list every rig ...
    const auto banjo = command(m, "toskel_rigs", json{{"instrument", "banjo"}});
    ASSERT_TRUE(banjo && !banjo->ok());
    EXPECT_EQ(banjo->error(), "no instrument 'banjo'. Instruments: guitar, bass");

    // ... loads a user rig by any case of its name, with its parameters over the defaults ...
    const auto loaded = command(m, "toskel_load", json{{"rig", "lead tone"}});
    ASSERT_TRUE(loaded && loaded->ok()) << loaded->error();
    // The reply uses the name as it was stored, not the lower-case one that was asked for.
    EXPECT_EQ(loaded->value(), json({{"rig", "Lead Tone"}}));
    EXPECT_EQ(m.params.at("gain"), 4);
    // The preset holds no ab, so this value comes from the defaults that the preset's parameters
    // are laid over.
    EXPECT_EQ(m.params.at("ab"), 0);
    EXPECT_EQ(*m.state, lead_rig.to_state());

    // ... names them when nothing matches ...
    const auto missing = command(m, "toskel_load", json{{"rig", "zzz"}});
    // The user rigs named are the two that read; Junk is left out even though it has a name.
    EXPECT_EQ(missing->error(),
              std::string("no rig 'zzz'. Starting rigs: ") + kStartingNames + ". User rigs: Lead Tone, Low/End");

    // ... and a user rig of a starting rig's name wins over the starting rig, until it no longer reads.
    commands::model::Plugin edge = model_with(Rig::starter(Instrument::guitar, "fuzz"), {{"treble", 3}});
    // The saved rig has the fuzz voicing and treble 3, so the checks after the load can tell it
    // from the starting rig Edge guitar, which the same word also matches.
    ASSERT_TRUE(command(edge, "toskel_save", json{{"name", "edge"}})->ok());
    ASSERT_TRUE(command(m, "toskel_load", json{{"rig", "Edge"}})->ok());
    EXPECT_EQ(Rig::parse(std::string_view(*m.state))->voicing, "fuzz");
    EXPECT_EQ(m.params.at("treble"), 3);
    // Overwrites the preset with one that still parses and keeps its name but whose state "{}" is
    // no rig. The same request must now fall through to the starting rig instead of failing.
    write(box.presets() / "toskel" / "edge.json",
          R"({"name": "edge", "type": "toskel", "params": {}, "state": "{}"})");
    ASSERT_TRUE(command(m, "toskel_load", json{{"rig", "Edge"}})->ok());
    EXPECT_EQ(Rig::parse(std::string_view(*m.state))->name, "Edge guitar");

    // Saving under the same name in another case replaces the stored rig.
    commands::model::Plugin again = model_with(Rig::starter(Instrument::guitar, "clean"));
    ASSERT_TRUE(command(again, "toskel_save", json{{"name", "lead tone"}})->ok());
    const auto relisted = command(m, "toskel_rigs", json{{"instrument", "guitar"}});
    std::vector<std::string> names;
    for (const json& e : relisted->value().at("user_rigs")) names.push_back(e.at("name"));
    // Lead Tone was replaced and is not listed twice, and it now carries the spelling of the later
    // save. Low/End is missing because the request filters for guitar.
    EXPECT_EQ(names, (std::vector<std::string>{"lead tone"}));  // "edge" no longer reads as a rig
}

// A preset saved with a key the table does not know refuses to load, and the model stays as it was.
TEST(ToskelCommands, ALoadThatCannotMergeChangesNothing) {
    SettingsSandbox box;
    // The state is a valid rig and the preset is otherwise complete, so the unknown key "drive" is
    // the one thing that can make this load fail.
    const json odd = {
        {"name", "Odd"}, {"type", "toskel"}, {"params", {{"drive", 1.0}}}, {"state", Rig::fallback().to_state()}};
    write(box.presets() / "toskel" / "odd.json", odd.dump());
    // Differs from the stored preset in both rig and gain, so a load that replaced the state or
    // reset the parameters before it noticed the bad key would be caught by the comparison at the
    // end.
    commands::model::Plugin m = model_with(Rig::starter(Instrument::bass, "grit"), {{"gain", 1}});
    const commands::model::Plugin before = m;
    const auto answer = command(m, "toskel_load", json{{"rig", "odd"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error(),
              "'toskel' has no parameter 'drive'. Valid: gain, bass, mid, treble, presence, tight, cab_blend, "
              "level_db, input_db, ab");
    EXPECT_EQ(m, before);
}

// Names that the file-name rule turns into one file: each save keeps its own rig, and all are listed with their
// content; the same name (as find compares names) replaces its rig wherever it lies; a rig stored under any file
// name reads.
TEST(ToskelCommands, RigNamesThatShareAFileNameKeepTheirOwnRigs) {
    SettingsSandbox box;
    const fs::path folder = box.presets() / "toskel";
    struct Save {
        const char* name;
        int gain;
        const char* file;  // the file written, in the rigs' folder
    };
    // A slash, a tilde and an emoji each become one underscore in the file name. AC/DC takes
    // AC_DC.json, so the different name AC_DC gets the suffix -2. Names are compared without case
    // or outer spaces, so " ac/dc " goes back to AC_DC.json and LEAD 🎸 to Lead _-2.json. Each row
    // has its own gain, which shows later whose content survived.
    const std::vector<Save> saves{
        {"AC/DC", 1, "AC_DC.json"},   {"AC_DC", 2, "AC_DC-2.json"},     {"Lead 🔥", 3, "Lead _.json"},
        {"Lead 🎸", 4, "Lead _-2.json"}, {"~", 5, "_.json"},              {"🎸", 6, "_-2.json"},
        {" ac/dc ", 7, "AC_DC.json"},  {"LEAD 🎸", 8, "Lead _-2.json"},
    };
    for (const Save& s : saves) {
        commands::model::Plugin m = model_with(Rig::starter(Instrument::guitar, "clean"), {{"gain", s.gain}});
        const auto saved = command(m, "toskel_save", json{{"name", s.name}});
        ASSERT_TRUE(saved && saved->ok()) << s.name;
        EXPECT_EQ(saved->value().at("file"), (folder / s.file).string()) << s.name;
    }
    // A rig stored by hand under a file name of its own reads too.
    fx_presets::UserPreset own{"Own", "toskel", "guitar", "", {}, {{"gain", 9}}, Rig::fallback().to_state()};
    // The file name has nothing to do with the rig's name, so the rig can be found only by the
    // name inside the file.
    write(folder / "whatever-7.json", *own.to_json());

    std::map<std::string, double> listed;
    // Keyed by the name stored in each preset. Eight saves with two replacements leave six rigs,
    // and the one stored by hand makes seven. A map would hide two presets with equal names, which
    // the count of user rigs below would reveal.
    for (const fx_presets::UserPreset& p : fx_presets::list("toskel")) listed[p.name] = p.params.at("gain");
    EXPECT_EQ(listed, (std::map<std::string, double>{
                          {"ac/dc", 7}, {"AC_DC", 2}, {"Lead 🔥", 3}, {"LEAD 🎸", 8}, {"~", 5}, {"🎸", 6}, {"Own", 9}}));
    commands::model::Plugin m = model_with(Rig::fallback());
    const auto rigs = command(m, "toskel_rigs", json::object());
    ASSERT_TRUE(rigs && rigs->ok());
    EXPECT_EQ(rigs->value().at("user_rigs").size(), 7u);
    // Loads by a third spelling of the name. A gain of 8 proves that the later save was found, and
    // not Lead 🔥 with 3, whose file name differs only by the suffix.
    ASSERT_TRUE(command(m, "toskel_load", json{{"rig", "lead 🎸"}})->ok());
    EXPECT_EQ(m.params.at("gain"), 8);
}

}  // namespace
