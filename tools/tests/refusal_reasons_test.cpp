// Every refusal says why: a file the tools cannot read is named with the system's reason ("No such file or
// directory"), never the audio library's raw text; a state the plug-in refuses comes with the plug-in's log line
// that gives its reason (too big, another plug-in's, damaged); a parameter text the plug-in's box refuses is
// answered with what the box takes (its value names, its range, or the row's help where it names no values).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "host/wav.h"
#include "run_command.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;

using host_tests::Ran;
using host_tests::run;

struct RefusalReasons : testing::Test {
    fs::path folder = fs::temp_directory_path() / ("korvane-refusal-reasons-" + std::to_string(getpid()));
    std::string in, out;
    void SetUp() override {
        fs::create_directories(folder);
        in = (folder / "in.wav").string();
        out = (folder / "out.wav").string();
        std::string error;
        ASSERT_TRUE(host::write_wav(in, host::Audio{std::vector<float>(4800), std::vector<float>(4800), 48000.0}, error))
            << error;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::string file(const std::string& name, const std::string& text) const {
        const fs::path p = folder / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    std::string process(const std::string& plugin, const std::string& rest) const {
        return std::string(build_paths::host_exe) + " process " + build_paths::bundle_unpinned + " " + plugin + " " +
               rest;
    }
};

TEST_F(RefusalReasons, AFileThatCannotBeReadIsNamedWithTheSystemsReason) {
    const std::string missing = (folder / "missing.json").string(), missing_wav = (folder / "missing.wav").string();
    const std::string dir = (folder / "sub").string();
    fs::create_directories(dir);
    const std::string state = std::string(build_paths::state_exe) + " gravlok gravlok_kits '{}' " +
                              (folder / "x.json").string() + " --state ";
    const struct Case {
        std::string line, says;
    } cases[] = {
        {process("eq", missing_wav + " " + out), "korvane-host: cannot read " + missing_wav + ": No such file or directory\n"},
        {process("eq", dir + " " + out), "korvane-host: cannot read " + dir + ": Is a directory\n"},
        {process("compressor", in + " " + out + " --sidechain " + missing_wav),
         "korvane-host: cannot read " + missing_wav + ": No such file or directory\n"},
        {process("eq", in + " " + out + " --load-state " + missing),
         "korvane-host: cannot read " + missing + ": No such file or directory\n"},
        {process("eq", in + " " + out + " --load-state " + dir), "korvane-host: cannot read " + dir + ": Is a directory\n"},
        {process("eq", in + " " + out + " --load-state-at " + missing + "@0"),
         "korvane-host: cannot read " + missing + ": No such file or directory\n"},
        // The editor's state file is read before a display is needed.
        {std::string(build_paths::host_exe) + " gui " + build_paths::bundle_unpinned + " eq --load-state " + missing,
         "korvane-host: cannot read " + missing + ": No such file or directory\n"},
        // A stream without end is not read until memory runs out.
        {process("eq", in + " " + out + " --load-state /dev/zero"),
         "korvane-host: cannot read /dev/zero: it holds more than 128 MiB, more than a saved state does\n"},
        {state + missing, "korvane-state: cannot read " + missing + ": No such file or directory\n"},
        {state + dir, "korvane-state: cannot read " + dir + ": Is a directory\n"},
        {std::string(build_paths::riff_exe) + " guitar 48000 " + dir + "/", "korvane-riff: cannot write " + dir +
                                                                                "/: Is a directory"},
    };
    for (const Case& c : cases) {
        const Ran r = run(c.line);
        EXPECT_EQ(r.status, 1) << c.line << "\n" << r.output;
        EXPECT_TRUE(r.output.starts_with(c.says)) << c.line << "\n" << r.output;
        EXPECT_EQ(r.output.find("System error"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(out)) << c.line;
    }
}

// The host only learns that a state was refused; the plug-in's log line says why, and the tool shows it with the
// refusal (before activation: the run fails; while playing: a warning in the report, and the run goes on).
TEST_F(RefusalReasons, ARefusedStateComesWithThePluginsReason) {
    const std::string reverb =
        file("reverb.json", R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.reverb","params":{}})");
    const std::string damaged = file("damaged.json", R"({"format":"korvane-plugin",)");
    // Past the plug-in's 64 MiB: refused before it is read as JSON.
    const std::string big = (folder / "big.json").string();
    fs::resize_file(file("big.json", "{"), (std::uintmax_t(65) << 20));
    const std::string refused = "korvane-host: the plug-in refused the state in ";
    const struct Case {
        std::string options, says, why;
    } cases[] = {
        {"--load-state " + big, refused + big + "\n", "larger than 64 MiB and was not loaded"},
        {"--load-state " + reverb, refused + reverb + "\n", "state is for com.korvane.reverb, not com.korvane.eq"},
        {"--load-state " + damaged, refused + damaged + "\n", "not a Korvane plugin state: "},
        {"--load-state-at " + reverb + "@0", refused + reverb + "\n",
         "state is for com.korvane.reverb, not com.korvane.eq"},
    };
    for (const Case& c : cases) {
        const Ran r = run(process("eq", in + " " + out + " " + c.options));
        EXPECT_EQ(r.status, 1) << c.options << "\n" << r.output;
        EXPECT_TRUE(r.output.starts_with(c.says)) << c.options << "\n" << r.output;
        EXPECT_NE(r.output.find("\n  error: korvane: eq: "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.why), std::string::npos) << c.options << "\n" << r.output;
        EXPECT_FALSE(fs::exists(out)) << c.options;
    }
    const Ran playing = run(process("eq", in + " " + out + " --load-state-at " + reverb + "@2400"));
    EXPECT_EQ(playing.status, 0) << playing.output;
    EXPECT_NE(playing.output.find("plugin log: error: korvane: eq: the saved state was not loaded: state is for "
                                  "com.korvane.reverb, not com.korvane.eq"),
              std::string::npos)
        << playing.output;
    EXPECT_NE(playing.output.find("warning: the plug-in refused the state in " + reverb + " at frame 2400"),
              std::string::npos)
        << playing.output;
}

// The editor's host shows the plug-in's reason too: the state is loaded before the editor opens.
TEST_F(RefusalReasons, TheEditorsHostShowsWhyAStateWasRefused) {
    korvane_test::Xvfb server;
    ASSERT_TRUE(server.ok()) << "Xvfb did not start";
    const std::string reverb =
        file("reverb.json", R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.reverb","params":{}})");
    // Without the leak check at exit, as the other editor runs (the GL driver's threads may still wind down).
    const Ran r = host_tests::run_line("ASAN_OPTIONS=detect_leaks=0 " + std::string(build_paths::host_exe) + " gui " +
                                       build_paths::bundle_unpinned + " vocoder --seconds 0 --load-state " + reverb);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(r.output.starts_with("korvane-host: the plug-in refused the state in " + reverb + "\n  error: korvane: "
                                     "vocoder: the saved state was not loaded: state is for com.korvane.reverb, not "
                                     "com.korvane.vocoder"))
        << r.output;
}

// A text the parameter's box refuses is answered with what it takes; the numbers a choice without value names
// takes come with the row's help, which says what each stands for (tune's and voice's mode: 0 live, 1 mix).
TEST_F(RefusalReasons, ARefusedParameterTextIsAnsweredWithWhatItTakes) {
    const struct Case {
        std::string plugin, param, says;
    } cases[] = {
        {"tune", "mode=mix@0",
         "'mix' is not a value mode takes; it takes a whole number from 0 to 1 (mode: 0 live: no added latency"},
        {"voice", "mode=live@0", "'live' is not a value mode takes; it takes a whole number from 0 to 1 (mode: 0 live: "},
        {"saturator", "oversample=8x@0", "'8x' is not a value oversample takes; it takes one of its value names: 2x or 4x\n"},
        {"eq", "b1_type=peak@0", "it takes one of its value names: bell, low shelf, high shelf, low cut, high cut, "},
        {"eq", "'output_db=6 Hz@0'", "'6 Hz' is not a value output_db takes; it takes a number from -24.0 dB to 24.0 dB\n"},
        {"compressor", "sc_external=maybe@0", "'maybe' is not a value sc_external takes; it takes on or off (1 or 0)\n"},
    };
    for (const Case& c : cases) {
        const Ran r = run(process(c.plugin, in + " " + out + " --param " + c.param));
        EXPECT_EQ(r.status, 2) << c.param << "\n" << r.output;
        EXPECT_TRUE(r.output.starts_with("korvane-host: --param: ")) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.plugin << " " << c.param << "\n" << r.output;
        EXPECT_FALSE(fs::exists(out)) << c.param;
    }
    // What the messages and the manual point to is taken.
    for (const auto& [plugin, param] : {std::pair{"tune", "mode=1@0"}, std::pair{"saturator", "oversample=2x@0"},
                                        std::pair{"compressor", "sc_external=on@0"}}) {
        const Ran r = run(process(plugin, in + " " + out + " --param " + param));
        EXPECT_EQ(r.status, 0) << plugin << " " << param << "\n" << r.output;
    }
}

// The editor's options are read before a display is needed: a value one refuses is answered with what it takes.
TEST_F(RefusalReasons, ARefusedEditorOptionValueIsAnsweredWithWhatItTakes) {
    const std::string gui = std::string(build_paths::host_exe) + " gui " + build_paths::bundle_unpinned + " eq ";
    const struct Case {
        std::string options, says;
    } cases[] = {
        {"--play maybe", "korvane-host: --play: 'maybe' is not a value it takes: on or off"},
        {"--size big", "korvane-host: --size: 'big' is not a value it takes: WxH in whole pixels, e.g. 1280x800"},
        {"--scale 0", "korvane-host: --scale: '0' is not a value it takes: a number from 0.25 to 4"},
        // 128000 x 80000 pixels: no X server or GL framebuffer takes such a window.
        {"--scale 100", "korvane-host: --scale: '100' is not a value it takes: a number from 0.25 to 4"},
        {"--key Bogus@0.5", "korvane-host: --key: 'Bogus@0.5' is not a value it takes: NAME@T, NAME being an X keysym "
                            "name: a letter or digit (a, Z, 5), space, Return, Escape, "},
        {"--wait-state x --wait-max 3601", "korvane-host: --wait-max: '3601' is not a value it takes: seconds from 0 "
                                           "to 3600"},
        {"--wait-max 5", "korvane-host: --wait-max is the longest --wait-state waits: give --wait-state too"},
        {"--min-ticks 1000001", "korvane-host: --min-ticks: '1000001' is not a value it takes: a whole number from 0 to "
                                "1000000"},
        {"--click 1,2", "korvane-host: --click: '1,2' is not a value it takes: X,Y@T"},
        // Input timed after the editor closes at the latest would never be sent.
        {"--seconds 1 --click 10,10@500", "korvane-host: --click 10,10@500: 500 s is past the run's end: --seconds 1 "
                                          "closes the editor, after waiting 120 s at most for scripted input"},
        {"--wait-state x --key Return@120.5", "korvane-host: --key Return@120.5: 120.5 s is past the run's end: the "
                                              "editor waits 120 s at most for scripted input"},
        {"--load-state ''", "korvane-host: --load-state: '' is not a value it takes: a file"},
    };
    for (const Case& c : cases) {
        const Ran r = run(gui + c.options);
        EXPECT_EQ(r.status, 2) << c.options << "\n" << r.output;
        EXPECT_TRUE(r.output.starts_with(c.says)) << c.options << "\n" << r.output;
    }
}

// --into plays a note effect's notes into an instrument: any other pair is refused before anything plays, naming
// what each plug-in is and the plug-ins of the kind it needs; nothing is written.
TEST_F(RefusalReasons, IntoTakesAnInstrumentAfterANoteEffectOnly) {
    const struct Case {
        const char *plugin, *into, *says;
    } cases[] = {
        {"reverb", "synth", "korvane-host: --into plays a note effect's notes into an instrument: reverb is an audio "
                            "effect, not a note effect (this bundle's note effects: marlune)\n"},
        {"synth", "nimb", "korvane-host: --into plays a note effect's notes into an instrument: synth is an "
                          "instrument, not a note effect (this bundle's note effects: marlune)\n"},
        {"marlune", "eq", "korvane-host: --into eq: eq is an audio effect, not an instrument; marlune's notes play into "
                          "one (this bundle's instruments: "},
        {"marlune", "marlune", "korvane-host: --into marlune: marlune is a note effect, not an instrument; "},
        // An id the bundle does not list is the option's value refused as well, named with the ids it does list.
        {"marlune", "bogus", "korvane-host: --into bogus: the bundle "},
        {"reverb", "bogus", "korvane-host: --into bogus: the bundle "},
    };
    for (const Case& c : cases) {
        const Ran r = run(process(c.plugin, in + " " + out + " --note-on 60:1@0 --into " + c.into));
        EXPECT_EQ(r.status, 2) << c.plugin << " into " << c.into << "\n" << r.output;
        EXPECT_TRUE(r.output.starts_with(c.says)) << r.output;
        if (c.into == std::string("bogus")) {
            EXPECT_NE(r.output.find(" has no plug-in com.korvane.bogus. It lists: com.korvane.nimb, "), std::string::npos)
                << r.output;
        }
        EXPECT_FALSE(fs::exists(out));
    }
    const Ran played = run(process("marlune", in + " " + out + " --note-on 48:1@0 --into synth"));
    EXPECT_EQ(played.status, 0) << played.output;
    EXPECT_NE(played.output.find("into: com.korvane.synth"), std::string::npos) << played.output;
}

}  // namespace
