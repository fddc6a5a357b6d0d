// The vocal slice instrument's commands: "pruv" from a file and cutting again, the sources folder and the
// source file it writes, "pruv_slice" edits, the audition note, and every error text.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/decode.h"
#include "assets/write_wav.h"
#include "commands/pruv_cmd.h"
#include "commands/pruv_parts.h"
#include "commands/router.h"
#include "dsp/pruv/state.h"
#include "support/fixtures.h"
#include "support/long_audio.h"
#include "support/settings_sandbox.h"
#include "support/signal.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using commands::model::Plugin;
using dsp::pruv::State;

// Builds the smallest model the commands work on. Without a state it is an instrument that was
// never cut; a given text is stored as it stands, unparsed, so tests can hand in broken or
// hand-written states. The selected cut lives in params["slice"], not in the state text, which is
// why tests set and check it separately.
Plugin pruv_model(std::optional<std::string> state = std::nullopt) {
    Plugin m;
    m.id = "plugin";
    m.kind = "pruv";
    m.name = "pruv";
    m.state = std::move(state);
    m.params = {{"slice", 0.0}, {"level_db", -3.0}};
    return m;
}

// Turns either outcome into one string, so an unexpected success prints its JSON in the failure
// message and error() is called only on a failed reply. The "error: " prefix is added here; the
// tables hold the bare text.
std::string text_of(const commands::Reply& r) { return r.ok() ? r.value().dump() : "error: " + r.error(); }

// Gives each test a media folder for input recordings and a separate folder, named through the
// environment, where the commands write their sources. Tests run a command on a model through
// run(), then read the result back from the model's state text and from the folder.
struct PruvCommands : testing::Test {
    // Must stay the first member: members are initialised in declaration order, and both paths
    // below are built from its root.
    testing_support::SettingsSandbox sandbox;
    fs::path pruvs = sandbox.root() / "pruvs";
    fs::path media = sandbox.root() / "media";
    // The variable's value before the test. Empty means it was not set at all, so TearDown removes
    // it instead of setting it to an empty text.
    std::optional<std::string> saved;

    void SetUp() override {
        // Copied into a string before the variable is changed, because the pointer from getenv may
        // not outlive a setenv of the same name.
        if (const char* v = std::getenv("KORVANE_PRUVS_DIR")) saved = v;
        ::setenv("KORVANE_PRUVS_DIR", pruvs.c_str(), 1);
        // Only the media folder is made here. The sources folder is left for the command to make,
        // so a test can tell that nothing was written.
        fs::create_directories(media);
    }
    // GoogleTest runs this even when an ASSERT ends the test body early, so a test that points the
    // variable elsewhere still leaves the process as it found it.
    void TearDown() override {
        if (saved) {
            ::setenv("KORVANE_PRUVS_DIR", saved->c_str(), 1);
        } else {
            ::unsetenv("KORVANE_PRUVS_DIR");
        }
    }
    // A file of channels at a rate, 32-bit float.
    std::string file(const std::string& name, const assets::Channels& channels, double rate = 48000) {
        // Returns the path even if writing failed: ASSERT cannot be used in a function that
        // returns a value, so the failure is recorded and the test goes on.
        const std::string path = (media / name).string();
        EXPECT_TRUE(assets::write_wav(path, channels, 32, rate).ok());
        return path;
    }
    // A constant level: no rising zero crossing, so grid cuts stay where they fall.
    std::string level_file(const std::string& name, double seconds, double rate = 48000) {
        // One channel of seconds * rate samples, the fraction dropped: 2.0 s at 48000 gives 96000
        // samples.
        return file(name, {std::vector<float>(std::size_t(seconds * rate), 0.5f)}, rate);
    }
    // Goes through the general entry point and not straight to this instrument's handler, so the
    // routing is tested too. An empty optional means nobody took the command, which differs from a
    // reply that carries an error; callers check for it before they use the reply.
    std::optional<commands::Reply> run(Plugin& m, std::string_view name, const json& args) {
        return commands::plugin_command(m, name, args);
    }
    // A missing folder counts as empty, since directory_iterator throws on one. The order of the
    // entries is unspecified, so tests look only at how many there are.
    std::vector<fs::path> sources() {
        std::vector<fs::path> out;
        if (fs::exists(pruvs))
            for (const auto& e : fs::directory_iterator(pruvs)) out.push_back(e.path());
        return out;
    }
};

// Calls the instrument's own handler directly, so that an empty result is this handler's refusal
// and not the router's.
TEST_F(PruvCommands, OnlyItsOwnNamesOnItsOwnModel) {
    Plugin other = pruv_model();
    // Only the kind changes; the id and the name still match a real instrument. The refusal
    // therefore has to come from the kind.
    other.kind = "toskel";
    EXPECT_FALSE(commands::pruv::plugin_command(other, "pruv", json::object()));
    Plugin m = pruv_model();
    // "pruvx" begins with a real command's name, so a handler that compared only the beginning
    // would wrongly take it. The audition is a plain function, audition_note, and not a command of
    // this handler.
    for (const char* name : {"pruv_audition", "pruv_describe", "pruvx"})
        EXPECT_FALSE(commands::pruv::plugin_command(m, name, json::object())) << name;
}

