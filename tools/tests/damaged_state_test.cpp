// A saved state whose own text a plug-in cannot read, through the unpinned bundle as a host loads it: each
// plug-in with a state text writes one line to the host's log naming the field and what it takes, or where the
// text stops being JSON, and what plays instead; the text is kept as it was. korvane-state says the same and
// runs nothing on a text none of which can be used, rather than answering from an empty one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_paths.h"
#include "core/base64.h"
#include "dsp/registry.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host/wav.h"
#include "run_command.h"
#include "state.h"
#include "support/fixtures.h"
#include "toskel/rig/rig.h"

namespace {

namespace fs = std::filesystem;

std::string damaged_saved(const std::string& id, const std::string& text) {
    return state::Saved::make("com.korvane." + id, dsp::default_params(id), text).encode();
}

const std::string kKeptTail = "; the text is kept unchanged";

struct DamagedCase {
    const char* id;
    std::string text;
    std::string says;  // the reason and what plays instead, as the log line holds it
    // How the whole line starts and ends when it is not the state text's own line (a file the text names).
    std::string starts = {};
    std::string ends = kKeptTail;
    dsp::ParamMap params = {};  // values put in the document's own parameters
};

struct DamagedState : testing::Test {
    fs::path folder = fs::temp_directory_path() / ("korvane-damaged-state-" + std::to_string(getpid()));
    std::unique_ptr<host::Bundle> bundle;

    void SetUp() override {
        fs::create_directories(folder / "kits");
        fs::create_directories(folder / "instruments");
        setenv("KORVANE_SETTINGS_DIR", (folder / "settings").c_str(), 1);
        setenv("KORVANE_KITS_DIR", (folder / "kits").c_str(), 1);
        setenv("KORVANE_INSTRUMENTS_DIR", (folder / "instruments").c_str(), 1);
        setenv("KORVANE_PACKS_URL", "https://127.0.0.1:9/packs/", 1);
        std::string error;
        bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
        ASSERT_TRUE(bundle) << error;
    }
    void TearDown() override {
        for (const char* name : {"KORVANE_SETTINGS_DIR", "KORVANE_KITS_DIR", "KORVANE_INSTRUMENTS_DIR", "KORVANE_PACKS_URL"})
            unsetenv(name);
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // Loads the text into a new instance, before or after its activation, and expects one more line in its log,
    // as the case says; the text is saved again as it was.
    void expect_one_line(const DamagedCase& c, bool active, std::string* said = nullptr) {
        SCOPED_TRACE(std::string(c.id) + (active ? " (loaded while active) " : " ") + c.text);
        std::string error;
        auto s = host::Session::create(*bundle, c.id, error);
        ASSERT_TRUE(s) << error;
        if (active) {
            ASSERT_TRUE(s->activate(48000, 512));
        }
        const std::size_t before = lines_after_blocks(*s).size();
        // The instance's own document (every parameter in it) with the text in place of its own.
        const auto own = s->save_state();
        ASSERT_TRUE(own);
        auto doc = state::Saved::decode(*own);
        ASSERT_TRUE(doc);
        doc->state = c.text;
        for (const auto& [key, value] : c.params) doc->params[key] = value;
        ASSERT_TRUE(s->load_state(doc->encode()));
        if (!active) {
            ASSERT_TRUE(s->activate(48000, 512));
        }
        const std::vector<std::string> lines = lines_after_blocks(*s);
        ASSERT_EQ(lines.size(), before + 1) << (lines.empty() ? "no line" : lines.front() + "\n" + lines.back());
        const std::string& line = lines.back();
        if (said) *said = line;
        EXPECT_TRUE(line.starts_with(c.starts.empty() ? std::string("warning: korvane: ") + c.id +
                                                            ": the saved state cannot be used as it is ("
                                                      : c.starts))
            << line;
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with(c.ends)) << line;
        const auto kept = s->save_state();
        ASSERT_TRUE(kept);
        EXPECT_EQ(state::Saved::decode(*kept)->state, std::optional<std::string>(c.text));
    }

