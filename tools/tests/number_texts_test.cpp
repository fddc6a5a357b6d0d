// Number texts from outside, through the tools as a user or a script gives them: korvane-state refuses a
// command argument that is no plain number ("nan()", "inf", a hex float, "1e400"), naming the key, exits
// non-zero and writes no state; korvane-host refuses such an option value, naming the option, and writes no
// output. A plain number, with its unit where the key has one, still works.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "build_paths.h"
#include "host/wav.h"
#include "run_command.h"

namespace {

namespace fs = std::filesystem;

using host_tests::Ran;
using host_tests::run;

struct NumberTexts : testing::Test {
    fs::path folder = fs::temp_directory_path() / ("korvane-number-texts-" + std::to_string(getpid()));
    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::string state(const std::string& args) const {
        return "KORVANE_SETTINGS_DIR=" + (folder / "settings").string() + " KORVANE_KITS_DIR=" +
               (folder / "kits").string() + " " + build_paths::state_exe + " " + args;
    }
};

TEST_F(NumberTexts, StateToolRefusesATextThatIsNoNumberAndWritesNothing) {
    const std::string out = (folder / "out.json").string();
    const struct Case {
        std::string plugin, command, args, says;
    } cases[] = {
        {"toskel", "toskel_set", R"j({"bass": "+1", "gain": "nan()"})j", "gain: 'nan()' is not a number"},
        {"pruv", "pruv_slice", R"j({"slice": "all", "end_ms": "nan()"})j", "end_ms: 'nan()' is not a number"},
        {"gravlok", "gravlok_mic_set", R"j({"mic": "main", "level_db": "nan()"})j", "level_db: 'nan()' is not a number"},
        {"gravlok", "gravlok_pad_set", R"j({"pad": "kick", "set": {"tune_st": "nan()"}})j",
         "tune_st: 'nan()' is not a number"},
        {"gravlok", "gravlok_mix", R"j({"bus": {"level_db": "nan()"}})j", "level_db: 'nan()' is not a number"},
    };
    for (const Case& c : cases) {
        const Ran r = run(state(c.plugin + " " + c.command + " '" + c.args + "' " + out));
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find("korvane-state: " + c.says), std::string::npos) << c.args << "\n" << r.output;
        EXPECT_FALSE(fs::exists(out)) << c.args;
    }
    // Numbers as a user types them.
    const Ran typed = run(state(R"j(toskel toskel_set '{"gain": "+1.5", "level_db": "-3 dB", "mid": "1e0"}' )j" + out));
    EXPECT_EQ(typed.status, 0) << typed.output;
    EXPECT_NE(typed.output.find(R"j("gain":1.5,"input_db":0.0,"level_db":-3.0,"mid":1.0)j"), std::string::npos)
        << typed.output;
    EXPECT_TRUE(fs::exists(out));
}

TEST_F(NumberTexts, HostRefusesAnOptionValueThatIsNoNumber) {
    const fs::path in = folder / "in.wav", out = folder / "out.wav";
    std::string error;
    ASSERT_TRUE(host::write_wav(in.string(), host::Audio{std::vector<float>(480), std::vector<float>(480), 48000.0}, error))
        << error;
    const std::string process = std::string(" process ") + build_paths::bundle_unpinned + " eq " + in.string() + " " +
                                out.string();
    const struct Case {
        std::string options, names;
    } cases[] = {
        {"--rate 'nan()'", "--rate"},
        {"--param output_db=-inf@0", "--param"},
        {"--random-blocks 1e9", "--random-blocks"},
        {"--tail-max 0x1p2", "--tail-max"},
        {"--note-on 1e3:1@0", "--note-on"},
    };
    for (const Case& c : cases) {
        const Ran r = run(std::string(build_paths::host_exe) + process + " " + c.options);
        EXPECT_NE(r.status, 0) << c.options << "\n" << r.output;
        EXPECT_NE(r.output.find("korvane-host: " + c.names), std::string::npos) << c.options << "\n" << r.output;
        EXPECT_FALSE(fs::exists(out)) << c.options;
    }
    const Ran plain = run(std::string(build_paths::host_exe) + process + " --rate 4.8e4 --param output_db=-1.5@0");
    EXPECT_EQ(plain.status, 0) << plain.output;
    EXPECT_TRUE(fs::exists(out));
}

}  // namespace
