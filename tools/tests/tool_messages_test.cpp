// What the command-line tools answer a mistake with: korvane-host names the plug-in's parameters when a script
// names one it does not have, and korvane-state names the plug-in's commands, or the command's keys, when it is
// given one that is not there; `korvane-state PLUGIN --list` prints every command with its keys.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "build_paths.h"
#include "dsp/registry.h"
#include "host/wav.h"

namespace {

namespace fs = std::filesystem;

struct Ran {
    int status = -1;
    std::string output;  // standard output and standard error
};

Ran run(const std::string& command) {
    Ran r;
    FILE* pipe = popen((build_paths::host_env() + command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.output.append(buffer, n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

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
    std::string state(const std::string& args) const {
        return "KORVANE_SETTINGS_DIR=" + (folder / "settings").string() + " " + build_paths::state_exe + " " + args;
    }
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
        EXPECT_EQ(r.status, 1) << c.plugin;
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
        {"bogus --list", "korvane-state: no plug-in 'bogus' in this bundle\n"},
        // The manual's example: from the defaults, the kind of an argument is checked before the kit is looked for.
        {"gravlok gravlok_mic_set '{\"mic\": \"main\", \"mute\": \"yes\"}' " + out,
         "korvane-state: mute: true or false\n"},
    };
    for (const Case& c : cases) {
        const Ran r = run(state(c.args));
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
        EXPECT_FALSE(fs::exists(out)) << c.args;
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

}  // namespace
