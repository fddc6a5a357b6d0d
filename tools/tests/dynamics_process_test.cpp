// The dynamics effects played through the built bundle by the test host, as a DAW would play them: each
// activates, reports its latency, does its job and allocates nothing on the audio thread; the character
// compressors also play a recorded guitar under automation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "build_paths.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host/wav.h"
#include "support/fixtures.h"
#include "host_script.h"
#include "support/signal.h"

namespace {

std::vector<float> sine(std::size_t n, float freq, float amp) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = amp * std::sin(2.0f * float(M_PI) * freq * float(i) / 48000.0f);
    return v;
}


TEST(DynamicsHost, EachPlaysWithItsLatencyAndWithoutAllocating) {
    struct Case {
        const char* id;
        float freq, amp;
        std::vector<host::ScriptEvent> script;
        std::uint32_t latency;
        float max_peak_after_1s;  // of the output, over the last second
        float min_peak_after_1s;
    };
    const float ceiling = std::pow(10.0f, -1.0f / 20.0f);
    const Case cases[] = {
        // -60 dB is below the -45 dB threshold: the gate closes to its -40 dB floor.
        {"gate", 440.0f, 1e-3f, {}, 0, 1e-3f * 0.011f, 1e-3f * 0.009f},
        // A loud 12 kHz tone is turned down by the full 8 dB (with a little crossover leakage).
        {"deesser", 12000.0f, 0.5f, {}, 0, 0.5f * 0.45f, 0.5f * 0.35f},
        // +12 dB into the -1 dB ceiling.
        {"limiter", 100.0f, 0.8f, {param_at(1000, "gain_db", 12.0)}, 240, ceiling,
         0.97f * ceiling},
        // -6 dBFS driven 6 dB into the fixed -10 dBFS threshold: 7.5 dB of reduction on a +6 dB signal.
        {"fet", 220.0f, 0.5f, {}, 0, 0.5f * 0.9f, 0.5f * 0.75f},
        // -6 dBFS is 8.8 dB over -14.8 dB: about 5.9 dB of reduction.
        {"opto", 220.0f, 0.5f, {}, 0, 0.5f * 0.56f, 0.5f * 0.46f},
        // 4 dB over -10 dB at 4:1 asks 3 dB at each peak; the detector follows the sine down between peaks, so
        // the envelopes settle a little lower (about 2.3 dB).
        {"buscomp", 220.0f, 0.5f, {}, 0, 0.5f * 0.8f, 0.5f * 0.71f},
        // +12 dB into the -1 dB ceiling, through 48 samples of filters and look-ahead.
        {"clipper", 100.0f, 0.8f, {param_at(1000, "input_db", 12.0)}, 48, ceiling,
         0.97f * ceiling},
        // 220 Hz sits mostly in the mid band, about 12 dB over its -20 dB threshold at 2:1: a few dB down.
        {"multiband", 220.0f, 0.5f, {}, 0, 0.5f * 0.8f, 0.5f * 0.45f},
        // At their defaults the shaper and the imager (on a centred signal) give the input back.
        {"transient", 220.0f, 0.5f, {}, 0, 0.5f * 1.0001f, 0.5f * 0.9999f},
        {"imager", 220.0f, 0.5f, {param_at(1000, "width", 1.7)}, 0, 0.5f * 1.0001f,
         0.5f * 0.9999f},
    };
    std::string error;
    auto bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
    ASSERT_TRUE(bundle) << error;
    for (const Case& k : cases) {
        auto s = host::Session::create(*bundle, k.id, error);
        ASSERT_TRUE(s) << k.id << ": " << error;
        ASSERT_TRUE(s->activate(48000.0, 2048)) << k.id;
        EXPECT_EQ(s->latency(), k.latency) << k.id;
        const std::vector<float> in = sine(96000, k.freq, k.amp);
        host::RenderOptions opts;
        opts.block = 2048;
        opts.random_blocks = true;
        const host::RenderResult r = s->render(in, in, k.script, opts);
        EXPECT_EQ(r.allocations, 0u) << k.id;
        EXPECT_EQ(r.frees, 0u) << k.id;
        EXPECT_EQ(r.latency, k.latency) << k.id;
        const float peak = korvane_test::peak(r.left, 48000);
        EXPECT_LE(peak, k.max_peak_after_1s) << k.id;
        EXPECT_GE(peak, k.min_peak_after_1s) << k.id;
    }
}