    // The session's log lines after a few blocks (each serves the main-thread callbacks that deliver lines).
    static std::vector<std::string> lines_after_blocks(host::Session& s) {
        const std::vector<float> quiet(512, 0.0f);
        for (int i = 0; i < 10; ++i) s.render(quiet, quiet, {}, host::RenderOptions{});
        return s.log_lines();
    }
};

std::string fixture(const char* kind, const char* name) {
    return (testing_support::fixtures_dir() / kind / name).string();
}

// The Crunch guitar starting rig naming another voicing.
std::string rig_with_voicing(const std::string& voicing) {
    toskel::rig::Rig rig = toskel::rig::Rig::starter(toskel::rig::Instrument::guitar, "crunch");
    rig.voicing = voicing;
    return rig.to_state();
}

// The Crunch guitar starting rig with one more field.
std::string rig_plus(const std::string& field) {
    std::string text = toskel::rig::Rig::starter(toskel::rig::Instrument::guitar, "crunch").to_state();
    text.insert(text.size() - 1, "," + field);
    return text;
}

// A text and then a NUL byte and more text.
std::string nul_then(std::string text) { return text + std::string(1, '\0') + "more"; }

// Every plug-in with a state text of its own, a field of the wrong type and a text that is not JSON each.
std::vector<DamagedCase> damaged_cases() {
    return {
        {"pruv", R"({"source": null, "slices": [{"s": 0, "e": 1, "gain_db": "loud"}]})",
         R"("slices[0].gain_db": invalid type: string "loud", expected a number, so none of it is used and no )"
         "recording plays"},
        {"pruv", R"({"source": "/a.wav",)" "\n" R"("slices": [)", "not JSON at line 2 column 12"},
        {"pruv", R"({"slices": [[0, 1, null, 0, 0, "yes"]]})",
         R"("slices[0].rev": invalid type: string "yes", expected true or false)"},
        {"nimb", "user tables", "not JSON at line 1 column 1, so none of it is used and the user wavetables are empty"},
        {"nimb", R"({"preset": 3})", "\"preset\": invalid type: integer `3`, expected a string or null"},
        {"marlune", R"({"set": 7, "tonic": "A"})",
         "\"set\": invalid type: integer `7`, expected a string or null; the rest of it is used"},
        {"marlune", "{\"set\": \"deep-house\"", "not JSON at line 1 column 21, so none of it is used and the default set plays"},
        {"sampled", R"({"id": 5})",
         "\"id\": invalid type: integer `5`, expected a string or null, so none of it is used and every note stays "
         "silent"},
        {"sampled", "fluid grand", "not JSON at line 1 column 2"},
        {"gravlok", R"({"kit": 5})", "\"kit\": invalid type: integer `5`, expected a string or null, so none of it is used"},
        {"gravlok", "{\"kit\": }", "not JSON at line 1 column 9, so none of it is used and no kit plays"},
        {"toskel", "rig please", "the rig does not read (not JSON at line 1 column 1), so the Crunch guitar starting rig"},
        // Text after the document's end, after a NUL byte as after a space.
        {"pruv", nul_then(R"({"source": null})"), "not JSON at line 1 column 17, so none of it is used"},
        {"nimb", nul_then(R"({"user": []})"), "not JSON at line 1 column 13, so none of it is used"},
        {"marlune", nul_then(R"({"set": "deep-house"})"), "not JSON at line 1 column 22, so none of it is used"},
        {"sampled", nul_then(R"({"id": null})"), "not JSON at line 1 column 13, so none of it is used"},
        {"gravlok", nul_then(R"({"kit": null})"), "not JSON at line 1 column 14, so none of it is used"},
        {"toskel", nul_then("{}"), "the rig does not read (not JSON at line 1 column 3)"},
        // An empty or blank text is not JSON either.
        {"gravlok", "", "not JSON at line 1 column 1, so none of it is used and no kit plays"},
        {"gravlok", " \n ", "not JSON at line 2 column 2, so none of it is used and no kit plays"},
        // Values read but unusable as written: each named, with what plays instead; the rest is used.
        {"marlune", R"({"set": "deep-house", "tonic": "A", "custom": ["xyz"]})",
         "\"custom[0]\": \"xyz\" is not a chord, so the set's own chord plays in that slot; the rest of it is used"},
        {"marlune", R"({"set": "no such set", "tonic": "A"})",
         "\"set\": there is no chord set named \"no such set\", so \""},
        {"marlune", R"({"set": "deep-house", "tonic": "H#"})",
         "\"tonic\": \"H#\" is not a note name, so the key's notes are spelt as usual; the rest of it is used"},
        {"toskel", rig_with_voicing("warm"),
         "\"voicing\": the guitar has no voicing \"warm\", so Crunch plays; the rest of it is used"},
        {"toskel",
         rig_plus(R"("nam": {"name": true, "architecture": "LSTM", "config": {}, "weights": "", "sample_rate": 48000})"),
         "the NAM capture does not read: \"nam.name\": invalid type: boolean `true`, expected a string), so the Crunch"},
        {"nimb", R"({"user": [{"name": "A", "about": "", "frames": 1, "harm": 1, "data": "not*base64"}]})",
         "\"user[0].data\": \"not*base64\" is not base64, so that table plays empty; the rest of it is used"},
        {"nimb", "[]", "invalid type: sequence, expected a map, so none of it is used"},
        {"gravlok", R"({"samples": [{"note": 200, "file": "a.wav"}]})",
         "\"samples[0]\": note 200 is above the pads' 0 to 127, so that sample is not used; the rest of it is used"},
        {"gravlok", R"({"pads": {"36": {"cutoff": 500}}})",
         "\"pads.36.cutoff\": no pad field has that name, so it is not used; the rest of it is used"},
        {"gravlok", R"({"pads": {"200": {"level_db": -3}}})",
         "\"pads.200\": there is no pad above note 127, so its values are not used"},
        {"gravlok", R"({"kit": ")" + fixture("kits", "black-pearl") + R"(", "mics": {"overhead": {"level_db": -3}}})",
         "\"mics.overhead\": the kit has no mic of that name, so its values are not used; the rest of it is used"},
        {"gravlok", R"({"mix": null, "colour": "red"})",
         "\"colour\": the state has no such field, so it is not used; the rest of it is used"},
        {"sampled", R"({"instrument": ")" + fixture("instruments", "fluid-grand") + R"(", "articulation": "pizzicato"})",
         "\"articulation\": the instrument has no articulation \"pizzicato\", so \"sustain\" plays; the rest of it is "
         "used"},
        // Values that play as something else, each named with what plays: a time before the recording, a cut
        // that ends before it starts, a field given twice, a parameter no control sets.
        {"pruv", R"({"source": null, "slices": [{"s": -1, "e": 1}]})",
         "(\"slices[0].s\": -1 lies before the recording's start, so it plays as 0; the rest of it is used)"},
        {"pruv", R"({"source": null, "slices": [[2, 1], {"s": 1, "e": -1e308}]})",
         "(\"slices[0].e\": 1 is not after \"slices[0].s\" (2), so the cut plays nothing; \"slices[1].e\": -1e+308 lies "
         "before the recording's start, so it plays as 0; \"slices[1].e\": 0 is not after \"slices[1].s\" (1), so the "
         "cut plays nothing; the rest of it is used)"},
        {"marlune", R"({"tonic":"zz","set":"deep-house","tonic":"A"})",
         "(\"tonic\": duplicate field, given 2 times, so only the last is used; the rest of it is used)"},
        {"marlune", R"({"tonic":"A","set":"deep-house","tonic":"zz","tonic":"B"})",
         "(\"tonic\": duplicate field, given 3 times, so only the last is used; the rest of it is used)"},
        {"sampled", R"({"instrument": ")" + fixture("instruments", "fluid-grand") + R"("})",
         "(\"level_db\": 1e+308 lies outside -36 to 12, so it plays as 12)",
         "warning: korvane: sampled: the saved state gives 1 parameter a value no control sets (",
         "; the rest of it is used", {{"level_db", 1e308}}},
        // A kit folder that holds another kit than the state's "kit_id" says so, the id shown escaped.
        {"gravlok", R"({"kit": ")" + fixture("kits", "black-pearl") + R"(", "kit_id": "pearl\nred"})",
         "(the folder holds the kit of id \"black-pearl\", not the state's \"kit_id\" \"pearl\\nred\"; no installed "
         "kit has that id; looked in the kits folder ",
         "warning: korvane: gravlok: the kit " + fixture("kits", "black-pearl") + " that the state names cannot be "
         "loaded (",
         "its pads stay silent, and the state keeps the kit for when it is back"},
        // Quoted values shown escaped and cut, the reason whole after them.
        {"pruv", R"({"source": null, "slices": [{"s": 0, "e": 1, "gain_db": "\u0001)" + std::string(300, 'x') + R"("}]})",
         R"("slices[0].gain_db": invalid type: string "\u{1})" + std::string(199, 'x') + R"("... (301 bytes), expected a number)"},
        // A file the text names, with a NUL and a line feed in its path: the line keeps its reason and its end.
        {"pruv", R"({"source": "/no/such\u0000folder/a\nb.wav"})",
         "cannot be read (cannot open /no/such\\0folder/a\\nb.wav: No such file or directory)",
         "warning: korvane: pruv: the recording /no/such\\0folder/a\\nb.wav cannot be read (",
         "); the cuts stay silent until it is back at that path"},
        {"gravlok", R"({"kit": "/no/such\u0000kit"})", "that the state names cannot be loaded (",
         "warning: korvane: gravlok: the kit /no/such\\0kit that the state names cannot be loaded (",
         "its pads stay silent, and the state keeps the kit for when it is back"},
        {"sampled", R"({"instrument": "/no/such\u0000instrument\n"})",
         "that the state names is not installed (its folder /no/such\\0instrument\\n is not there, and ",
         "warning: korvane: sampled: the instrument /no/such\\0instrument\\n that the state names is not installed (",
         "its notes stay silent, and the state keeps the instrument for when it is back"},
    };
}

// One warning each, naming the plug-in, the reason and the fallback; the text is kept for the next save. The
// same when the state comes while the instance plays (its processor is built again, off the audio thread).
TEST_F(DamagedState, EachPluginLogsOneLineNamingWhatItCouldNotRead) {
    for (const bool active : {false, true}) {
        for (const DamagedCase& c : damaged_cases()) expect_one_line(c, active);
    }
}

// One range a state text holds, as the plug-in reads it: the text with a value at a place, the ends taken, and
// what one step past each end says (empty where no text can hold that value).
struct RangeEnds {
    const char* id;
    std::function<std::string(long long)> text;
    long long lowest, highest;
    std::string below_says, above_says;
    // What the highest end may still be told, where a bound over the whole text can hold it though the value
    // itself is in range (a rig louder than the player's own rigs make); empty: nothing.
    std::string highest_may_say = {};
};

// Every reader's ranges, with a text at either end and one step past each.
std::vector<RangeEnds> range_ends() {
    const auto n = [](long long v) { return std::to_string(v); };
    const auto cuts = [](long long count, const std::string& last) {
        std::string text = R"({"source": null, "slices": [)";
        for (long long i = 0; i < count; ++i) text += (i ? "," : "") + ("[" + std::to_string(i) + ", " + std::to_string(i + 1) + "]");
        if (!last.empty()) text += (count ? ", " : "") + last;
        return text + "]}";
    };
    const auto user_table = [](long long frames, long long harm) {
        std::string bytes(std::size_t(std::clamp(frames, 1LL, 32LL) * std::clamp(harm, 1LL, 1023LL)) * 4, '\0');
        return nlohmann::json{{"name", "E"}, {"about", ""}, {"frames", frames}, {"harm", harm},
                              {"data", core::base64::encode(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                            bytes.size(), core::base64::Padding::required)}};
    };
    const auto in_slot = [&](long long slot) {
        nlohmann::json user = nlohmann::json::array();
        for (long long i = 0; i < slot; ++i) user.push_back(nullptr);
        user.push_back(user_table(1, 1));
        return nlohmann::json{{"user", user}}.dump();
    };
    const auto rig = [](const char* pointer, long long v) {
        nlohmann::json doc = nlohmann::json::parse(toskel::rig::Rig::fallback().to_state());
        doc[nlohmann::json::json_pointer(pointer)] = v;
        return doc.dump();
    };
    return {
        {"gravlok", [&](long long v) { return R"({"pads": {")" + n(v) + R"(": {"level_db": -3}}})"; }, 0, 127,
         "\"pads\": the key \"-1\" is not a note from 0 to 255, so none of it is used",
         "\"pads.128\": there is no pad above note 127, so its values are not used; the rest of it is used"},
        {"gravlok", [&](long long v) { return R"({"samples": [{"note": )" + n(v) + R"(, "file": "a.wav"}]})"; }, 0, 127,
         "", "\"samples[0]\": note 128 is above the pads' 0 to 127, so that sample is not used"},
        {"gravlok", [&](long long v) { return R"({"pads": {"36": {"choke": )" + n(v) + "}}}"; }, -1, 16,
         "\"pads.36.choke\": -2 lies outside -1 to 16, so it plays as -1",
         "\"pads.36.choke\": 17 lies outside -1 to 16, so it plays as 16"},
        {"gravlok", [&](long long v) { return R"({"pads": {"127": {"hit": )" + n(v) + "}}}"; }, 0, 8,
         "\"pads.127.hit\": -1 lies outside 0 to 8, so it plays as 0", "\"pads.127.hit\": 9 lies outside 0 to 8, so it plays as 8"},
        {"pruv", [&](long long v) { return cuts(2, R"({"s": 0, "e": 1, "pitch": )" + n(v) + "}"); }, 0, 127,
         "\"slices[2].pitch\": -1 lies outside 0 to 127, so it plays as 0",
         "\"slices[2].pitch\": 128 lies outside 0 to 127, so it plays as 127"},
        {"pruv", [&](long long v) { return cuts(v, ""); }, 1, 48, "",
         "\"slices[48]\": a Pruv plays at most 48 cuts, so it is not used; the rest of it is used"},
        {"marlune", [&](long long v) {
             nlohmann::json custom = nlohmann::json::array();
             for (long long i = 0; i < v; ++i) custom.push_back(nullptr);
             custom.push_back("Cmaj7");
             return nlohmann::json{{"set", "deep-house"}, {"tonic", "A"}, {"custom", custom}}.dump();
         }, 0, 11, "", "\"custom[12]\": there are 12 chord slots, so it is not used; the rest of it is used"},
        {"nimb", in_slot, 0, 2, "", "\"user[3]\": there are 3 user wavetable slots, so it is not used; the rest of it is used"},
        {"nimb", [&](long long v) { return nlohmann::json{{"user", {user_table(v, 1)}}}.dump(); }, 1, 32,
         "\"user[0].frames\": 0 lies outside 1 to 32, so it plays as 1",
         "\"user[0].frames\": 33 lies outside 1 to 32, so it plays as 32"},
        {"nimb", [&](long long v) { return nlohmann::json{{"user", {user_table(1, v)}}}.dump(); }, 1, 1023,
         "\"user[0].harm\": 0 lies outside 1 to 1023, so it plays as 1",
         "\"user[0].harm\": 1024 lies outside 1 to 1023, so it plays as 1023"},
        {"toskel", [&](long long v) { return rig("/level_db", v); }, -36, 12,
         "\"level_db\": -37 lies outside -36 to 12 dB, so it plays as -36",
         "\"level_db\": 13 lies outside -36 to 12 dB, so it plays as 12", "\"level_db\": 12 asks to play louder than"},
        {"toskel", [&](long long v) { return rig("/cab_db/59", v); }, -60, 12,
         "(\"cab_db[59]\": -61 plays as -60)", "(\"cab_db[59]\": 13 plays as 12)"},
    };
}

// At either end of every range a state text holds, the text is used as it is: no line in the host's log, and the
// next save holds it unchanged. One step past an end writes the one line the plug-in's reader has for it, and
// the text is kept as well.
TEST_F(DamagedState, EachRangeEndIsUsedAsItIsAndOnePastIsTold) {
    for (const RangeEnds& r : range_ends()) {
        for (const long long v : {r.lowest, r.highest}) {
            const std::string text = r.text(v);
            SCOPED_TRACE(std::string(r.id) + " " + text.substr(0, 300));
            std::string error;
            auto s = host::Session::create(*bundle, r.id, error);
            ASSERT_TRUE(s) << error;
            auto doc = state::Saved::decode(*s->save_state());
            ASSERT_TRUE(doc);
            doc->state = text;
            ASSERT_TRUE(s->load_state(doc->encode()));
            ASSERT_TRUE(s->activate(48000, 512));
            const std::vector<std::string> lines = lines_after_blocks(*s);
            for (const std::string& line : lines) {
                if (v == r.highest && !r.highest_may_say.empty() &&
                    line.find(r.highest_may_say) != std::string::npos) {
                    EXPECT_EQ(line.find("lies outside"), std::string::npos) << line;
                    continue;
                }
                EXPECT_EQ(line.find("the saved state cannot be used as it is"), std::string::npos) << line;
            }
            const auto kept = s->save_state();
            ASSERT_TRUE(kept);
            EXPECT_EQ(state::Saved::decode(*kept)->state, std::optional<std::string>(text));
        }
        for (const auto& [v, says] : {std::pair{r.lowest - 1, r.below_says}, std::pair{r.highest + 1, r.above_says}}) {
            if (says.empty()) continue;
            expect_one_line({r.id, r.text(v), says}, false);
        }
    }
}

// A file a text names that is there but is no file to read (a named pipe, a link to a device) is named with its
// reason, not said to be missing.
TEST_F(DamagedState, ANamedFileThatIsNoFileIsNamedWithItsReason) {
    const fs::path pipe = folder / "pipe", zero = folder / "zero";
    fs::create_directories(pipe);
    fs::create_directories(zero);
    ASSERT_EQ(mkfifo((pipe / "instrument.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", zero / "instrument.json");
    for (const fs::path& dir : {pipe, zero}) {
        const std::string file = (dir / "instrument.json").string();
        expect_one_line({"sampled", R"({"instrument": ")" + dir.string() + R"("})",
                         "that the state names is not installed (cannot read " + file + ": not a regular file, and ",
                         "warning: korvane: sampled: the instrument " + dir.string(),
                         "its notes stay silent, and the state keeps the instrument for when it is back"},
                        false);
    }
}

// A path past the most a line shows is cut once wherever the line quotes it, as its name and in its reason alike,
// and never repeated whole.
TEST_F(DamagedState, ALongPathIsCutOnceWhereverTheLineQuotesIt) {
    std::string path = "/no";
    while (path.size() < 4600) path += "/b";
    path += "/x.wav";
    const std::string mark = "... (" + std::to_string(path.size()) + " bytes)";
    const DamagedCase cases[] = {
        {"pruv", R"({"source": ")" + path + R"("})", "cannot be read (cannot open /no/b/b/",
         "warning: korvane: pruv: the recording /no/b/b/", "); the cuts stay silent until it is back at that path"},
        {"gravlok", R"({"kit": ")" + path + R"("})", "that the state names cannot be loaded (cannot open /no/b/b/",
         "warning: korvane: gravlok: the kit /no/b/b/",
         "its pads stay silent, and the state keeps the kit for when it is back"},
        {"sampled", R"({"instrument": ")" + path + R"("})", "that the state names is not installed (its folder /no/b/b/",
         "warning: korvane: sampled: the instrument /no/b/b/",
         "its notes stay silent, and the state keeps the instrument for when it is back"},
    };
    for (const DamagedCase& c : cases) {
        std::string line;
        expect_one_line(c, false, &line);
        std::size_t marks = 0;
        for (std::size_t at = line.find(mark); at != std::string::npos; at = line.find(mark, at + 1)) ++marks;
        EXPECT_EQ(marks, 2u) << line;
        EXPECT_EQ(line.find(path), std::string::npos) << line;
        EXPECT_LT(line.size(), 2 * 4096 + 600u) << line;
    }
}

// Cuts that reach past the end of the recording play held to it, and the log names each once the recording is
// read (by the loader's thread: the line comes when it has read the file); the text is kept.
TEST_F(DamagedState, CutsPastTheRecordingsEndAreNamed) {
    const fs::path source = folder / "half.wav";
    const std::vector<float> tone(24000, 0.25f);
    std::string error;
    ASSERT_TRUE(host::write_wav(source.string(), host::Audio{tone, tone, 48000.0}, error)) << error;
    const std::string text = R"({"source": ")" + source.string() +
                             R"(", "slices": [{"s": 1e300, "e": 1e308}, {"s": 0.1, "e": 30}, {"s": 0.1, "e": 0.4}]})";
    auto s = host::Session::create(*bundle, "pruv", error);
    ASSERT_TRUE(s) << error;
    ASSERT_TRUE(s->activate(48000, 512));
    auto doc = state::Saved::decode(*s->save_state());
    ASSERT_TRUE(doc);
    doc->state = text;
    ASSERT_TRUE(s->load_state(doc->encode()));
    const std::string starts = "warning: korvane: pruv: the recording " + source.string() +
                               " is shorter than the saved state's cuts (";
    // The loader may be held up for seconds on a loaded machine; the bound only keeps a lost line from hanging.
    std::vector<std::string> found;
    const std::vector<float> quiet(512, 0.0f);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (found.empty() && std::chrono::steady_clock::now() < give_up) {
        s->render(quiet, quiet, {}, host::RenderOptions{});
        for (const std::string& line : s->log_lines())
            if (line.starts_with(starts)) found.push_back(line);
        if (found.empty()) usleep(1000);
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], starts +
                            "\"slices[0].s\": 1e+300 lies past its end at 0.5 s, so the cut plays nothing; "
                            "\"slices[1].e\": 30 lies past its end at 0.5 s, so it plays as 0.5); the rest of the "
                            "state is used");
    EXPECT_EQ(state::Saved::decode(*s->save_state())->state, std::optional<std::string>(text));
}

