// Number texts from outside, through the tools as a user or a script gives them: korvane-state refuses a
// command argument that is no plain number ("nan()", "inf", a hex float, "1e400"), naming the key, exits
// non-zero and writes no state; korvane-host refuses such an option value, naming the option, and writes no
// output, and korvane-riff its rate. A plain number, with its unit where the key has one, still works.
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

// Drives the built command-line tools through shell command lines and judges each run by its exit
// status, its output text and whether the output file exists. Every test works in one folder that
// the fixture makes before it and removes after it. A refusal is checked in three ways: the status
// (1 from korvane-state, 2 from korvane-host and korvane-riff), a message that begins with the
// tool's name, and no file at the output path. Rows of a table share that path, so an accepted run
// either comes after the refusals or has its file removed before the next check.
struct NumberTexts : testing::Test {
    // The process id keeps test processes that run at the same time apart. Tests within one
    // process get the same path, so each relies on the TearDown before it to start with an empty
    // folder.
    fs::path folder = fs::temp_directory_path() / ("korvane-number-texts-" + std::to_string(getpid()));
    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override {
        // With an error code, remove_all reports a failure here instead of throwing out of
        // TearDown; the code is not looked at, so a failed cleanup does not fail the test.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    // The two assignments stand before the executable, so they hold for that one command and point
    // its settings and kits into the test's folder. `args` reaches the shell as it is: a caller
    // puts JSON in single quotes itself.
    std::string state(const std::string& args) const {
        return "KORVANE_SETTINGS_DIR=" + (folder / "settings").string() + " KORVANE_KITS_DIR=" +
               (folder / "kits").string() + " " + build_paths::state_exe + " " + args;
    }
};

TEST_F(NumberTexts, StateToolRefusesATextThatIsNoNumberAndWritesNothing) {
    const std::string out = (folder / "out.json").string();
    // The raw strings need the delimiter j: the text nan()" holds a parenthesis followed by a
    // quote, which would end a plain R"( literal in the middle of the JSON. The JSON goes between
    // single quotes on the command line, so a row's `args` must hold no single quote.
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
        // All rows write to the same path, so one that wrongly wrote a file would make the rows
        // after it fail here too; the first failure is the one to read.
        EXPECT_FALSE(fs::exists(out)) << c.args;
    }
    // Numbers as a user types them.
    const Ran typed = run(state(R"j(toskel toskel_set '{"gain": "+1.5", "level_db": "-3 dB", "mid": "1e0"}' )j" + out));
    EXPECT_EQ(typed.status, 0) << typed.output;
    // The text searched for spans four neighbouring keys, so it pins their order too, and
    // `input_db`, which the command does not give, must come out as 0.0. "+1.5" becomes 1.5, "-3
    // dB" becomes -3.0 and "1e0" becomes 1.0.
    EXPECT_NE(typed.output.find(R"j("gain":1.5,"input_db":0.0,"level_db":-3.0,"mid":1.0)j"), std::string::npos)
        << typed.output;
    // The same path can be written, so its absence after the refusals was not caused by the
    // folder.
    EXPECT_TRUE(fs::exists(out));
}

TEST_F(NumberTexts, HostRefusesAnOptionValueThatIsNoNumber) {
    const fs::path in = folder / "in.wav", out = folder / "out.wav";
    std::string error;
    // 480 frames of silence at 48000 Hz, 10 ms, keep each render short. It is an ASSERT because
    // every run below reads this file, and without it a refusal could come from the missing input.
    ASSERT_TRUE(host::write_wav(in.string(), host::Audio{std::vector<float>(480), std::vector<float>(480), 48000.0}, error))
        << error;
    // Ends with the output path, so the refused runs and the accepted one differ only in the
    // options put after it.
    const std::string process = std::string(" process ") + build_paths::bundle_unpinned + " eq " + in.string() + " " +
                                out.string();
    // Some rows would be in range if their form were taken: 1e9 is below the 4294967295 that
    // --random-blocks accepts, and 0x1p2 is 4, within the 0 to 600 of --tail-max. They must be
    // refused for how they are written. nan() has quotes because parentheses mean something to the
    // shell.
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
        EXPECT_EQ(r.status, 2) << c.options << "\n" << r.output;
        EXPECT_NE(r.output.find("korvane-host: " + c.names), std::string::npos) << c.options << "\n" << r.output;
        EXPECT_FALSE(fs::exists(out)) << c.options;
    }
    // An exponent is fine where the option reads a plain number: 4.8e4 is 48000, the input's own
    // rate.
    const Ran plain = run(std::string(build_paths::host_exe) + process + " --rate 4.8e4 --param output_db=-1.5@0");
    EXPECT_EQ(plain.status, 0) << plain.output;
    EXPECT_TRUE(fs::exists(out));
}

