// What the command-line tools answer a mistake with: korvane-host names the plug-in's parameters when a script
// names one it does not have, names an option or a command it does not know (not the whole usage), prints its
// usage for --help and exits 0, and says why a bundle cannot create a plug-in (a pinned bundle: how to build the
// one that lists all); korvane-state names the plug-in's commands, or the command's keys, when it is given one
// that is not there; `korvane-state PLUGIN --list` prints every command with its keys.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "build_paths.h"
#include "run_command.h"
#include "support/fixtures.h"
#include "dsp/registry.h"
#include "host/wav.h"

namespace {

namespace fs = std::filesystem;

using host_tests::Ran;
using host_tests::run;

// The keys of a plug-in's registration rows, "a, b, c", and the sidechain switch when it has one.
std::string row_keys(std::string_view id, bool sidechain) {
    std::string out;
    for (const dsp::ParamSpec& row : dsp::builtin_info(id)->params) out += (out.empty() ? "" : ", ") + std::string(row.name);
    return sidechain ? out + ", sc_external" : out;
}

struct ToolMessages : testing::Test {
    fs::path folder = fs::temp_directory_path() / ("korvane-tool-messages-" + std::to_string(getpid()));
    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    // The tool with a settings folder of the test's own (toskel_load reads the saved rigs).
    std::string state_exe_line() const {
        return "KORVANE_SETTINGS_DIR=" + (folder / "settings").string() + " " + build_paths::state_exe;
    }
    std::string state(const std::string& args) const { return state_exe_line() + " " + args; }
};

TEST_F(ToolMessages, AnUnknownParameterIsAnsweredWithThePluginsParameters) {
    const fs::path in = folder / "in.wav";
    std::string error;
    ASSERT_TRUE(host::write_wav(in.string(), host::Audio{std::vector<float>(480), std::vector<float>(480), 48000.0}, error))
        << error;
    const struct Case {
        const char* plugin;
        bool sidechain;
    } cases[] = {{"toskel", false}, {"compressor", true}};
    for (const Case& c : cases) {
        const Ran r = run(std::string(build_paths::host_exe) + " process " + build_paths::bundle_unpinned + " " +
                          c.plugin + " " + in.string() + " " + (folder / "out.wav").string() + " --param bogus=1@0");
        EXPECT_EQ(r.status, 2) << c.plugin;
        EXPECT_NE(r.output.find("korvane-host: the plug-in has no parameter 'bogus'. Its parameters: " +
                                row_keys(c.plugin, c.sidechain) + "\n"),
                  std::string::npos)
            << r.output;
    }
}

TEST_F(ToolMessages, StateToolNamesTheCommandsOrTheKeysItAccepts) {
    const std::string out = (folder / "out.json").string();
    const struct Case {
        std::string args;
        std::string says;
    } cases[] = {
        {"toskel bogus '{}' " + out,
         "korvane-state: 'bogus' is not a command of toskel. Its commands: toskel_load, toskel_set, toskel_ab, "
         "toskel_rigs, toskel_save (korvane-state toskel --list shows their keys)\n"},
        // A command of another family is not this plug-in's.
        {"toskel gravlok_kits '{}' " + out, "korvane-state: 'gravlok_kits' is not a command of toskel."},
        // The two file keys: the vocal slice instrument's is source, the amp player's file.
        {"pruv pruv '{\"file\": \"sung.wav\"}' " + out,
         "korvane-state: pruv has no key 'file'. Its keys: source, start, end, how, grid, bpm, slices\n"},
        {"toskel toskel_load '{\"source\": \"amp.nam\"}' " + out,
         "korvane-state: toskel_load has no key 'source'. Its keys: file, instrument, cab, rig\n"},
        {"toskel toskel_load '[]' " + out, "korvane-state: the arguments are a JSON object, e.g. '{}'\n"},
        {"nimb nimb_set '{}' " + out, "korvane-state: nimb has no text commands (gravlok, toskel and pruv have)\n"},
        {"nimb --list", "korvane-state: nimb has no text commands (gravlok, toskel and pruv have)\n"},
        // An id no plug-in has: the ids there are.
        {"bogus --list", "korvane-state: no plug-in 'bogus' in this bundle. Its plug-ins: nimb, sorva, "},
        {"nosuchplug nimb_set '{}' " + out, "korvane-state: no plug-in 'nosuchplug' in this bundle. Its plug-ins: nimb, "},
        // The manual's example: from the defaults, the kind of an argument is checked before the kit is looked for.
        {"gravlok gravlok_mic_set '{\"mic\": \"main\", \"mute\": \"yes\"}' " + out,
         "korvane-state: mute: true or false\n"},
        // A name quoted back is printed whole, its control characters escaped: a NUL in it cuts nothing short.
        {"toskel toskel_rigs '{\"instrument\": \"uke\\u0000lele\\t\"}' " + out,
         "korvane-state: no instrument 'uke\\0lele\\t'. Instruments: guitar, bass\n"},
    };
    for (const Case& c : cases) {
        const Ran r = run(state(c.args));
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
        EXPECT_FALSE(fs::exists(out)) << c.args;
    }
}

// A mistake in the command line itself is named, with where the usage is, and exits 2 (not the whole usage).
TEST_F(ToolMessages, StateToolNamesTheOptionItDoesNotKnow) {
    const std::string out = (folder / "out.json").string();
    const struct Case {
        std::string args;
        std::string says;
    } cases[] = {
        {"toskel --bogus", "korvane-state: there is no option '--bogus'"},
        {"toskel toskel_load '{}' " + out + " --stat in.json", "korvane-state: there is no option '--stat'"},
        {"toskel toskel_load '{}' " + out + " --state", "korvane-state: --state needs a file"},
        {"toskel toskel_load '{}'", "korvane-state: give PLUGIN COMMAND ARGS_JSON OUT.json (3 given)"},
        {"toskel --list extra", "korvane-state: --list takes the plug-in alone: PLUGIN --list"},
        // Empty, it would read as no state at all.
        {"toskel toskel_load '{}' " + out + " --state ''", "korvane-state: --state: '' is not a value it takes"},
        // An empty name names no file: never "cannot read : No such file or directory".
        {"toskel toskel_load '{}' ''", "korvane-state: OUT.json: '' is not a value it takes: a file"},
        {"gravlok gravlok_kits '{}' '' --state " + out, "korvane-state: OUT.json: '' is not a value it takes: a file"},
        // So is an empty file key of a command, before the command runs.
        {"pruv pruv '{\"source\": \"\"}' " + out, "korvane-state: source: '' is not a value it takes: a file"},
        {"toskel toskel_load '{\"file\": \"\"}' " + out, "korvane-state: file: '' is not a value it takes: a file"},
    };
    for (const Case& c : cases) {
        const Ran r = run(state(c.args));
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_TRUE(r.output.starts_with(c.says)) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find("(korvane-state --help prints the usage)"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(out)) << c.args;
    }
}

// --help anywhere prints the usage on standard output and exits 0, for each tool and script; a word it does
// not know is named and exits 2. The scripts answer before they set anything up.
TEST_F(ToolMessages, ToolsAndScriptsAnswerHelpAndNameWhatTheyDoNotKnow) {
    const std::string scripts = (testing_support::source_dir() / "scripts").string() + "/";
    const std::string state_exe = build_paths::state_exe, riff_exe = build_paths::riff_exe;
    for (const std::string& line :
         {state_exe + " --help", state_exe + " -h", state_exe + " toskel toskel_load --help", riff_exe + " --help",
          riff_exe + " guitar -h", "bash " + scripts + "test.sh --help", "bash " + scripts + "run.sh --help"}) {
        const Ran r = host_tests::run_line("{ " + std::string(build_paths::host_env()) + line + " 2>/dev/null; }");
        EXPECT_EQ(r.status, 0) << line;
        EXPECT_TRUE(r.output.starts_with("usage: ")) << line << "\n" << r.output;
    }
    const struct Case {
        std::string line;
        std::string says;
    } cases[] = {
        {riff_exe + " guitar 48000 x.wav --bogus", "korvane-riff: there is no option '--bogus'"},
        {riff_exe + " banjo 48000 x.wav", "korvane-riff: 'banjo': give guitar or bass"},
        {riff_exe + " guitar inf x.wav", "korvane-riff: RATE: 'inf' is not a rate from 8000 Hz to 384000 Hz"},
        {riff_exe + " guitar 48000 ''", "korvane-riff: OUT.wav: '' is not a value it takes: a file"},
        {"bash " + scripts + "test.sh --bogus", "test.sh: unknown argument '--bogus'\nusage: "},
        {"bash " + scripts + "run.sh --bogus", "run.sh: unknown argument '--bogus'\nusage: "},
        {"bash " + scripts + "run.sh --all more", "run.sh: one argument at most; 'more' is one too many"},
    };
    for (const Case& c : cases) {
        const Ran r = run("cd " + folder.string() + " && " + c.line);
        EXPECT_EQ(r.status, 2) << c.line;
        EXPECT_TRUE(r.output.starts_with(c.says)) << c.line << "\n" << r.output;
    }
    EXPECT_FALSE(fs::exists(folder / "x.wav"));
}

// What a tool prints quotes texts from the command line, files, kits, pack indexes and the plug-in's log: each with
// its control characters escaped, so that a line feed or a terminal escape in a name never reaches the terminal as
// itself. A refusal is one line; a report holds no control character but its line ends.
TEST_F(ToolMessages, EveryToolShowsWhatItQuotesWithItsControlCharactersEscaped) {
    const fs::path in = folder / "in.wav";
    std::string error;
    ASSERT_TRUE(host::write_wav(in.string(), host::Audio{std::vector<float>(480), std::vector<float>(480), 48000.0}, error))
        << error;
    fs::create_directories(folder / "kits");
    // C0 controls, DEL and the C1 control CSI, raw in a shell word (single quotes keep every byte) and as JSON (with
    // a NUL there, which no argument can hold).
    const std::string raw = "a\nb\x1b[31mred\x07\x7f\xc2\x9b" "2J";
    const std::string json = "a\\nb\\u001b[31mred\\u0007\\u007f\\u009b2J\\u0000z";
    const std::string out = (folder / "out.json").string(), wav = (folder / "out.wav").string();
    const std::string state = "KORVANE_KITS_DIR=" + (folder / "kits").string() +
                              " KORVANE_PACKS_URL=https://127.0.0.1:9/ " + state_exe_line();
    const std::string host = std::string(build_paths::host_exe) + " process " + build_paths::bundle_unpinned + " ";
    // A gravlok state that names a kit that is not there, its name holding the controls: the plug-in's log says so.
    const std::string named = (folder / "named.json").string();
    {
        std::ofstream(named) << R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.gravlok","params":{},)"
                             << R"("state":"{\"kit\":\")" << "a\\\\nb\\\\u001b[31mred" << R"(\"}"})";
    }
    const struct Case {
        std::string line;
        int status;
        const char* says;  // in what it printed, escaped
    } cases[] = {
        {state + " gravlok gravlok_kit_load '{\"kit\": \"" + json + "\"}' " + out, 1, "no kit 'a\\nb\\u{1b}[31mred"},
        {state + " gravlok gravlok_pack_install '{\"id\": \"" + json + "\"}' " + out, 1,
         "installing a\\nb\\u{1b}[31mred"},
        {state + " pruv pruv '{\"source\": \"/nowhere/" + json + ".wav\"}' " + out, 1, "/nowhere/a\\nb\\u{1b}[31mred"},
        {state + " gravlok gravlok_mic_set '{\"mic\": \"main\", \"level_db\": \"" + json + "\"}' " + out, 1,
         "level_db: 'a\\nb\\u{1b}[31mred"},
        {state + " toskel 'bo" + raw + "gus' '{}' " + out, 1, "'boa\\nb\\u{1b}[31mred"},
        {state + " 'no" + raw + "plug' nimb_set '{}' " + out, 1, "no plug-in 'noa\\nb\\u{1b}[31mred"},
        {state + " toskel toskel_load '{\"" + json + "\": 1}' " + out, 1, "toskel_load has no key 'a\\nb\\u{1b}"},
        {state + " toskel toskel_load '" + raw + "' " + out, 1, "the arguments are not JSON: a\\nb\\u{1b}[31mred"},
        {state + " toskel toskel_load '{}' '" + raw + "/out.json'", 1, "could not write a\\nb\\u{1b}[31mred"},
        {host + "eq '/nowhere/" + raw + ".wav' " + wav, 1, "cannot read /nowhere/a\\nb\\u{1b}[31mred"},
        {host + "'eq" + raw + "' " + in.string() + " " + wav, 1, "has no plug-in com.korvane.eqa\\nb\\u{1b}[31mred"},
        {host + "eq " + in.string() + " " + wav + " --param 'a" + raw + "=1@0'", 2, "no parameter 'aa\\nb\\u{1b}[31mred"},
        {host + "eq " + in.string() + " " + wav + " '--bogus" + raw + "'", 2, "no option '--bogusa\\nb\\u{1b}[31mred"},
        {host + "gravlok " + in.string() + " " + wav + " --load-state " + named, 0, "a\\nb\\u{1b}[31mred"},
        {std::string(build_paths::riff_exe) + " 'ban" + raw + "jo' 48000 " + wav, 2, "'bana\\nb\\u{1b}[31mred"},
        {std::string(build_paths::riff_exe) + " guitar '48" + raw + "' " + wav, 2, "RATE: '48a\\nb\\u{1b}[31mred"},
    };
    for (const Case& c : cases) {
        const Ran r = run(c.line);
        EXPECT_EQ(r.status, c.status) << c.line << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.line << "\n" << r.output;
        for (std::size_t i = 0; i < r.output.size(); ++i) {
            const auto b = static_cast<unsigned char>(r.output[i]);
            const auto next = i + 1 < r.output.size() ? static_cast<unsigned char>(r.output[i + 1]) : 0u;
            const bool control = (b < 0x20 && b != '\n') || b == 0x7f || (b == 0xc2 && next >= 0x80 && next <= 0x9f);
            EXPECT_FALSE(control) << "byte " << i << " of " << c.line << "\n" << r.output;
            if (control) break;
        }
        if (c.status != 0) {
            EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << c.line << "\n" << r.output;
        }
        fs::remove(wav);
    }
}

