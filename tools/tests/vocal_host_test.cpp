// The vocal tools played through the built bundle by the test host, as a DAW plays them: the pitch corrector
// takes the fixture's sung line in random host blocks, reports its look-ahead, allocates nothing on the audio
// thread and hands back the line in tune; the vocoder speaks the fixture's speech through its synth played by
// MIDI chords, and through a sidechain carrier, and keeps its settings through a saved state.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "build_paths.h"
#include "analysis/pitch_track.h"
#include "analysis/sung_notes.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host/wav.h"
#include "support/fixtures.h"
#include "host_script.h"

namespace {

TEST(VocalHost, TunePlaysTheSungLineInTuneWithItsLatency) {
    std::string error;
    auto bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
    ASSERT_TRUE(bundle) << error;
    host::Audio sung;
    ASSERT_TRUE(host::read_audio((testing_support::fixtures_dir() / "voice" / "sung.wav").string(), sung, error))
        << error;
    ASSERT_EQ(sung.sample_rate, 48000.0);

    struct Case {
        double mode;
        std::uint32_t latency;
    };
    for (const Case c : {Case{0.0, 0}, Case{1.0, 768}}) {
        auto s = host::Session::create(*bundle, "tune", error);
        ASSERT_TRUE(s) << error;
        // The mode set before activation, as a host restoring a project sets it: its latency from the start.
        ASSERT_TRUE(s->set_param("mode", c.mode));
        ASSERT_TRUE(s->activate(48000.0, 1024));
        // C major, the key of the line.
        const std::vector<host::ScriptEvent> script = {param_at(0, "follow_project", 0.0)};
        host::RenderOptions opts;
        opts.block = 1024;
        opts.random_blocks = true;
        opts.seed = 11;
        const host::RenderResult out = s->render(sung.left, sung.left, script, opts);
        EXPECT_EQ(out.allocations, 0u);
        EXPECT_EQ(out.frees, 0u);
        EXPECT_EQ(out.latency, c.latency);
        EXPECT_EQ(s->latency(), c.latency);
        EXPECT_EQ(out.left, out.right);
        for (float v : out.left) ASSERT_TRUE(std::isfinite(v));

        std::vector<float> aligned(out.left.begin() + c.latency, out.left.end());
        const auto notes = analysis::notes_from_pitch(analysis::pitch_track(aligned, 48000.0f), 48000.0f);
        const int want[] = {60, 64, 67, 64, 69, 65, 62, 60};
        ASSERT_EQ(notes.size(), 8u);
        for (std::size_t i = 0; i < notes.size(); ++i) {
            EXPECT_EQ(notes[i].note, want[i]) << i + 1;
            // The note's median includes its glide in and the vibrato; the steady parts are checked closer in the
            // engine's tests.
            EXPECT_LT(std::abs(notes[i].cents), 8.0f) << "mode " << c.mode << ", note " << i + 1;
        }
        if (const char* dir = std::getenv("KORVANE_RENDER_DIR")) {
            host::Audio a{out.left, out.right, 48000.0};
            host::write_wav(std::string(dir) + "/tune_sung_mode" + std::to_string(int(c.mode)) + ".wav", a, error);
        }
    }
}

// The RMS of every 10 ms of a signal.
std::vector<double> frames_rms(const std::vector<float>& x, std::size_t hop) {
    std::vector<double> out;
    for (std::size_t at = 0; at + hop <= x.size(); at += hop) {
        double s = 0.0;
        for (std::size_t i = at; i < at + hop; ++i) s += double(x[i]) * x[i];
        out.push_back(std::sqrt(s / double(hop)));
    }
    return out;
}

TEST(VocalHost, TheVocoderSpeaksTheSpeechWithMidiChordsAndASidechainCarrier) {
    std::string error;
    auto bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
    ASSERT_TRUE(bundle) << error;
    host::Audio speech;
    ASSERT_TRUE(host::read_audio((testing_support::fixtures_dir() / "voice" / "speech.wav").string(), speech, error))
        << error;
    const double rate = speech.sample_rate;
    const auto n = speech.left.size();
    const std::size_t hop = std::size_t(0.01 * rate);
    const std::vector<double> voice = frames_rms(speech.left, hop);
    double voice_peak = 0.0;
    for (double v : voice) voice_peak = std::max(voice_peak, v);

    // A pad for the sidechain: two detuned saws an octave apart.
    std::vector<float> pad(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        pad[i] = float(0.2 * (std::fmod(110.0 * t, 1.0) - 0.5) + 0.2 * (std::fmod(220.7 * t, 1.0) - 0.5));
    }
    struct Case {
        const char* name;
        std::vector<host::ScriptEvent> script;
        const std::vector<float>* sidechain;
    };
    using K = host::ScriptEvent::Kind;
    const std::size_t half = n / 2;
    const Case cases[] = {
        {"midi chords",
         {param_at(0, "notes", 2.0), param_at(0, "wave", 3.0), note_at(K::note_on, 0, 48), note_at(K::note_on, 0, 55),
          note_at(K::note_on, 0, 64), note_at(K::note_off, half, 48), note_at(K::note_off, half, 55),
          note_at(K::note_off, half, 64), note_at(K::note_on, half, 53), note_at(K::note_on, half, 57),
          note_at(K::note_on, half, 60)},
         nullptr},
        {"sidechain", {param_at(0, "carrier", 1.0)}, &pad},
    };
    for (const Case& c : cases) {
        auto s = host::Session::create(*bundle, "vocoder", error);
        ASSERT_TRUE(s) << error;
        ASSERT_TRUE(s->activate(rate, 1024));
        host::RenderOptions opts;
        opts.block = 1024;
        opts.random_blocks = true;
        opts.seed = 3;
        opts.sidechain = c.sidechain;
        const host::RenderResult out = s->render(speech.left, speech.left, c.script, opts);
        EXPECT_EQ(out.allocations, 0u) << c.name;
        EXPECT_EQ(out.frees, 0u) << c.name;
        EXPECT_EQ(out.latency, 0u) << c.name;
        for (float v : out.left) ASSERT_TRUE(std::isfinite(v)) << c.name;
        // It speaks where the voice speaks and is silent where it is: every 10 ms frame of the output is quiet
        // where the voice has been silent for 0.3 s, and the output is loud while the voice is.
        const std::vector<double> o = frames_rms(out.left, hop);
        double o_peak = 0.0;
        for (double v : o) o_peak = std::max(o_peak, v);
        EXPECT_GT(o_peak, 0.02) << c.name;
        std::size_t quiet_run = 0, loud_in_silence = 0;
        for (std::size_t k = 0; k < voice.size() && k < o.size(); ++k) {
            quiet_run = voice[k] < 0.001 * voice_peak ? quiet_run + 1 : 0;
            if (quiet_run > 30 && o[k] > 0.01 * o_peak) ++loud_in_silence;
        }
        EXPECT_EQ(loud_in_silence, 0u) << c.name;
        if (const char* dir = std::getenv("KORVANE_RENDER_DIR")) {
            host::Audio a{out.left, out.right, rate};
            host::write_wav(std::string(dir) + "/vocoder_" + (c.sidechain ? "sidechain" : "midi") + ".wav", a, error);
        }

        // The settings survive a saved state.
        const auto saved = s->save_state();
        ASSERT_TRUE(saved.has_value());
        auto again = host::Session::create(*bundle, "vocoder", error);
        ASSERT_TRUE(again) << error;
        ASSERT_TRUE(again->load_state(*saved));
        ASSERT_TRUE(again->activate(rate, 1024));
        for (const host::ScriptEvent& e : c.script) {
            if (e.kind == K::param) {
                EXPECT_EQ(again->param_value(e.key), e.value) << c.name << " " << e.key;
            }
        }
        const host::RenderResult replay = again->render(speech.left, speech.left, {}, opts);
        EXPECT_EQ(replay.allocations, 0u);
    }
}

// The command-line host takes the carrier from a file: the vocoder then speaks with it (a 1 kHz tone shaped by
// the voice) instead of its own synth.
TEST(VocalHost, TheCommandLineHostGivesTheSidechainFromAFile) {
    const auto dir = std::filesystem::temp_directory_path() / ("korvane-vocoder-sc-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const double rate = 48000.0;
    const std::size_t n = std::size_t(rate);
    host::Audio voice{std::vector<float>(n), std::vector<float>(n), rate};
    host::Audio tone{std::vector<float>(n / 2), std::vector<float>(n / 2), rate};  // shorter: padded with silence
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        double v = 0.0;
        for (int k = 1; k < 20; ++k) v += std::sin(2 * M_PI * 150.0 * k * t) / k;
        voice.left[i] = voice.right[i] = float(0.2 * v);
        if (i < n / 2) tone.left[i] = tone.right[i] = float(0.3 * std::sin(2 * M_PI * 1000.0 * t));
    }
    std::string error;
    ASSERT_TRUE(host::write_wav((dir / "voice.wav").string(), voice, error)) << error;
    ASSERT_TRUE(host::write_wav((dir / "tone.wav").string(), tone, error)) << error;
    const std::string cmd = build_paths::host_env() + std::string(build_paths::host_exe) + " process " +
                            build_paths::bundle_unpinned + " vocoder " +
                            (dir / "voice.wav").string() + " " + (dir / "out.wav").string() +
                            " --param carrier=1@0 --sidechain " + (dir / "tone.wav").string() + " 2>&1";
    std::string out;
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_TRUE(pipe);
    char buf[4096];
    while (std::size_t got = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, got);
    EXPECT_EQ(pclose(pipe), 0) << out;
    EXPECT_NE(out.find("audio thread: 0 allocations, 0 frees"), std::string::npos) << out;
    host::Audio played;
    ASSERT_TRUE(host::read_audio((dir / "out.wav").string(), played, error)) << error;
    ASSERT_EQ(played.left.size(), n);
    auto level = [&](std::size_t from, std::size_t count) {
        double s = 0.0;
        for (std::size_t i = from; i < from + count; ++i) s += double(played.left[i]) * played.left[i];
        return std::sqrt(s / double(count));
    };
    // While the tone lasts the output is loud; after it only the breath noise speaks (the synth does not take over).
    EXPECT_GT(level(12000, 9600), 0.01);
    EXPECT_LT(level(n - 9600, 9600), 0.3 * level(12000, 9600));
    std::filesystem::remove_all(dir);
}

TEST(VocalHost, TheVocalToolsMapsCarryTheProjectEntries) {
    // The runtime adds the project's key and scale (unknown here) to the maps of the vocal tools; saving and
    // reloading keeps only the parameters.
    std::string error;
    auto bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
    ASSERT_TRUE(bundle) << error;
    auto s = host::Session::create(*bundle, "tune", error);
    ASSERT_TRUE(s) << error;
    ASSERT_TRUE(s->activate(48000.0, 512));
    EXPECT_FALSE(s->param_id("_pkey").has_value());
    const auto saved = s->save_state();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->find("_pkey"), std::string::npos);
    EXPECT_EQ(saved->find("_pscale"), std::string::npos);
    EXPECT_TRUE(s->load_state(*saved));
}

}  // namespace