// A typed number means what its unit says, through the command tables: a unit of another kind, a second sign and
// letters after a number are refused naming the key; any Unicode space may stand before the unit.
TEST_F(NumberTexts, StateToolReadsAUnitAsItsKindSaysOrRefusesIt) {
    const std::string out = (folder / "out.json").string();
    // The number is read as far as it goes and the rest is taken as the unit: in "6ee" no digits
    // follow the e, so 6 is the number and "ee" the unit named. "+-6" begins with no number, so
    // the whole text is quoted instead.
    const struct Case {
        std::string args, says;
    } refused[] = {
        {R"j({"level_db": "6 kHz"})j", "level_db: 'kHz' is not a unit it takes (dB)"},
        {R"j({"level_db": "6ee"})j", "level_db: 'ee' is not a unit it takes (dB)"},
        {R"j({"level_db": "+-6"})j", "level_db: '+-6' is not a number"},
        {R"j({"tight": "0.5 dB"})j", "tight: 'dB' is not a unit it takes (a plain number)"},
    };
    for (const Case& c : refused) {
        const Ran r = run(state("toskel toskel_set '" + c.args + "' " + out));
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find("korvane-state: " + c.says), std::string::npos) << c.args << "\n" << r.output;
        EXPECT_FALSE(fs::exists(out)) << c.args;
    }
    const Ran spaced = run(state("toskel toskel_set '{\"level_db\": \"6\u00a0dB\"}' " + out));
    EXPECT_EQ(spaced.status, 0) << spaced.output;
    EXPECT_NE(spaced.output.find(R"j("level_db":6.0)j"), std::string::npos) << spaced.output;
}