TEST_F(ToolMessages, StateToolListsEveryCommandWithItsKeys) {
    const Ran pruv = run(state("pruv --list"));
    EXPECT_EQ(pruv.status, 0);
    EXPECT_NE(pruv.output.find("pruv\n  source         an audio file to cut"), std::string::npos) << pruv.output;
    EXPECT_NE(pruv.output.find("pruv_slice\n  slice "), std::string::npos) << pruv.output;

    const Ran toskel = run(state("toskel --list"));
    EXPECT_EQ(toskel.status, 0);
    for (const char* line : {"toskel_load\n  file ", "\n  rig ", "toskel_set\n  gain ", "\n  reset ", "toskel_ab\n  target ",
                             "toskel_rigs\n  instrument ", "toskel_save\n  name "}) {
        EXPECT_NE(toskel.output.find(line), std::string::npos) << line << "\n" << toskel.output;
    }
    const Ran gravlok = run(state("gravlok --list"));
    EXPECT_EQ(gravlok.status, 0);
    EXPECT_NE(gravlok.output.find("gravlok_kits\n  online "), std::string::npos) << gravlok.output;
}

TEST_F(ToolMessages, StateToolStillRunsACommandWithItsOwnKeys) {
    const fs::path out = folder / "rig.json";
    const Ran r = run(state("toskel toskel_load '{\"rig\": \"High gain guitar\"}' " + out.string()));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\"rig\":\"High gain guitar\""), std::string::npos) << r.output;
    EXPECT_TRUE(fs::exists(out));
}