// korvane-host prints the plug-in's line with its output.
TEST_F(DamagedState, TheHostToolPrintsTheLine) {
    const fs::path state = folder / "state.json", in = folder / "in.wav", out = folder / "out.wav";
    std::ofstream(state) << damaged_saved("pruv", R"({"slices": [{"s": 0, "e": 1, "gain_db": "loud"}]})");
    const std::vector<float> quiet(4800, 0.0f);
    std::string error;
    ASSERT_TRUE(host::write_wav(in.string(), host::Audio{quiet, quiet, 48000.0}, error)) << error;
    const host_tests::Ran r = host_tests::run(std::string(build_paths::host_exe) + " process " +
                                              build_paths::bundle_unpinned + " pruv " + in.string() + " " +
                                              out.string() + " --load-state " + state.string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(R"(plugin log: warning: korvane: pruv: the saved state cannot be used as it is )"
                            R"(("slices[0].gain_db": invalid type: string "loud", expected a number)"),
              std::string::npos)
        << r.output;
}

// korvane-state refuses to run a command on a text none of which the plug-in can read, says why and writes
// nothing; a text part of which reads is used, and the part that does not is said.
TEST_F(DamagedState, TheStateToolSaysTheTextIsUnreadable) {
    const fs::path in = folder / "in.json", out = folder / "out.json";
    const struct {
        const char* id;
        std::string text, command, args;
        int status;
        std::string says;
    } rows[] = {
        {"pruv", R"({"slices": [{"s": 0, "e": 1, "gain_db": "loud"}]})", "pruv_slice", R"({"slice": 0, "gain_db": -3})",
         1,
         R"(korvane-state: )" + in.string() +
             R"(: the state's text cannot be read ("slices[0].gain_db": invalid type: string "loud", expected a )"
             "number): nothing was run and nothing written"},
        {"pruv", "cut me", "pruv_slice", R"({"slice": 0, "gain_db": -3})", 1,
         ": the state's text cannot be read (not JSON at line 1 column 1)"},
        {"gravlok", R"({"kit": 5})", "gravlok_pad_set", R"({"pad": "kick", "set": {"tune_st": 1}})", 1,
         "\"kit\": invalid type: integer `5`, expected a string or null"},
        {"toskel", "rig please", "toskel_set", R"({"gain": 1})", 1, "the rig does not read (not JSON at line 1 column 1)"},
        {"gravlok", " ", "gravlok_pad_set", R"({"pad": "kick", "set": {"tune_st": 1}})", 1,
         "the state's text cannot be read (not JSON at line 1 column 2)"},
        {"toskel", rig_with_voicing("warm"), "toskel_set", R"({"gain": 1})", 0,
         "part of the state's text cannot be read (\"voicing\": the guitar has no voicing \"warm\", so Crunch "
         "plays); the rest of it is used"},
        {"gravlok", R"({"kit": ")" + (testing_support::fixtures_dir() / "kits" / "black-pearl").string() + R"(", "kit_kind": 5})",
         "gravlok_pad_set", R"({"pad": "snare", "set": {"tune_st": 1}})", 0,
         "korvane-state: " + in.string() +
             ": part of the state's text cannot be read (\"kit_kind\": invalid type: integer `5`, expected \"pack\" "
             "or \"user\", so the kit is looked for as in a state that kept no kind); the rest of it is used"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        std::error_code ec;
        fs::remove(out, ec);
        std::ofstream(in) << damaged_saved(row.id, row.text);
        const host_tests::Ran r = host_tests::run(
            "KORVANE_KITS_DIR=" + (folder / "kits").string() + " KORVANE_PACKS_URL=https://127.0.0.1:9/packs/ " +
            build_paths::state_exe + " " + row.id + " " + row.command + " '" + row.args + "' " + out.string() +
            " --state " + in.string());
        EXPECT_EQ(r.status, row.status) << r.output;
        EXPECT_NE(r.output.find(row.says), std::string::npos) << r.output;
        EXPECT_EQ(fs::exists(out), row.status == 0) << r.output;
    }
}

}  // namespace