TEST(DynamicsHost, CharacterCompressorsPlayAGuitarUnderAutomation) {
    struct Case {
        const char* id;
        std::vector<host::ScriptEvent> script;
        const char* moved_key;  // automated, and read back after the render
        double moved_value;     // as the plug-in holds it (stepped values snapped)
    };
    const Case cases[] = {
        {"fet",
         {param_at(20000, "input_db", 24.0), param_at(40000, "ratio", 9.0), param_at(60000, "all", 1.0),
          param_at(70000, "mix", 0.6)},
         "ratio", 8.0},
        {"opto",
         {param_at(20000, "peak_reduction", 0.9), param_at(40000, "limit", 0.7), param_at(60000, "warmth", 1.0)},
         "limit", 1.0},
        {"buscomp",
         {param_at(20000, "threshold_db", -30.0), param_at(40000, "attack_ms", 0.2), param_at(50000, "ratio", 7.0),
          param_at(60000, "auto_release", 0.0), param_at(70000, "sc_hpf_hz", 120.0)},
         "attack_ms", 0.3},
    };
    host::Audio di;
    std::string error;
    const auto fixture = testing_support::fixtures_dir() / "nam" / "guitar_di.wav";
    ASSERT_TRUE(host::read_audio(fixture.string(), di, error)) << error;
    ASSERT_GE(di.left.size(), 96000u);
    const std::vector<float> in(di.left.begin(), di.left.begin() + 96000);  // 2 s: notes and chords

    auto bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
    ASSERT_TRUE(bundle) << error;
    for (const Case& k : cases) {
        auto a = host::Session::create(*bundle, k.id, error);
        ASSERT_TRUE(a) << k.id << ": " << error;
        ASSERT_TRUE(a->activate(48000.0, 4096)) << k.id;
        host::RenderOptions opts;
        opts.block = 4096;
        opts.random_blocks = true;
        const host::RenderResult first = a->render(in, in, k.script, opts);
        EXPECT_EQ(first.allocations, 0u) << k.id;
        EXPECT_EQ(first.frees, 0u) << k.id;
        float peak = 0.0f;
        for (float v : first.left) {
            ASSERT_TRUE(std::isfinite(v)) << k.id;
            peak = std::max(peak, std::abs(v));
        }
        EXPECT_GT(peak, 0.01f) << k.id;
        EXPECT_LT(peak, 1.0f) << k.id;
        EXPECT_EQ(a->param_value(k.moved_key), k.moved_value) << k.id;
    }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// Runs the command-line host; its printed report, and the exit status in `status`.
std::string run_host(const std::string& args, int& status) {
    std::string command = build_paths::host_env();
    command += build_paths::host_exe;
    command += " process ";
    command += build_paths::bundle_unpinned;
    command += " ";
    command += args;
    command += " 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    status = pclose(pipe);
    return out;
}

// A keyed plug-in played from the shell: a steady tone, and a loud key in a file of its own. With the key
// switched on the output goes down; without --sidechain (or with the key switched off) it does not; a key file
// at another rate is refused.
TEST(HostCliSidechain, AKeyFileDucksKeyedDynamics) {
    const fs::path dir = fs::temp_directory_path() / ("korvane-cli-key-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::vector<float> tone = sine(48000, 220.0f, 0.1f);
    std::vector<float> key = sine(48000, 110.0f, 0.0f);
    for (std::size_t i = 24000; i < key.size(); ++i) key[i] = 0.9f * std::sin(2.0f * float(M_PI) * 80.0f * float(i) / 48000.0f);
    std::string error;
    ASSERT_TRUE(host::write_wav((dir / "in.wav").string(), host::Audio{tone, tone, 48000.0}, error)) << error;
    ASSERT_TRUE(host::write_wav((dir / "key.wav").string(), host::Audio{key, key, 48000.0}, error)) << error;
    ASSERT_TRUE(host::write_wav((dir / "key44.wav").string(), host::Audio{key, key, 44100.0}, error)) << error;
    const std::string in = (dir / "in.wav").string() + " " + (dir / "out.wav").string();

    struct Case {
        std::string plugin, options;
        bool ducked;
    };
    const Case cases[] = {
        {"compressor", "--param sc_external=1@0 --param threshold_db=-30@0 --sidechain " + (dir / "key.wav").string(), true},
        {"compressor", "--param sc_external=0@0 --param threshold_db=-30@0 --sidechain " + (dir / "key.wav").string(), false},
        {"compressor", "--param sc_external=1@0 --param threshold_db=-30@0", false},
        {"gate", "--param sc_external=1@0 --sidechain " + (dir / "key.wav").string(), true},
    };
    for (const Case& c : cases) {
        int status = -1;
        const std::string out = run_host(c.plugin + " " + in + " " + c.options, status);
        ASSERT_EQ(status, 0) << out;
        host::Audio result;
        ASSERT_TRUE(host::read_audio((dir / "out.wav").string(), result, error)) << error;
        // Quiet key first half, loud key second half; the gate opens on the key instead, so it is the other
        // way round.
        const double first = korvane_test::rms(result.left, 12000, 24000);
        const double second = korvane_test::rms(result.left, 36000, 48000);
        const double change_db = korvane_test::db(second / first);
        if (c.plugin == "gate") {
            EXPECT_GT(change_db, 10.0) << c.options << "\n" << out;
        } else if (c.ducked) {
            EXPECT_LT(change_db, -6.0) << c.options << "\n" << out;
        } else {
            EXPECT_NEAR(change_db, 0.0, 0.1) << c.options << "\n" << out;
        }
    }
    int status = 0;
    const std::string out = run_host("compressor " + in + " --sidechain " + (dir / "key44.wav").string(), status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("the sidechain file's rate (44100 Hz) differs from the input's (48000 Hz)"), std::string::npos)
        << out;
    fs::remove_all(dir);
}

}  // namespace