TEST_F(ToolMessages, HostNamesTheOptionOrCommandItDoesNotKnow) {
    const fs::path in = folder / "in.wav";
    std::string error;
    ASSERT_TRUE(host::write_wav(in.string(), host::Audio{std::vector<float>(480), std::vector<float>(480), 48000.0}, error))
        << error;
    const std::string process = std::string(" process ") + build_paths::bundle_unpinned + " toskel " + in.string() +
                                " " + (folder / "out.wav").string();
    const std::string gui = std::string(" gui ") + build_paths::bundle_unpinned + " toskel";
    const struct Case {
        std::string args;
        std::string says;
    } cases[] = {
        {process + " --bogus 1", "korvane-host: process has no option '--bogus'"},
        {process + " --tail-max 5 --rat 48000", "korvane-host: process has no option '--rat'"},
        {process + " --rate", "korvane-host: --rate needs a value"},
        // A value an option refuses is a mistake in the command line too, in every command.
        {process + " --block 0", "korvane-host: --block: give a block size"},
        {process + " --render later", "korvane-host: --render: give offline or realtime"},
        // Empty, these would be the option not given: the note effect's own output, no state, no sidechain.
        {process + " --into ''", "korvane-host: --into: '' is not a value it takes: an instrument's id"},
        {process + " --load-state ''", "korvane-host: --load-state: '' is not a value it takes: a file"},
        {process + " --save-state ''", "korvane-host: --save-state: '' is not a value it takes: a file"},
        {process + " --sidechain ''", "korvane-host: --sidechain: '' is not a value it takes: a file"},
        {gui + " --seconds 1 --shot ''", "korvane-host: --shot: '' is not a value it takes: a file"},
        {gui + " --seconds 1 --shoot x.png", "korvane-host: gui has no option '--shoot'"},
        {gui + " --play maybe", "korvane-host: --play: 'maybe' is not a value it takes"},
        // An empty file name names no file, the bundle, the input, the output or a state alike.
        {std::string(" process ") + build_paths::bundle_unpinned + " toskel '' " + (folder / "out.wav").string(),
         "korvane-host: IN.wav: '' is not a value it takes: a file"},
        {std::string(" process ") + build_paths::bundle_unpinned + " toskel " + in.string() + " ''",
         "korvane-host: OUT.wav: '' is not a value it takes: a file"},
        {" process '' toskel " + in.string() + " " + (folder / "out.wav").string(),
         "korvane-host: FILE.clap: '' is not a value it takes: a file"},
        {process + " --load-state-at @0", "korvane-host: --load-state-at: '' is not a value it takes: a file"},
        {" list ''", "korvane-host: FILE.clap: '' is not a value it takes: a file"},
        {" gui '' toskel --seconds 1", "korvane-host: FILE.clap: '' is not a value it takes: a file"},
        {" proces a b c d", "korvane-host: there is no command 'proces': list, process or gui"},
        {" list", "korvane-host: list takes one argument: FILE.clap"},
        {" process a.clap toskel in.wav", "korvane-host: process needs FILE.clap PLUGIN IN.wav OUT.wav"},
    };
    for (const Case& c : cases) {
        const Ran r = run(build_paths::host_exe + c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_TRUE(r.output.starts_with(c.says)) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find("korvane-host --help prints the usage"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("usage:"), std::string::npos) << "the whole usage for " << c.args;
        EXPECT_FALSE(fs::exists(folder / "out.wav")) << c.args;
    }
}

// A rate the plug-ins do not serve is refused before anything is read or activated, and the message names the
// rate as it was asked, never a number it became on the way ("inf" is not -9223372036854775808, 1e-300 not 0).
// --tail-max without --tail would be ignored, and gui's --play on without --rate would play nothing (the plug-in
// is active only with a rate): both are refused with the option they need.
TEST_F(ToolMessages, HostNamesTheRateAskedAndRefusesOptionsWithoutTheOptionTheyNeed) {
    const fs::path in = folder / "in.wav";
    std::string error;
    ASSERT_TRUE(host::write_wav(in.string(), host::Audio{std::vector<float>(480), std::vector<float>(480), 48000.0}, error))
        << error;
    const std::string process = std::string(" process ") + build_paths::bundle_unpinned + " reverb " + in.string() +
                                " " + (folder / "out.wav").string();
    const std::string gui = std::string(" gui ") + build_paths::bundle_unpinned + " reverb --seconds 0";
    // The gui command reads its --rate through the same check: two of the texts are enough there.
    for (const char* rate : {"inf", "nan", "1e-300", "0", "-48000", "768001", "2000000000", "1e400"}) {
        const bool both = rate == std::string("inf") || rate == std::string("1e-300");
        for (const auto& [command, status] : {std::pair{process, 2}, std::pair{gui, 2}}) {
            if (!both && command == gui) continue;
            const Ran r = run(build_paths::host_exe + command + " --rate " + rate);
            EXPECT_EQ(r.status, status) << rate;
            EXPECT_TRUE(r.output.starts_with(std::string("korvane-host: --rate: '") + rate +
                                             "' is not a rate from 1000 Hz to 768000 Hz"))
                << rate << "\n" << r.output;
            EXPECT_EQ(r.output.find("-9223372036854775808"), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find(" 0 Hz"), std::string::npos) << r.output;
        }
    }
    const Ran r = run(build_paths::host_exe + process + " --tail-max 5");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.output.starts_with("korvane-host: --tail-max is the longest tail --tail renders: give --tail too"))
        << r.output;
    EXPECT_FALSE(fs::exists(folder / "out.wav"));
    const Ran play = run(build_paths::host_exe + gui + " --play on");
    EXPECT_EQ(play.status, 2);
    EXPECT_TRUE(play.output.starts_with("korvane-host: --play on plays the plug-in at --rate, which activates it: give "
                                        "--rate too"))
        << play.output;
}

