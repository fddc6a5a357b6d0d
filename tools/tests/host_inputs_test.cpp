// What korvane-host feeds a plug-in from its files: a mono file on both channels, a file of more channels by its
// first two, a stereo sidechain key mixed to mono (both of its channels count), and an input converted to --rate
// to its last sample, as converting the whole file gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "assets/resample.h"
#include "assets/write_wav.h"
#include "build_paths.h"
#include "host/wav.h"
#include "run_command.h"
#include "support/signal.h"
#include "support/sound_kit.h"

namespace {

using host_tests::Ran;
using host_tests::run;

constexpr double kRate = 48000.0;

struct HostInputs : testing::Test {
    korvane_test::TempFolder temp;
    // 32-bit float channels, so that what a plug-in is fed is what the test wrote.
    std::string write(const std::string& name, const assets::Channels& channels, double rate = kRate) const {
        const std::string path = temp.file(name);
        EXPECT_TRUE(assets::write_wav(path, channels, 32, rate).ok()) << path;
        return path;
    }
    host::Audio render(const std::string& plugin, const std::string& in, const std::string& options) const {
        const std::string out = temp.file("out.wav");
        const Ran r = run(std::string(build_paths::host_exe) + " process " + build_paths::bundle_unpinned + " " +
                          plugin + " " + in + " " + out + " " + options);
        EXPECT_EQ(r.status, 0) << r.output;
        host::Audio a;
        std::string error;
        EXPECT_TRUE(host::read_audio(out, a, error)) << error;
        return a;
    }
};

std::vector<float> tone(double hz, double amplitude, std::size_t frames, double rate = kRate) {
    return korvane_test::sine(hz, amplitude, rate, frames);
}

// A file's channels reach the plug-in as its two inputs: a mono file's one channel on both (at the file's rate
// and converted), a file of three channels by its first two. Each renders what the stereo file of those two
// channels renders, sample for sample.
TEST_F(HostInputs, AFilesChannelsReachBothInputs) {
    constexpr std::size_t kFrames = 24000;
    const std::vector<float> a = tone(440.0, 0.4, kFrames), b = tone(660.0, 0.3, kFrames), c = tone(990.0, 0.5, kFrames);
    const struct Case {
        const char* what;
        assets::Channels file, stereo;
        const char* options;
    } cases[] = {
        {"mono", {a}, {a, a}, ""},
        {"mono, converted to 44.1 kHz", {a}, {a, a}, "--rate 44100"},
        {"three channels", {a, b, c}, {a, b}, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const host::Audio got = render("eq", write("file.wav", k.file), k.options);
        const host::Audio want = render("eq", write("stereo.wav", k.stereo), k.options);
        ASSERT_EQ(got.left.size(), want.left.size());
        EXPECT_GT(korvane_test::peak(got.right), 0.1f) << "the right channel is silent";
        EXPECT_TRUE(got.left == want.left) << "the left channel differs";
        EXPECT_TRUE(got.right == want.right) << "the right channel differs";
    }
}

// A sidechain file's channels are mixed to mono for the key: a key on its left channel alone, on its right alone
// and a mono key of half the level (their mix) duck the compressor alike; a silent key does not duck it.
TEST_F(HostInputs, AStereoKeyCountsBothOfItsChannels) {
    constexpr std::size_t kFrames = 24000;
    const std::vector<float> x = tone(220.0, 0.3, kFrames), key = tone(110.0, 0.9, kFrames);
    const std::vector<float> silence(kFrames, 0.0f), half = tone(110.0, 0.45, kFrames);
    const std::string in = write("in.wav", {x, x});
    const auto ducked = [&](const assets::Channels& key_file) {
        return render("compressor", in,
                      "--param sc_external=1@0 --param threshold_db=-30@0 --sidechain " + write("key.wav", key_file));
    };
    const host::Audio quiet = ducked({silence, silence});
    const host::Audio mixed = ducked({half});
    ASSERT_EQ(mixed.left.size(), kFrames);
    // The key ducks the second half of the input by decibels, not a rounding's worth.
    const auto level = [&](const std::vector<float>& v) {
        return korvane_test::peak(v, kFrames / 2);
    };
    EXPECT_LT(level(mixed.left), 0.7f * level(quiet.left));
    const struct Case {
        const char* what;
        assets::Channels file;
    } cases[] = {{"the key on the left channel", {key, silence}}, {"the key on the right channel", {silence, key}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const host::Audio got = ducked(c.file);
        EXPECT_TRUE(got.left == mixed.left && got.right == mixed.right) << "not the key's mono mix";
    }
}

// Read and converted a piece at a time, the input is what converting the whole file gives, to its last sample: the
// converter's last outputs (those its filter delays past the input's end) are there, whatever the pieces pulled.
// The file ends loud, so a lost end is seen.
TEST_F(HostInputs, AConvertedInputEndsAsConvertingTheWholeFileDoes) {
    constexpr std::size_t kFrames = 40000;
    std::vector<float> left = tone(500.0, 0.3, kFrames), right = tone(700.0, 0.3, kFrames);
    const std::vector<float> loud = tone(1000.0, 0.9, 480);
    std::copy(loud.begin(), loud.end(), left.end() - 480);
    std::copy(loud.begin(), loud.end(), right.end() - 480);
    const std::string in = write("in.wav", {left, right});
    const struct Case {
        double to;
        std::size_t piece;
    } cases[] = {{44100.0, 512}, {44100.0, 32768}, {96000.0, 1000}, {22050.0, 4096}, {192000.0, 70000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "to " << c.to << " Hz in pieces of " << c.piece);
        const assets::Channels whole = assets::resample({left, right}, kRate, c.to);
        host::InputStream input;
        std::string error;
        ASSERT_TRUE(input.open(in, error)) << error;
        ASSERT_TRUE(input.convert_to(c.to));
        ASSERT_EQ(input.frames(), whole[0].size());
        std::vector<float> got_left, got_right, l, r;
        while (got_left.size() < input.frames()) {
            const std::size_t n = std::min<std::size_t>(c.piece, input.frames() - got_left.size());
            ASSERT_TRUE(input.pull(n, l, r, error)) << error;
            got_left.insert(got_left.end(), l.begin(), l.end());
            got_right.insert(got_right.end(), r.begin(), r.end());
        }
        // The last 2 ms are loud in the reference: the comparison below covers them.
        const auto tail = std::size_t(c.to / 500);
        EXPECT_GT(korvane_test::peak(whole[0], whole[0].size() - tail), 0.4f);
        EXPECT_TRUE(got_left == whole[0]) << "the left channel differs";
        EXPECT_TRUE(got_right == whole[1]) << "the right channel differs";
    }
    // The host renders the converted input as it renders the file converted beforehand.
    const assets::Channels converted = assets::resample({left, right}, kRate, 44100.0);
    const host::Audio got = render("eq", in, "--rate 44100");
    const host::Audio want = render("eq", write("converted.wav", converted, 44100.0), "");
    ASSERT_EQ(got.left.size(), converted[0].size());
    EXPECT_TRUE(got.left == want.left && got.right == want.right) << "the render of the converted input differs";
}

}  // namespace