// korvane-host's options: each number read in its unit, each option at both ends of its range (the value just
// inside taken, just outside refused, naming the option), whole-number options refusing fractions.
TEST_F(NumberTexts, HostOptionsTakeTheirUnitsAndTheirRangesBothEnds) {
    const fs::path in = folder / "in.wav", out = folder / "out.wav";
    std::string error;
    ASSERT_TRUE(host::write_wav(in.string(), host::Audio{std::vector<float>(480), std::vector<float>(480), 48000.0}, error))
        << error;
    // Removes the last run's output first, so that a file found afterwards was written by this
    // run. The refusals below depend on it, since the accepted options before them leave a file at
    // the same path. An output that is not there is no error.
    const auto process = [&](const std::string& plugin, const std::string& options) {
        std::error_code ec;
        fs::remove(out, ec);
        return run(std::string(build_paths::host_exe) + " process " + build_paths::bundle_unpinned + " " + plugin +
                   " " + in.string() + " " + out.string() + " " + options);
    };
    // Units are applied before the range and whole-number checks: 44.1k is 44100 Hz, and 500 ms is
    // half a second. Key -1 is accepted as well as 0 to 127, and --note-off may leave out its
    // velocity.
    const char* const taken[] = {
        "--rate '44100 Hz'", "--rate 44.1k", "--rate '48 kHz'", "--rate 1000", "--rate 768000",
        "--block 1", "--block 1048576", "--random-blocks 0", "--random-blocks 4294967295",
        "--param 'output_db=-6 dB@0'", "--param 'output_db=-6\u00a0dB@0'", "--param b1_freq=2k@0",
        "--param output_db=-24@0", "--param output_db=24@0",
        "--tail --tail-max '5 s'", "--tail --tail-max '500 ms'", "--tail --tail-max 0", "--tail --tail-max 600",
        "--note-on 0:1@0", "--note-on 127:0@0", "--note-on -1:0.5@0", "--note-off -1@0", "--note-off 127:1@0",
        "--note-off 0:0@0",
    };
    for (const char* options : taken) {
        const Ran r = process("eq", options);
        EXPECT_EQ(r.status, 0) << options << "\n" << r.output;
        EXPECT_TRUE(fs::exists(out)) << options;
    }
    // The unit is applied first here too: 44.1005k is 44100.5 Hz, so it is not whole though 44.1k
    // is, and 600001 ms is 600.001 s, just over the limit. A refused --param value is quoted
    // without its @FRAME, while a bad frame is answered with the form to write.
    const struct Refused {
        const char* options;
        // What must follow "korvane-host: " in the output. It may be only the start of the
        // message, so a row pins as much wording as it gives.
        const char* names;
    } refused[] = {
        {"--rate 999", "--rate: '999' is not a rate"},
        {"--rate 768001", "--rate: '768001' is not a rate"},
        {"--rate '44100 dB'", "--rate: 'dB' is not a unit it takes (Hz, kHz or k)"},
        {"--rate '2 MHz'", "--rate: 'MHz' is not a unit it takes"},
        {"--rate 44100.5", "--rate: '44100.5' is not a whole number of hertz"},
        {"--rate 44.1005k", "--rate: '44.1005k' is not a whole number of hertz"},
        {"--block 0", "--block: give a block size"},
        {"--block 1048577", "--block: give a block size"},
        {"--block 2.9", "--block: give a block size"},
        {"--block '512 frames'", "--block: give a block size"},
        {"--random-blocks 4294967296", "--random-blocks"},
        {"--random-blocks -1", "--random-blocks"},
        {"--random-blocks 1.5", "--random-blocks"},
        {"--param 'output_db=-6 kHz@0'", "--param: '-6 kHz' is not a value output_db takes"},
        {"--param 'output_db=6ee@0'", "--param: '6ee' is not a value output_db takes"},
        {"--param 'output_db=+-6@0'", "--param: '+-6' is not a value output_db takes"},
        {"--param 'b1_freq=200 ms@0'", "--param: '200 ms' is not a value b1_freq takes"},
        {"--param output_db=1@-1", "--param: write KEY=VALUE@FRAME"},
        {"--param output_db=1@0.5", "--param: write KEY=VALUE@FRAME"},
        {"--tail --tail-max 600.001", "--tail-max: give seconds from 0 to 600"},
        {"--tail --tail-max '600001 ms'", "--tail-max: give seconds from 0 to 600"},
        {"--tail --tail-max -0.001", "--tail-max: give seconds from 0 to 600"},
        {"--tail --tail-max '5 Hz'", "--tail-max: 'Hz' is not a unit it takes (s, sec or ms)"},
        {"--note-on -2:1@0", "--note-on: '-2' is not a key"},
        {"--note-on 128:1@0", "--note-on: '128' is not a key"},
        {"--note-on 60.5:1@0", "--note-on: '60.5' is not a key"},
        {"--note-off -2@0", "--note-off: '-2' is not a key"},
        {"--note-off 128@0", "--note-off: '128' is not a key"},
        {"--note-on 60:-5@0", "--note-on: velocity '-5' is not a number from 0 to 1"},
        {"--note-on 60:127@0", "--note-on: velocity '127' is not a number from 0 to 1"},
        {"--note-on 60:1.0001@0", "--note-on: velocity '1.0001' is not a number from 0 to 1"},
        {"--note-on 60:-0.0001@0", "--note-on: velocity '-0.0001' is not a number from 0 to 1"},
        {"--note-on '60:0.5 dB@0'", "--note-on velocity: 'dB' is not a unit it takes (a plain number)"},
        {"--note-on 60:1@-1", "--note-on: write KEY:VELOCITY@FRAME"},
    };
    for (const Refused& c : refused) {
        const Ran r = process("eq", c.options);
        EXPECT_EQ(r.status, 2) << c.options << "\n" << r.output;
        EXPECT_NE(r.output.find(std::string("korvane-host: ") + c.names), std::string::npos) << c.options << "\n"
                                                                                             << r.output;
        EXPECT_FALSE(fs::exists(out)) << c.options;
    }
    // A value text (here a number with a space before it: a plain number is sent as it is) that begins none of
    // a choice's numbered value names is refused, and the plug-in's log line, which names them, is shown.
    EXPECT_EQ(process("saturator", "--param 'oversample= 2@0' --param oversample=4x@100").status, 0);
    // The accepted run just before has " 2", which begins 2x; " 1" begins neither 2x nor 4x. The
    // host quotes the text with its space, the plug-in's line without it, so the two searches
    // below differ.
    const Ran none = process("saturator", "--param 'oversample= 1@0'");
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.output.find("korvane-host: --param: ' 1' is not a value oversample takes"), std::string::npos)
        << none.output;
    EXPECT_NE(none.output.find("oversample: '1' begins none of its values (2x or 4x)"), std::string::npos)
        << none.output;
    // That accepted run left a file here, which `process` removed before the refused one.
    EXPECT_FALSE(fs::exists(out));
    // The editor's options are read before a display is needed.
    const std::string gui = std::string(build_paths::host_exe) + " gui " + build_paths::bundle_unpinned + " eq ";
    for (const char* options : {"--min-ticks 2.5", "--min-ticks 1000001", "--min-ticks -1", "--seconds -1",
                                "--seconds '2 Hz'", "--rate 999", "--rate '48 dB'", "--scale 0", "--click 1,1@-1"}) {
        const Ran r = run(gui + options);
        EXPECT_EQ(r.status, 2) << options << "\n" << r.output;
        // Cuts the row at its first space to get the option's name: "--min-ticks 2.5" must give
        // "korvane-host: --min-ticks".
        EXPECT_NE(r.output.find(std::string("korvane-host: ") + std::string(options).substr(0, std::string(options).find(' '))),
                  std::string::npos)
            << options << "\n" << r.output;
    }
}