TEST_F(ToolMessages, HostHelpPrintsTheUsageAndSucceeds) {
    for (const char* args : {" --help", " -h", " process --help", " gui x.clap toskel --help"}) {
        // Standard output alone: the group's own standard error goes nowhere.
        const Ran r = host_tests::run_line(std::string("{ ") + build_paths::host_env() + build_paths::host_exe + args +
                                           " 2>/dev/null; }");
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_TRUE(r.output.starts_with("usage:\n")) << args << "\n" << r.output;  // on standard output
        for (const char* option : {"--render MODE", "--tail ", "--tail-max S", "--rate HZ", "--shot FILE.png"}) {
            EXPECT_NE(r.output.find(option), std::string::npos) << option;
        }
    }
    // Without arguments it is still a mistake: the usage on standard error, exit 2.
    const Ran bare = run(build_paths::host_exe);
    EXPECT_EQ(bare.status, 2);
    EXPECT_TRUE(bare.output.starts_with("usage:\n")) << bare.output;
}

TEST_F(ToolMessages, HostSaysWhyTheBundleCannotCreateThePlugin) {
    const fs::path in = folder / "in.wav";
    std::string error;
    ASSERT_TRUE(host::write_wav(in.string(), host::Audio{std::vector<float>(480), std::vector<float>(480), 48000.0}, error))
        << error;
    const std::string pinned = build_paths::pinned_id;
    // A plug-in of this project that the pinned bundle does not list: how to get the bundle that lists it.
    if (!pinned.empty()) {
        const std::string other = pinned == "gravlok" ? "reverb" : "gravlok";
        for (const std::string& command : {std::string(" process ") + build_paths::bundle + " " + other + " " +
                                              in.string() + " " + (folder / "out.wav").string(),
                                          std::string(" gui ") + build_paths::bundle + " " + other}) {
            const Ran r = run(build_paths::host_exe + command);
            EXPECT_EQ(r.status, 1) << command;
            for (const std::string& part :
                 {"does not list com.korvane." + other + ": it was built pinned to com.korvane." + pinned + ".",
                  std::string("Build the bundle that lists all "), std::string("./scripts/run.sh --all"),
                  std::string("bundle-unpinned/Korvane.clap")}) {
                EXPECT_NE(r.output.find(part), std::string::npos) << command << "\n" << r.output;
            }
        }
    }
    // An id no plug-in has: the ids the bundle lists, and no advice to build another bundle.
    const Ran r = run(std::string(build_paths::host_exe) + " process " + build_paths::bundle_unpinned + " nosuch " +
                      in.string() + " " + (folder / "out.wav").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("has no plug-in com.korvane.nosuch. It lists: com.korvane.nimb, com.korvane.sorva, "),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("--all"), std::string::npos) << r.output;
}

}  // namespace