// Runs each failing command on a fresh model and compares the exact text, then the whole model
// with a copy taken before. A command that stored anything before its last check would fail here.
TEST_F(PruvCommands, EveryErrorTextAndTheModelStaysAsItWas) {
    const std::string silent = file("silent.wav", {std::vector<float>(48000, 0.0f)});
    const std::string tone = level_file("tone.wav", 1.0);
    // Neither state names a recording, so the "pruv_slice" errors must be found from the arguments
    // and the cuts alone. One cut and three cuts give the singular "1 cut (0)" and the plural "3
    // cuts (0 to 2)" wordings.
    const std::string cut1 = R"({"source":null,"from":"","how":"grid","slices":[{"s":0.0,"e":0.5}]})";
    const std::string cut3 = R"({"source":null,"from":"","how":"grid","slices":[{"s":0.0,"e":0.5},{"s":0.5,"e":1.0},{"s":1.0,"e":1.5}]})";
    struct Case {
        const char* name;
        json args;
        // The state text before the command; empty for a model that was never cut.
        std::optional<std::string> state;
        std::string error;
    };
    // Some numbers behind the texts: an end must lie 0.1 s past the start, so a start of 10 gives
    // 10.1. A step is grid * 60 / bpm: 0.125 beats at 999 BPM last 7.5 ms. At 125 BPM they last 60
    // ms, 2880 samples at 48 kHz; 0.12501 beats last 60.0048 ms, 2880.23 samples, still 2880 whole
    // ones. For "slice", 18446744073709551615 is the largest 64-bit number, so it reads and fails
    // against the count, while one more does not read as a number.
    const std::vector<Case> cases = {
        {"pruv", {{"source", tone}, {"how", "Notes"}}, std::nullopt, "unknown how 'Notes': notes, transients, grid"},
        {"pruv", json::object(), std::nullopt, "this Pruv has no recording yet: open or drop an audio file"},
        {"pruv", json::object(), std::string("not json"), "this Pruv has no recording yet: open or drop an audio file"},
        {"pruv", {{"source", silent}}, std::nullopt, "found nothing to cut in that audio (silent?)"},
        {"pruv", {{"source", tone}, {"start", 10}, {"end", 5}}, std::nullopt, "end: 5 s is out of range (more than 10.1 s)"},
        {"pruv", {{"source", tone}, {"start", -3}, {"end", 1}}, std::nullopt, "start: -3 s is out of range (0 s or more)"},
        {"pruv", {{"source", tone}, {"how", "grid"}, {"slices", 0}}, std::nullopt, "slices: 0 is out of range (1 or more)"},
        {"pruv", {{"source", tone}, {"slices", -1}}, std::nullopt, "slices: -1 is out of range (1 or more)"},
        {"pruv", {{"source", tone}, {"how", std::string("no\0tes\t", 7)}}, std::nullopt,
         "unknown how 'no\\0tes\\t': notes, transients, grid"},
        {"pruv", {{"source", tone}, {"how", "grid"}, {"grid", 0}}, std::nullopt,
         "grid: 0 beats is out of range (0.0625 beats or more)"},
        {"pruv", {{"source", tone}, {"how", "grid"}, {"bpm", 0}}, std::nullopt, "bpm: 0 BPM is out of range (20 to 999 BPM)"},
        {"pruv", {{"source", tone}, {"how", "grid"}, {"grid", 0.125}, {"bpm", 999}}, std::nullopt,
         "grid: 0.125 beats at 999 BPM is a step of 7.5 ms, too short to cut (a cut lasts more than 60 ms: a longer "
         "grid or a slower bpm)"},
        // A step of exactly the shortest cut, and one a few microseconds longer that comes to no more whole
        // samples at the file's 48 kHz, keep no cut whatever the audio holds: the grid is the reason.
        {"pruv", {{"source", tone}, {"how", "grid"}, {"grid", 0.125}, {"bpm", 125}}, std::nullopt,
         "grid: 0.125 beats at 125 BPM is a step of 60 ms, too short to cut (a cut lasts more than 60 ms: a longer "
         "grid or a slower bpm)"},
        {"pruv", {{"source", tone}, {"how", "grid"}, {"grid", 0.12501}, {"bpm", 125}}, std::nullopt,
         "grid: 0.12501 beats at 125 BPM is a step of 60 ms, too short to cut (a cut lasts more than 60 ms: a longer "
         "grid or a slower bpm)"},
        {"pruv", {{"how", "grid"}, {"grid", 0.12501}, {"bpm", 125}}, R"({"source":")" + tone + R"("})",
         "grid: 0.12501 beats at 125 BPM is a step of 60 ms, too short to cut (a cut lasts more than 60 ms: a longer "
         "grid or a slower bpm)"},
        {"pruv", {{"source", tone}, {"start", 0.95}}, std::nullopt, "that range of the file is empty"},
        {"pruv", {{"source", (media / "none.wav").string()}}, std::nullopt,
         "cannot open " + (media / "none.wav").string() + ": No such file or directory"},
        {"pruv", json::object(), std::string(R"({"source":"/nowhere/x.wav"})"),
         "cannot open /nowhere/x.wav: No such file or directory"},
        {"pruv_slice", json::object(), cut3, "missing 'slice'"},
        {"pruv_slice", json::array(), cut3, "missing 'slice'"},
        {"pruv_slice", {{"slice", "-1"}}, cut3, "slice: a number from 0, or \"all\""},
        {"pruv_slice", {{"slice", 1.0}}, cut3, "slice: a number from 0, or \"all\""},
        {"pruv_slice", {{"slice", -1}}, cut3, "slice: a number from 0, or \"all\""},
        {"pruv_slice", {{"slice", ""}}, cut3, "slice: a number from 0, or \"all\""},
        {"pruv_slice", {{"slice", "+"}}, cut3, "slice: a number from 0, or \"all\""},
        {"pruv_slice", {{"slice", " 1"}}, cut3, "slice: a number from 0, or \"all\""},
        {"pruv_slice", {{"slice", "1.5"}}, cut3, "slice: a number from 0, or \"all\""},
        {"pruv_slice", {{"slice", "18446744073709551616"}}, cut3, "slice: a number from 0, or \"all\""},
        {"pruv_slice", {{"slice", "alls"}}, cut3, "slice: a number from 0, or \"all\""},
        {"pruv_slice", {{"slice", true}}, cut3, "slice: a number from 0, or \"all\""},
        {"pruv_slice", {{"slice", nullptr}}, cut3, "missing 'slice'"},  // null: not sent
        {"pruv_slice", {{"slice", json::array()}}, cut3, "slice: a number from 0, or \"all\""},
        {"pruv_slice", {{"slice", 3}}, cut3, "no cut 3: this Pruv has 3 cuts (0 to 2)"},
        {"pruv_slice", {{"slice", "18446744073709551615"}}, cut3,
         "no cut 18446744073709551615: this Pruv has 3 cuts (0 to 2)"},
        {"pruv_slice", {{"slice", 1}, {"gain_db", 1}}, cut1, "no cut 1: this Pruv has 1 cut (0)"},
        {"pruv_slice", {{"slice", 0}}, std::nullopt, "no cut 0: this Pruv has no cuts (pruv cuts a recording)"},
        {"pruv_slice", {{"slice", "2"}, {"remove", true}}, std::string(R"({"slices":[]})"),
         "no cut 2: this Pruv has no cuts (pruv cuts a recording)"},
        {"pruv_slice", {{"slice", "all"}, {"gain_db", 40}}, cut3, "gain_db: 40 dB is out of range (-24 to 12 dB)"},
        {"pruv_slice", {{"slice", 1}, {"tune", -30}}, cut3, "tune: -30 st is out of range (-24 to 24 st)"},
        {"pruv_slice", {{"slice", "all"}, {"gain_db", "+13"}}, cut3,
         "gain_db: +13 dB from 0 dB is 13 dB, out of range (-24 to 12 dB) (cut 0)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " " + k.args.dump());
        Plugin m = pruv_model(k.state);
        // A selection other than the default 0, so that a failing command that reset it or held it
        // to the number of cuts would show in the comparison below.
        m.params["slice"] = 2;
        const Plugin before = m;
        const auto reply = run(m, k.name, k.args);
        ASSERT_TRUE(reply);
        EXPECT_EQ(text_of(*reply), "error: " + k.error);
        // Compares the whole model, so a change to the state text, the selection or the level
        // would all be caught.
        EXPECT_EQ(m, before);
    }
    // Checked once after the whole table: no failing command may leave a source file behind,
    // including those that had a readable recording and failed on a later argument.
    EXPECT_TRUE(sources().empty());

    // A sources folder that cannot be made.
    const fs::path blocker = sandbox.root() / "blocker";
    { std::ofstream(blocker) << "x"; }
    ::setenv("KORVANE_PRUVS_DIR", (blocker / "pruvs").c_str(), 1);
    // The folder's parent is an ordinary file, so making the folder fails whatever the user's
    // permissions are. The recording itself can be cut, which leaves the folder as the only reason
    // to fail.
    Plugin m = pruv_model();
    const auto reply = run(m, "pruv", {{"source", tone}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(text_of(*reply), "error: cannot make " + (blocker / "pruvs").string() + ": Not a directory");
}

// Cuts the same two-second level with different arguments and checks both sides of the result: the
// reply, compared whole so that an extra key fails, and the state stored in the model.
TEST_F(PruvCommands, ANewSliceSetFromAFile) {
    struct Case {
        const char* what;
        json args;
        std::size_t cuts;
        // The name the state stores, which may differ from the one asked: "onsets" and "transient"
        // are both stored as "transients", "syllables" as "notes".
        const char* how;
        // Counted from the start of the kept recording, not of the file: asking for 1 s to 50 s of
        // a two-second file gives cuts from 0 to 1.
        double first_s, last_e;  // seconds
        json says = json::object();  // what the reply says besides "cuts" and "from": what differs from the asked
    };
    const std::string two = level_file("two.wav", 2.0);
    // A step lasts grid * 60 / bpm seconds. The defaults, half a beat at 120 BPM, give 0.25 s and
    // so 8 cuts in 2 s; one beat at 60 BPM gives 1 s and 2 cuts; two beats at 120 BPM also give 1
    // s, so only 2 of the 5 asked can be made.
    const std::vector<Case> cases = {
        {"grid defaults to eighths at 120 bpm", {{"how", "grid"}}, 8, "grid", 0.0, 2.0},
        {"grid and bpm", {{"how", "grid"}, {"grid", 1}, {"bpm", 60}}, 2, "grid", 0.0, 2.0},
        {"slices 1", {{"how", "grid"}, {"slices", 1}}, 1, "grid", 0.0, 0.25},
        {"the slices asked", {{"how", "grid"}, {"slices", 3}}, 3, "grid", 0.0, 0.75},
        {"fewer grid steps than asked", {{"how", "grid"}, {"grid", 2}, {"slices", 5}}, 2, "grid", 0.0, 2.0,
         {{"slices_asked", 5},
          {"note", "made 2 cuts of the 5 asked: that audio holds no more grid steps long and loud enough to cut"}}},
        // 32 equal cuts of 1/16 s: the first 16 stay.
        {"a start at 0", {{"how", "grid"}, {"start", 0}, {"end", 1}}, 4, "grid", 0.0, 1.0},
        {"an end past the file stops at its end", {{"how", "grid"}, {"start", 1}, {"end", 50}}, 4, "grid", 0.0, 1.0,
         {{"seconds", 1.0},
          {"seconds_asked", 49.0},
          {"note", "kept 1 s from 1 s of the 49 s asked: the file ends at 2 s"}}},
        {"an end at the file's end", {{"how", "grid"}, {"end", 2}}, 8, "grid", 0.0, 2.0},
        // An end far past any file is said as asked, as a number: never null, never infinite.
        {"an end of 1e308", {{"how", "grid"}, {"end", 1e308}}, 8, "grid", 0.0, 2.0,
         {{"seconds", 2.0},
          {"seconds_asked", 1e308},
          {"note", "kept the first 2 s of the 1e+308 s asked: the file ends at 2 s"}}},
        {"an end of the largest double from 1 s", {{"how", "grid"}, {"start", 1}, {"end", 1.7976931348623157e308}}, 4,
         "grid", 0.0, 1.0,
         {{"seconds", 1.0},
          {"seconds_asked", 1.7976931348623157e308},
          {"note", "kept 1 s from 1 s of the 1.7976931348623157e+308 s asked: the file ends at 2 s"}}},
        {"onsets store transients", {{"how", "onsets"}}, 1, "transients", 0.0, 2.0},
        {"transient", {{"how", "transient"}}, 1, "transients", 0.0, 2.0},
        {"syllables are notes", {{"how", "syllables"}, {"slices", 4}}, 1, "notes", 0.0, 2.0,
         {{"slices_asked", 4},
          {"note", "made 1 cut of the 4 asked: that audio holds no more notes long and loud enough to cut"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Plugin m = pruv_model();
        json args = k.args;
        args["source"] = two;
        // Every case also carries the "target" that names the model. The command has to let it
        // pass without an error or a mention in the reply.
        args["target"] = "plugin";
        const auto reply = run(m, "pruv", args);
        ASSERT_TRUE(reply);
        ASSERT_TRUE(reply->ok()) << reply->error();
        // Starts from what is special to the case and adds the two keys every successful cut
        // reports.
        json says = k.says;
        says["cuts"] = k.cuts;
        says["from"] = "two";
        EXPECT_EQ(reply->value(), says);
        const State s = State::parse(m.state);
        // Fatal on purpose: front() and back() below are undefined on an empty list.
        ASSERT_EQ(s.slices.size(), k.cuts);
        EXPECT_EQ(s.how, k.how);
        EXPECT_EQ(s.from, "two");
        EXPECT_NEAR(s.slices.front().s, k.first_s, 1e-9);
        EXPECT_NEAR(s.slices.back().e, k.last_e, 1e-9);
        ASSERT_TRUE(s.source);
        // The state names the written copy in the sources folder, not the file that was asked for.
        EXPECT_EQ(fs::path(*s.source).parent_path(), pruvs);
        // Parsing the stored text and encoding it again gives the same text, so the command stores
        // the canonical form.
        EXPECT_EQ(m.state, s.encode());
    }
}

// "start" is where in the file the recording begins: a file at 0.25 for its first second and 0.5 for its second,
// cut from 0.5 s to 1.5 s, keeps half a second of each (normalised together, so the second half is twice the first).
TEST_F(PruvCommands, TheStartIsAnOffsetIntoTheFile) {
    std::vector<float> steps(96000, 0.25f);
    std::fill(steps.begin() + 48000, steps.end(), 0.5f);
    const std::string path = file("steps.wav", {steps});
    Plugin m = pruv_model();
    const auto reply = run(m, "pruv", {{"source", path}, {"how", "grid"}, {"start", 0.5}, {"end", 1.5}});
    ASSERT_TRUE(reply && reply->ok()) << (reply ? reply->error() : "not mine");
    const State s = State::parse(m.state);
    ASSERT_TRUE(s.source);
    const auto back = assets::decode(*s.source);
    ASSERT_TRUE(back);
    const std::vector<float>& kept = back->channels[0];
    // One second at 48 kHz: the range from 0.5 s to 1.5 s was kept and the rate did not change.
    ASSERT_EQ(kept.size(), 48000u);
    // Compares a ratio because normalising changes both levels by the same factor. The samples lie
    // 0.25 s and 0.75 s into the copy, which is 0.75 s and 1.25 s into the file, on either side of
    // its step.
    EXPECT_NEAR(kept[12000] / kept[36000], 0.5f, 1e-3f);
    // The step should fall at sample 24000. Looking 1000 samples to each side catches an offset
    // that is wrong by more than about 21 ms, which the wider pair above would let through.
    EXPECT_NEAR(kept[23000] / kept[25000], 0.5f, 1e-3f);  // the step, half a second in
}

TEST_F(PruvCommands, TheSourceFileIsANormalisedCopyNamedAfterTheRecording) {
    // A stereo file named with spaces and brackets, sine of peak 0.25 on the left and 0.5 on the right.
    const double rate = 44100;
    std::vector<float> l(std::size_t(rate * 2)), r(l.size());
    for (std::size_t i = 0; i < l.size(); ++i) {
        l[i] = float(0.25 * std::sin(2 * 3.14159265358979 * 220 * double(i) / rate));
        // Exactly twice the left channel, so the balance between the channels can be checked after
        // normalising.
        r[i] = 2 * l[i];
    }
    const std::string path = file("My Take (3).wav", {l, r}, rate);
    Plugin m = pruv_model();
    // Beyond the last of the 4 cuts made below, to see the selection brought back into range.
    m.params["slice"] = 7;
    // Half a beat at 60 BPM is a step of 0.5 s, so the two seconds hold 4 cuts, one fewer than
    // asked.
    const auto reply = run(m, "pruv", {{"source", path}, {"how", "grid"}, {"grid", 0.5}, {"bpm", 60}, {"slices", 5}});
    ASSERT_TRUE(reply && reply->ok()) << (reply ? reply->error() : "not mine");
    EXPECT_EQ(reply->value(), (json{{"cuts", 4}, {"from", "My Take (3)"}, {"slices_asked", 5},
                                    {"note", "made 4 cuts of the 5 asked: that audio holds no more grid steps long "
                                             "and loud enough to cut"}}));
    EXPECT_EQ(m.params.at("slice"), 3.0);  // min(7, cuts - 1)

    const State s = State::parse(m.state);
    ASSERT_TRUE(s.source);
    const std::string name = fs::path(*s.source).filename().string();
    // The name is the cleaned label, "_pruv_", six varying characters and the extension. The
    // sample name here only supplies the length; the fixed parts are compared below. "My_Take__3"
    // has 10 characters and "_pruv_" has 6, so the varying part starts at 16.
    ASSERT_EQ(name.size(), std::string("My_Take__3_pruv_abcdef.wav").size()) << name;
    EXPECT_EQ(name.substr(0, 16), "My_Take__3_pruv_");
    EXPECT_EQ(name.substr(name.size() - 4), ".wav");
    // The alphabet has no i, l, o, 0 or 1; each of the six characters has to come from it.
    for (char c : name.substr(16, 6)) EXPECT_NE(std::string("abcdefghjkmnpqrstuvwxyz23456789").find(c), std::string::npos);

    // libsndfile wants the format field to be zero before it opens a file for reading, so the
    // struct is cleared first.
    SF_INFO info{};
    // Opened with libsndfile directly because the decoded samples do not tell which format the
    // file stores. The info stays filled after the file is closed.
    SNDFILE* f = sf_open(s.source->c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 44100);
    auto back = assets::decode(*s.source);
    ASSERT_TRUE(back);
    // Both channels are scaled by one factor, 0.89 / 0.5 = 1.78: the louder peak reaches 0.89 and
    // the other 0.25 * 1.78 = 0.445. Normalising each channel on its own would bring both to 0.89.
    EXPECT_NEAR(korvane_test::peak(back->channels[1]), 0.89f, 1e-4f);
    EXPECT_NEAR(korvane_test::peak(back->channels[0]), 0.445f, 1e-4f);
    EXPECT_EQ(sources().size(), 1u);
}

// The reply says what was cut: the length kept and the cuts made, beside the length and the number asked.
TEST_F(PruvCommands, ALongFileIsCutFromItsFirst120SecondsAndTheReplySaysSo) {
    // Ten minutes at a low rate keep the file small. Starting at 30 s leaves the 570 s that the
    // reply gives as asked.
    const std::string path = level_file("long.wav", 600, 8000);
    Plugin m = pruv_model();
    auto reply = run(m, "pruv", {{"source", path}, {"how", "grid"}, {"grid", 8}, {"start", 30}});
    ASSERT_TRUE(reply && reply->ok()) << reply->error();
    EXPECT_EQ(reply->value(), (json{{"cuts", 16}, {"from", "long"}, {"seconds", 120.0}, {"seconds_asked", 570.0},
                                    {"note", "kept 120 s from 30 s of the 570 s asked: a recording is at most 120 s"}}));
    State s = State::parse(m.state);
    // Eight beats at the default 120 BPM last 4 s, so 120 s hold 30 steps. With no "slices" given,
    // 16 are kept; a larger number has to be asked for, and then 48 is the most.
    EXPECT_EQ(s.slices.size(), 16u);  // 120 s of 4-second steps, the 16 loudest kept (all equal: the first)
    auto back = assets::decode(*s.source);
    ASSERT_TRUE(back);
    // The written copy holds only the kept 120 s, at the file's own 8000 Hz, and not the whole ten
    // minutes.
    EXPECT_EQ(back->channels[0].size(), 120u * 8000u);

    // 130 s asked for 100 cuts of half a second: 120 s kept, 48 cuts made.
    const std::string take = level_file("take.wav", 130, 8000);
    reply = run(m, "pruv", {{"source", take}, {"how", "grid"}, {"grid", 1}, {"slices", 100}});
    ASSERT_TRUE(reply && reply->ok()) << reply->error();
    // Two limits apply at once, and the note gives both, the length first, joined by a semicolon.
    // The 120 s would hold 240 steps of 0.5 s, so it is the maximum of 48 that decides here, not
    // the audio.
    EXPECT_EQ(reply->value(),
              (json{{"cuts", 48}, {"from", "take"}, {"seconds", 120.0}, {"seconds_asked", 130.0}, {"slices_asked", 100},
                    {"note", "kept the first 120 s of the 130 s asked: a recording is at most 120 s; made 48 cuts of "
                             "the 100 asked: 48 at most"}}));
    s = State::parse(m.state);
    EXPECT_EQ(s.slices.size(), 48u);
    back = assets::decode(*s.source);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->channels[0].size(), 120u * 8000u);

    // Exactly 120 s, and 48 cuts asked: nothing differs, and the reply says nothing more.
    reply = run(m, "pruv", {{"source", take}, {"how", "grid"}, {"grid", 1}, {"slices", 48}, {"start", 10}});
    ASSERT_TRUE(reply && reply->ok()) << reply->error();
    // Starting 10 s into the 130 s leaves exactly 120, so both limits, 120 s and 48 cuts, are
    // themselves allowed and add no note.
    EXPECT_EQ(reply->value(), (json{{"cuts", 48}, {"from", "take"}}));
}

// A state may name a recording far longer than a cut keeps (an hour here: a header and a hole, no disk): cutting
// it again reads its first 120 s and the reply says so, as for a file; an edit holds the cuts' ends to those
// 120 s and says why.
TEST_F(PruvCommands, AStatesHourLongRecordingIsCutFromItsFirst120SecondsAndTheRepliesSaySo) {
    const std::string hour = (media / "hour.wav").string();
    // Only the first 20 s hold sound; the rest of the hour reads as silence. That decides how many
    // cuts the command below can find.
    ASSERT_TRUE(korvane_test::write_long_audio(hour, korvane_test::LongKind::wav, 8000, 3600u * 8000u,
                                               std::vector<float>(20 * 8000, 0.5f)));
    State named;
    // The state points straight at a file outside the sources folder, as a state written elsewhere
    // may.
    named.source = hour;
    named.from = "hour";
    dsp::pruv::Slice one;
    one.e = 1.0;
    named.slices = {one};
    Plugin m = pruv_model(named.encode());
    auto reply = run(m, "pruv", {{"how", "grid"}, {"grid", 8}});
    ASSERT_TRUE(reply && reply->ok()) << reply->error();
    // Steps of 4 s give 30 in the kept 120 s, but only the 5 in the first 20 s are loud enough to
    // cut. No "slices" was asked, so the note speaks of the length alone.
    EXPECT_EQ(reply->value(), (json{{"cuts", 5}, {"from", "hour"}, {"seconds", 120.0}, {"seconds_asked", 3600.0},
                                    {"note", "kept the first 120 s of the 3600 s asked: a recording is at most 120 s"}}));
    // Cutting again leaves the state naming the same file: no shortened copy takes its place.
    EXPECT_EQ(State::parse(m.state).source, hour);

    reply = run(m, "pruv_slice", {{"slice", 4}, {"end_ms", 600000}});
    ASSERT_TRUE(reply && reply->ok()) << reply->error();
    EXPECT_EQ(reply->value(), (json{{"cuts", 5},
                                    {"note", "the recording keeps the first 120 s of its file: the file lasts 3600 s, "
                                             "and a recording is at most 120 s"}}));
    // The last cut runs from 16 s to 20 s. Moving its end by 600 s would put it at 620 s, so it is
    // held at 120, the end of what is kept, and not at the file's 3600.
    EXPECT_EQ(State::parse(m.state).slices[4].e, 120.0);
    EXPECT_TRUE(sources().empty());  // nothing written
}

TEST_F(PruvCommands, CuttingAgainKeepsTheRecording) {
    Plugin m = pruv_model();
    ASSERT_TRUE(run(m, "pruv", {{"source", level_file("again.wav", 3.0)}, {"how", "grid"}})->ok());
    const State first = State::parse(m.state);
    // Three seconds in the default steps of 0.25 s.
    ASSERT_EQ(first.slices.size(), 12u);
    // An edit on the first cut, so the checks below can tell whether anything of the old set
    // survives the next cutting.
    ASSERT_TRUE(run(m, "pruv_slice", {{"slice", 0}, {"gain_db", 3}, {"name", "x"}})->ok());
    m.params["slice"] = std::nan("");
    // No "source" is sent, so the recording and its label come from the state. One beat at 120 BPM
    // is 0.5 s, which gives 6 cuts in 3 s.
    const auto reply = run(m, "pruv", {{"how", "grid"}, {"grid", 1}});
    ASSERT_TRUE(reply && reply->ok());
    EXPECT_EQ(reply->value(), (json{{"cuts", 6}, {"from", "again"}}));
    const State second = State::parse(m.state);
    EXPECT_EQ(second.source, first.source);
    EXPECT_EQ(second.from, "again");
    EXPECT_EQ(second.slices.size(), 6u);
    // The first cut covers new bounds, so it starts with no gain and no name; edits belong to a
    // cut and do not pass to the next set.
    EXPECT_EQ(second.slices[0].gain_db, 0.0f);
    EXPECT_TRUE(second.slices[0].name.empty());
    EXPECT_EQ(m.params.at("slice"), 5.0);  // a NaN selection becomes the last cut
    EXPECT_EQ(sources().size(), 1u);        // nothing new written
}

TEST_F(PruvCommands, EditingCuts) {
    const std::string src = level_file("edit.wav", 3.0);
    Plugin base = pruv_model();
    // Cut once; every case below works on its own copy of this model, so no edit carries over to
    // the next case.
    ASSERT_TRUE(run(base, "pruv", {{"source", src}, {"how", "grid"}, {"grid", 1}, {"bpm", 120}})->ok());
    // Six cuts of 0.5 s over a 3 s source.
    struct Case {
        const char* what;
        json args;
        std::size_t cuts;
        // Receives the model as well as the parsed state because the selection is kept in the
        // model's parameters.
        std::function<void(const State&, const Plugin&)> check;
    };
    // Cut 1 runs from 0.5 s to 1.0 s and must keep 20 ms: its start can go no later than 0.98 and
    // its end no earlier than 0.52. When both move, the start goes first: 0.5 + 0.3 = 0.8, then
    // 1.0 - 0.5 = 0.5 is held to 0.82. "slice" takes "all" in any case of letters, and the sign in
    // "+2" is part of the number there, not a move.
    const std::vector<Case> cases = {
        {"ALL at 12 dB is every cut at 12", {{"slice", "ALL"}, {"gain_db", 12}}, 6,
         [](const State& s, const Plugin&) {
             for (const auto& c : s.slices) EXPECT_EQ(c.gain_db, 12.0f);
         }},
        {"+2 edits cut 2", {{"slice", "+2"}, {"tune", -24}, {"reverse", true}, {"name", "la"}}, 6,
         [](const State& s, const Plugin&) {
             EXPECT_EQ(s.slices[2].tune, -24.0f);
             EXPECT_TRUE(s.slices[2].rev);
             EXPECT_EQ(s.slices[2].name, "la");
             // The neighbouring cut must stay as it was.
             EXPECT_EQ(s.slices[1].tune, 0.0f);
         }},
        {"typed amounts: a signed one moves the cut's own value", {{"slice", 1}, {"gain_db", "-3 dB"}, {"tune", "2 st"}}, 6,
         [](const State& s, const Plugin&) {
             EXPECT_EQ(s.slices[1].gain_db, -3.0f);
             EXPECT_EQ(s.slices[1].tune, 2.0f);
         }},
        {"start_ms -100000 moves the start to 0", {{"slice", 1}, {"start_ms", -100000}}, 6,
         [](const State& s, const Plugin&) { EXPECT_EQ(s.slices[1].s, 0.0); }},
        {"start_ms stops 20 ms before the end", {{"slice", 1}, {"start_ms", 100000}}, 6,
         [](const State& s, const Plugin&) { EXPECT_NEAR(s.slices[1].s, 0.98, 1e-12); }},
        {"end_ms 100000 moves the end to the source's end", {{"slice", 1}, {"end_ms", 100000}}, 6,
         [](const State& s, const Plugin&) { EXPECT_EQ(s.slices[1].e, 3.0); }},
        {"end_ms -100000 leaves 20 ms", {{"slice", 1}, {"end_ms", -100000}}, 6,
         [](const State& s, const Plugin&) { EXPECT_NEAR(s.slices[1].e, 0.52, 1e-12); }},
        {"start then end, the end from the new start", {{"slice", 1}, {"start_ms", 300}, {"end_ms", -500}}, 6,
         [](const State& s, const Plugin&) {
             EXPECT_NEAR(s.slices[1].s, 0.8, 1e-12);
             EXPECT_NEAR(s.slices[1].e, 0.82, 1e-12);
         }},
        {"select", {{"slice", 4}, {"select", true}}, 6,
         [](const State&, const Plugin& m) { EXPECT_EQ(m.params.at("slice"), 4.0); }},
        {"remove one", {{"slice", 5}, {"remove", true}}, 5,
         [](const State& s, const Plugin& m) {
             // The removed cut ran from 2.5 s to 3.0 s, so the one before it is now the last.
             EXPECT_EQ(s.slices.back().e, 2.5);
             EXPECT_EQ(m.params.at("slice"), 3.0);  // the selection stays where it was
         }},
        {"remove all", {{"slice", "all"}, {"remove", true}}, 0,
         [](const State& s, const Plugin& m) {
             // Removing every cut brings the selection to 0 but keeps the recording, so the
             // instrument can be cut again without the file being sent.
             EXPECT_TRUE(s.slices.empty());
             EXPECT_EQ(m.params.at("slice"), 0.0);
             EXPECT_TRUE(s.source);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Plugin m = base;
        // Neither the default nor a cut that the "select" case picks, so both a wanted and an
        // unwanted change of selection can be seen.
        m.params["slice"] = 3;
        const auto reply = run(m, "pruv_slice", k.args);
        ASSERT_TRUE(reply && reply->ok()) << (reply ? reply->error() : "not mine");
        EXPECT_EQ(reply->value(), (json{{"cuts", k.cuts}}));
        const State s = State::parse(m.state);
        EXPECT_EQ(s.slices.size(), k.cuts);
        k.check(s, m);
    }
}

// Moves that land inside the range, beside the clamps above: start_ms and end_ms move each bound from where it is
// (the end from the cut's end, the start from its start), and a signed gain or tuning moves each cut's own value.
// Every cut is read, so an edit that reaches another cut fails too.
TEST_F(PruvCommands, MovesInsideTheRangeLandFromEachCutsOwnValue) {
    const std::string src = level_file("moves.wav", 3.0);
    // Written by hand so that the cuts differ: two have opposite gains and tunings, the third
    // leaves both out and reads as 0. An edit that used one cut's value for another could not give
    // the expected numbers.
    const Plugin base = pruv_model(R"({"slices":[{"s":0,"e":0.5,"gain_db":6,"tune":5},{"s":0.5,"e":1,"gain_db":-6,)"
                                   R"("tune":-2},{"s":1.5,"e":2}],"source":")" + src + R"("})");
    struct Cut {
        double s, e;
        float gain_db, tune;
    };
    // The cuts of the state above, as the values that each case's result is worked out from.
    const std::vector<Cut> before = {{0.0, 0.5, 6, 5}, {0.5, 1.0, -6, -2}, {1.5, 2.0, 0, 0}};
    struct Case {
        const char* what;
        json args;
        std::vector<Cut> after;
    };
    // In a text, a sign means a move and its absence a target; a JSON number is a target even when
    // negative. So for cut 0 at 6 dB, "-3 dB" gives 3 and -3 gives -3. Cuts may overlap: moving
    // every end by 100 ms puts cut 0's end at 0.6, past cut 1's start at 0.5, and nothing holds it
    // back.
    const std::vector<Case> cases = {
        {"end_ms -200 pulls the end in from the end", {{"slice", 1}, {"end_ms", -200}},
         {{0.0, 0.5, 6, 5}, {0.5, 0.8, -6, -2}, {1.5, 2.0, 0, 0}}},
        {"end_ms 250 pushes the end out", {{"slice", 1}, {"end_ms", 250}},
         {{0.0, 0.5, 6, 5}, {0.5, 1.25, -6, -2}, {1.5, 2.0, 0, 0}}},
        {"end_ms as a typed text", {{"slice", 2}, {"end_ms", "-300 ms"}},
         {{0.0, 0.5, 6, 5}, {0.5, 1.0, -6, -2}, {1.5, 1.7, 0, 0}}},
        {"start_ms 100 moves the start later", {{"slice", 1}, {"start_ms", 100}},
         {{0.0, 0.5, 6, 5}, {0.6, 1.0, -6, -2}, {1.5, 2.0, 0, 0}}},
        {"start_ms -200 moves the start earlier", {{"slice", 1}, {"start_ms", -200}},
         {{0.0, 0.5, 6, 5}, {0.3, 1.0, -6, -2}, {1.5, 2.0, 0, 0}}},
        {"both bounds in", {{"slice", 2}, {"start_ms", 100}, {"end_ms", "-150 ms"}},
         {{0.0, 0.5, 6, 5}, {0.5, 1.0, -6, -2}, {1.6, 1.85, 0, 0}}},
        {"all: each end from its own", {{"slice", "all"}, {"end_ms", 100}},
         {{0.0, 0.6, 6, 5}, {0.5, 1.1, -6, -2}, {1.5, 2.1, 0, 0}}},
        {"all: each start from its own", {{"slice", "all"}, {"start_ms", 50}},
         {{0.05, 0.5, 6, 5}, {0.55, 1.0, -6, -2}, {1.55, 2.0, 0, 0}}},
        {"a signed gain moves the cut's own", {{"slice", 0}, {"gain_db", "-3 dB"}},
         {{0.0, 0.5, 3, 5}, {0.5, 1.0, -6, -2}, {1.5, 2.0, 0, 0}}},
        {"a plus sign moves it up", {{"slice", 1}, {"gain_db", "+2"}, {"tune", "+3 st"}},
         {{0.0, 0.5, 6, 5}, {0.5, 1.0, -4, 1}, {1.5, 2.0, 0, 0}}},
        {"a number is where it goes", {{"slice", 0}, {"gain_db", -3}, {"tune", 2}},
         {{0.0, 0.5, -3, 2}, {0.5, 1.0, -6, -2}, {1.5, 2.0, 0, 0}}},
        {"an unsigned text is where it goes", {{"slice", 0}, {"tune", "3 st"}},
         {{0.0, 0.5, 6, 3}, {0.5, 1.0, -6, -2}, {1.5, 2.0, 0, 0}}},
        {"all: each gain and tuning from its own", {{"slice", "all"}, {"gain_db", "+3"}, {"tune", "-1"}},
         {{0.0, 0.5, 9, 4}, {0.5, 1.0, -3, -3}, {1.5, 2.0, 3, -1}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Plugin m = base;
        // Makes sure the hand-written state was read in full, since a text that does not read
        // gives a set without cuts.
        ASSERT_EQ(State::parse(m.state).slices.size(), before.size());
        const auto reply = run(m, "pruv_slice", k.args);
        ASSERT_TRUE(reply && reply->ok()) << (reply ? reply->error() : "not mine");
        const State s = State::parse(m.state);
        ASSERT_EQ(s.slices.size(), k.after.size());
        for (std::size_t i = 0; i < k.after.size(); ++i) {
            // Adds the cut's index to any failure message below.
            SCOPED_TRACE(i);
            // The bounds are sums of decimal fractions, which doubles hold only nearly, so they
            // get a tolerance. The gains and tunings are small whole numbers, exact in a float,
            // and are compared exactly.
            EXPECT_NEAR(s.slices[i].s, k.after[i].s, 1e-12);
            EXPECT_NEAR(s.slices[i].e, k.after[i].e, 1e-12);
            EXPECT_EQ(s.slices[i].gain_db, k.after[i].gain_db);
            EXPECT_EQ(s.slices[i].tune, k.after[i].tune);
        }
    }
}

TEST_F(PruvCommands, EditsThatCannotHoldLeaveTheValueAndAnyTextIsMadeCanonical) {
    // A cut ending before 20 ms cannot keep 20 ms before its end, and one starting in the last 20 ms of its
    // 1-second source cannot end 20 ms after its start: those bounds stay where they are.
    const std::string src = level_file("short.wav", 1.0);
    // The reader takes a cut as an object or as a pair of start and end, and passes over a key it
    // does not know.
    Plugin m = pruv_model(R"({"slices":[{"e":0.01,"s":0}, [0.99, 1.0]], "extra": 1, "source":")" + src + R"("})");
    // The latest allowed start would be 0.01 - 0.02, below zero, and for the next edit the
    // earliest allowed end would be 0.99 + 0.02, past the source's 1.0 s. Both commands still
    // succeed; an edit without room is not an error.
    ASSERT_TRUE(run(m, "pruv_slice", {{"slice", 0}, {"start_ms", 5}})->ok());
    ASSERT_TRUE(run(m, "pruv_slice", {{"slice", 1}, {"end_ms", -5}})->ok());
    const State s = State::parse(m.state);
    ASSERT_EQ(s.slices.size(), 2u);
    EXPECT_EQ(s.slices[0].s, 0.0);
    EXPECT_EQ(s.slices[0].e, 0.01);
    EXPECT_EQ(s.slices[1].s, 0.99);
    EXPECT_EQ(s.slices[1].e, 1.0);
    // The text is rewritten even though no bound moved, so the pair and the unknown key are gone
    // from it.
    EXPECT_EQ(*m.state, s.encode());

    // Selecting "all" on a set without cuts keeps the selection; a text that does not read becomes the empty
    // state's text.
    Plugin empty = pruv_model("broken");
    empty.params["slice"] = 4;
    // Succeeds because "all" of no cuts is no work, whereas a cut's number on such a set is an
    // error, and so is cutting again without a recording.
    ASSERT_TRUE(run(empty, "pruv_slice", {{"slice", "all"}, {"select", true}})->ok());
    EXPECT_EQ(empty.params.at("slice"), 4.0);
    EXPECT_EQ(*empty.state, State{}.encode());
}

// Needs no files and no environment: the note is worked out from the state text, the selection and
// the arguments alone.
TEST(PruvAudition, KeyAndLength) {
    // The lengths are chosen around the limits: 0.05 s is below the shortest note, 0.75 s passes
    // unchanged and the last cut's 10 s are above the longest.
    const std::string state =
        R"({"slices":[{"s":0,"e":0.05},{"s":1,"e":2},{"s":2,"e":3},{"s":3,"e":4},{"s":4,"e":5},{"s":5,"e":5.75},)"
        R"({"s":6,"e":16}]})";
    struct Case {
        const char* what;
        json args;
        double selected;
        // The key and the length in seconds; empty when the arguments ask for no note.
        std::optional<std::pair<int, double>> note;
    };
    // A slice plays key 36 plus its number: 5 gives 41, and 200 would give 236, held to 127, while
    // its length comes from the last cut, 10 s held to 4. A slice ignores the selection; a note
    // takes its length from the selected cut, held to the cuts there are, so 40 means cut 6 and -3
    // means cut 0.
    const std::vector<Case> cases = {
        {"slice 5 is key 41 for its length", {{"slice", 5}}, 0, std::pair{41, 0.75}},
        {"slice 200 is key 127 and the last cut, at most 4 s", {{"slice", 200}}, 0, std::pair{127, 4.0}},
        {"a cut shorter than 0.1 s plays 0.1 s", {{"slice", 0}}, 3, std::pair{36, 0.1}},
        {"note 64 plays the selected cut", {{"note", 64}}, 1, std::pair{64, 1.0}},
        {"a note takes precedence over a slice", {{"note", 200}, {"slice", 1}}, 5, std::pair{127, 0.75}},
        {"a selection past the end is the last cut", {{"note", 60}}, 40, std::pair{60, 4.0}},
        {"a negative selection is 0", {{"note", 60}}, -3, std::pair{60, 0.1}},
        {"a negative note is no note", {{"note", -1}}, 0, std::nullopt},
        {"a fractional slice", {{"slice", 1.5}}, 0, std::nullopt},
        {"an empty object", json::object(), 0, std::nullopt},
        {"not an object", json::array({1}), 0, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Plugin m = pruv_model(state);
        m.params["slice"] = k.selected;
        const auto a = commands::pruv::audition_note(m, k.args);
        // Fatal when only one of the two holds a note, so the expected one can be read safely
        // inside the branch below.
        ASSERT_EQ(a.has_value(), k.note.has_value());
        if (a) {
            EXPECT_EQ(a->key, k.note->first);
            EXPECT_NEAR(a->seconds, k.note->second, 1e-12);
        }
    }
    Plugin none = pruv_model();
    // Without cuts there is nothing to play, even though the arguments are valid.
    EXPECT_FALSE(commands::pruv::audition_note(none, {{"slice", 0}}));
    // A model that lacks the parameter plays as if cut 0 were selected: its 0.05 s become 0.1 s.
    none.params.erase("slice");
    none.state = state;
    EXPECT_EQ(commands::pruv::audition_note(none, {{"note", 50}})->seconds, 0.1);
}

TEST(PruvCommandParts, LabelsAndMono) {
    struct Case {
        const char* label;
        const char* clean;
    };
    // Each character that is not kept becomes one underscore, and runs are not joined: " (" gives
    // two. Underscores at either end are then dropped, so "(3)" leaves no trailing one and "..."
    // leaves nothing. Hyphens and letters outside ASCII stay.
    const Case cases[] = {{"My Take (3)", "My_Take__3"}, {"take-2", "take-2"}, {"__a__", "a"}, {"...", ""},
                          {"Café Ünïcode", "Café_Ünïcode"}, {"日本語 2", "日本語_2"}, {"a/b\\c", "a_b_c"}};
    for (const Case& k : cases) EXPECT_EQ(commands::pruv::clean_label(k.label), k.clean) << k.label;
    // Averages the two channels sample by sample, (1 + 3) / 2 = 2 and (2 + 4) / 2 = 3, and stops
    // at the shorter one, so the third sample is left out.
    EXPECT_EQ(commands::pruv::mono_of({1, 2, 3}, {3, 4}), (std::vector<float>{2, 3}));
}

TEST_F(PruvCommands, TheSungLineMakesAnInstrumentOfItsNotes) {
    const fs::path sung = testing_support::fixtures_dir() / "voice" / "sung.wav";
    Plugin m = pruv_model();
    // No "how" is sent, so this also fixes the default, which the state then stores as "notes".
    const auto reply = run(m, "pruv", {{"source", sung.string()}});
    ASSERT_TRUE(reply && reply->ok()) << (reply ? reply->error() : "not mine");
    EXPECT_EQ(reply->value(), (json{{"cuts", 8}, {"from", "sung"}}));
    const State s = State::parse(m.state);
    EXPECT_EQ(s.how, "notes");
    const int notes[] = {60, 64, 67, 64, 69, 65, 62, 60};
    ASSERT_EQ(s.slices.size(), 8u);
    for (std::size_t k = 0; k < 8; ++k) {
        // Fatal because the pitch is optional and is read on the next line.
        ASSERT_TRUE(s.slices[k].pitch);
        // The stored pitch may be fractional; rounding accepts a singer who is less than half a
        // semitone off the note.
        EXPECT_EQ(std::lround(*s.slices[k].pitch), notes[k]) << k;
    }
}

}  // namespace