// korvane-riff reads its RATE as korvane-host reads --rate: with its unit or none, in whole hertz, both ends of
// its range; the file it writes is at that rate, and a refused rate writes nothing.
TEST_F(NumberTexts, RiffReadsItsRateAsTheHostReadsItsOwn) {
    const fs::path out = folder / "riff.wav";
    // Five spellings of one rate, so a single expected value serves them all. Those with a space
    // carry their own shell quotes, since the rate is pasted into the line as it stands.
    for (const char* rate : {"48k", "'48 kHz'", "'48000 Hz'", "48000", "4.8e4"}) {
        std::error_code ec;
        // Without this, a run that exits 0 but writes nothing would pass on the file left by the
        // spelling before it.
        fs::remove(out, ec);
        const Ran r = run(std::string(build_paths::riff_exe) + " guitar " + rate + " " + out.string());
        ASSERT_EQ(r.status, 0) << rate << "\n" << r.output;
        host::Audio audio;
        std::string error;
        ASSERT_TRUE(host::read_audio(out.string(), audio, error)) << error;
        // The rate is taken from the written file, not from what the tool reports, so a rate that
        // is read correctly but not used is caught.
        EXPECT_EQ(audio.sample_rate, 48000.0) << rate;
    }
    std::error_code ec;
    // Clears the last accepted file once; the refused runs need no removal between them, because
    // each must leave the path empty.
    fs::remove(out, ec);
    // The range is narrower than that of korvane-host's --rate, which takes 1000 and 768000. Both
    // ends are tried one hertz outside: 7999 is below 8000, and 384.001k is 384001 Hz, above
    // 384000. The message quotes the text as typed, not the converted hertz.
    const struct Refused {
        const char* rate;
        const char* says;
    } refused[] = {
        {"44100.5", "RATE: '44100.5' is not a whole number of hertz (a rate from 8000 Hz to 384000 Hz)"},
        {"7999", "RATE: '7999' is not a rate from 8000 Hz to 384000 Hz"},
        {"384.001k", "RATE: '384.001k' is not a rate from 8000 Hz to 384000 Hz"},
        {"'48 dB'", "RATE: 'dB' is not a unit it takes (Hz, kHz or k)"},
        {"nan", "RATE: 'nan' is not a rate"},
    };
    for (const Refused& c : refused) {
        const Ran r = run(std::string(build_paths::riff_exe) + " guitar " + c.rate + " " + out.string());
        EXPECT_EQ(r.status, 2) << c.rate << "\n" << r.output;
        EXPECT_NE(r.output.find(std::string("korvane-riff: ") + c.says), std::string::npos) << c.rate << "\n" << r.output;
        EXPECT_FALSE(fs::exists(out)) << c.rate;
    }
}

}  // namespace
