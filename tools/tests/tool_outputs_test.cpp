// What the tools write a piece at a time is what the whole gives: korvane-riff's file holds the built-in riff
// sample for sample on both channels, and korvane-host's --into plays the notes a note effect sends, each once,
// across the render's pieces, as the instrument played those notes directly does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "build_paths.h"
#include "host/wav.h"
#include "run_command.h"
#include "support/sound_kit.h"
#include "toskel/excite/built_in.h"

namespace {

using host_tests::Ran;
using host_tests::run;

host::Audio read(const std::string& path) {
    host::Audio a;
    std::string error;
    EXPECT_TRUE(host::read_audio(path, a, error)) << error;
    return a;
}

// The riff is several of the writer's pieces long: every piece holds its own part of the riff.
TEST(ToolOutputs, TheRiffFileHoldsTheBuiltInRiff) {
    korvane_test::TempFolder temp;
    const struct Case {
        const char* instrument;
        int rate;
    } cases[] = {{"guitar", 48000}, {"bass", 48000}, {"guitar", 44100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.instrument << " at " << c.rate);
        const std::string out = temp.file("riff.wav");
        const Ran r = run(fmt::format("{} {} {} {}", build_paths::riff_exe, c.instrument, c.rate, out));
        ASSERT_EQ(r.status, 0) << r.output;
        const std::vector<float> riff =
            toskel::excite::built_in(std::string(c.instrument) == "bass", std::nullopt, float(c.rate)).samples;
        ASSERT_GT(riff.size(), 3u * 16384u);
        const host::Audio got = read(out);
        EXPECT_EQ(got.sample_rate, c.rate);
        EXPECT_TRUE(got.left == riff) << "the left channel is not the riff";
        EXPECT_TRUE(got.right == riff) << "the right channel is not the riff";
    }
}

// Keys struck in three of the render's pieces (a piece is 32768 frames): the chord generator's notes played into
// the synthesizer sound as the synthesizer given those notes on the command line sounds, sample for sample; a
// note given again at a later piece would strike it again there.
TEST(ToolOutputs, IntoPlaysEachNoteOnceAcrossPieces) {
    korvane_test::TempFolder temp;
    constexpr std::size_t kFrames = 120000;
    const std::string in = temp.file("silence.wav"), into = temp.file("into.wav"), direct = temp.file("direct.wav");
    std::string error;
    ASSERT_TRUE(host::write_wav(in, host::Audio{std::vector<float>(kFrames), std::vector<float>(kFrames), 48000.0},
                                error))
        << error;
    const std::string host = std::string(build_paths::host_exe) + " process " + build_paths::bundle_unpinned + " ";
    const Ran chords = run(host + "marlune " + in + " " + into +
                           " --note-on 48:0.8@100 --note-off 48:0@20000 --note-on 53:0.8@40000 --note-off 53:0@60000"
                           " --note-on 55:0.8@80000 --note-off 55:0@100000 --into synth --print-events");
    ASSERT_EQ(chords.status, 0) << chords.output;
    // "event: FRAME STATUS KEY VELOCITY", the status in hex: the notes, as the synthesizer's own options.
    std::string notes;
    std::size_t ons = 0;
    std::istringstream lines(chords.output);
    for (std::string line; std::getline(lines, line);) {
        unsigned long long frame = 0;
        unsigned status = 0, key = 0, velocity = 0;
        if (std::sscanf(line.c_str(), "event: %llu %x %u %u", &frame, &status, &key, &velocity) != 4) continue;
        const bool on = (status & 0xF0) == 0x90 && velocity > 0;
        if (!on && (status & 0xF0) != 0x80 && (status & 0xF0) != 0x90) continue;
        ons += on;
        notes += fmt::format(" --note-{} {}:{}@{}", on ? "on" : "off", key, velocity / 127.0, frame);
    }
    ASSERT_GE(ons, 9u) << chords.output;
    const Ran played = run(host + "synth " + in + " " + direct + notes);
    ASSERT_EQ(played.status, 0) << played.output;
    const host::Audio got = read(into), want = read(direct);
    ASSERT_EQ(got.left.size(), kFrames);
    // Each piece sounds.
    for (std::size_t piece = 0; piece < 3; ++piece) {
        float peak = 0.0f;
        for (std::size_t i = piece * 40000; i < piece * 40000 + 20000; ++i) peak = std::max(peak, std::abs(got.left[i]));
        EXPECT_GT(peak, 0.01f) << "the chord from frame " << piece * 40000 << " is silent";
    }
    EXPECT_TRUE(got.left == want.left && got.right == want.right)
        << "the notes played into the synthesizer differ from the same notes given it directly";
}

}  // namespace
