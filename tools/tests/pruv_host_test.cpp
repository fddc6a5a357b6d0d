// The vocal slice instrument through the unpinned bundle and the test host, as a user meets it: its "pruv"
// command cuts the sung fixture into a state, and the host plays that state from the keyboard with the knobs
// moving, without allocating on the audio thread, at the sung notes' pitches; the state survives a save and a
// load.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_paths.h"
#include "analysis/pitch_track.h"
#include "commands/router.h"
#include "dsp/factory.h"
#include "dsp/pruv/state.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host/wav.h"
#include "host_script.h"
#include "run_command.h"
#include "state.h"
#include "support/fixtures.h"
#include "support/long_audio.h"
#include "support/signal.h"
#include "support/sound_kit.h"

namespace {

namespace fs = std::filesystem;
using Kind = host::ScriptEvent::Kind;

constexpr double kRate = 48000.0;

// The median sung pitch (MIDI) of [from, to) of a render.
double median_pitch(const std::vector<float>& x, std::size_t from, std::size_t to) {
    const std::vector<float> part(x.begin() + std::ptrdiff_t(from), x.begin() + std::ptrdiff_t(to));
    const analysis::PitchTrack track = analysis::pitch_track(part, float(kRate));
    std::vector<double> voiced;
    for (float hz : track.hz)
        if (hz > 0) voiced.push_back(69.0 + 12.0 * std::log2(double(hz) / 440.0));
    if (voiced.size() < 5) return 0.0;
    std::sort(voiced.begin(), voiced.end());
    return voiced[voiced.size() / 2];
}

struct PruvHost : testing::Test {
    fs::path folder = fs::temp_directory_path() / ("korvane-pruv-host-" + std::to_string(getpid()));
    std::unique_ptr<host::Bundle> bundle;
    std::string saved;  // the saved-state document the command's model makes

    void SetUp() override {
        setenv("KORVANE_PRUVS_DIR", folder.c_str(), 1);
        std::string error;
        bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
        ASSERT_TRUE(bundle) << error;
        commands::model::Plugin m;
        m.id = "plugin";
        m.kind = "pruv";
        m.name = "pruv";
        m.params = dsp::default_params("pruv");
        const auto sung = testing_support::fixtures_dir() / "voice" / "sung.wav";
        const auto reply = commands::plugin_command(m, "pruv", nlohmann::json{{"source", sung.string()}});
        ASSERT_TRUE(reply && reply->ok()) << (reply ? reply->error() : "not mine");
        ASSERT_EQ(reply->value().at("cuts"), 8);
        saved = state::Saved::make("com.korvane.pruv", m.params, m.state).encode();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
        unsetenv("KORVANE_PRUVS_DIR");
    }

    // A session with the state loaded whose loader has finished: a pad sounds. The loader decodes the source on
    // its own thread, which a loaded machine may hold up for seconds: the wait ends as soon as a pad sounds, and
    // its bound only keeps a loader that never finishes from hanging the test.
    std::unique_ptr<host::Session> loaded(const std::string& document) {
        std::string error;
        auto s = host::Session::create(*bundle, "pruv", error);
        EXPECT_TRUE(s) << error;
        if (!s) return nullptr;
        EXPECT_TRUE(s->load_state(document));
        EXPECT_TRUE(s->activate(kRate, 1024));
        if (!pad_sounds(*s)) return nullptr;
        return s;
    }

    // Plays pad 36 until it sounds (the loader has finished), then lets it ring out.
    static bool pad_sounds(host::Session& s) {
        const std::vector<float> quiet(4800, 0.0f);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        for (bool sounded = false; !sounded;) {
            host::RenderOptions o;
            const auto r = s.render(quiet, quiet, {note_at(Kind::note_on, 0, 36), note_at(Kind::note_off, 1000, 36)}, o);
            sounded = korvane_test::peak(r.left) > 0.01f;
            if (!sounded && std::chrono::steady_clock::now() > give_up) {
                ADD_FAILURE() << "the source never finished loading";
                return false;
            }
            if (!sounded) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        s.render(std::vector<float>(24000, 0.0f), std::vector<float>(24000, 0.0f), {}, host::RenderOptions{});
        return true;
    }
};

// Pads 36 to 43 play the eight sung notes, each landing on its nearest semitone; then the keys from C4 play the
// last pad's cut (the closing C4, sung 25 cents flat) as a melody, the last two notes while filter, wobble,
// drive, crush and the embedded effects move.
TEST_F(PruvHost, TheSungLinePlaysFromTheKeyboard) {
    auto s = loaded(saved);
    ASSERT_TRUE(s);
    const int sung[] = {60, 64, 67, 64, 69, 65, 62, 60};
    const int melody[] = {60, 67, 64, 72};
    const std::size_t step = 24000;  // half a second a note
    std::vector<host::ScriptEvent> script;
    for (int k = 0; k < 8; ++k) {
        script.push_back(note_at(Kind::note_on, std::uint64_t(k) * step, 36 + k, 0.9));
        script.push_back(note_at(Kind::note_off, std::uint64_t(k) * step + step - 2400, 36 + k));
    }
    for (int k = 0; k < 4; ++k) {
        const std::uint64_t at = (8 + std::uint64_t(k)) * step;
        script.push_back(note_at(Kind::note_on, at, melody[k], 0.9));
        script.push_back(note_at(Kind::note_off, at + step - 2400, melody[k]));
    }
    const std::size_t n = 13 * step;
    const std::uint64_t knobs = 10 * step;
    for (auto [key, value] : {std::pair{"filter", 1.0}, {"cutoff", 3000.0}, {"wobble", 0.4}, {"drive", 0.3},
                              {"delay", 0.3}, {"reverb", 0.3}, {"squash", 0.4}, {"crush", 0.1}})
        script.push_back(param_at(knobs, key, value));
    for (int i = 1; i < 40; ++i) script.push_back(param_at(knobs + std::uint64_t(i) * 1200, "cutoff", 500.0 + 100.0 * i));
    std::sort(script.begin(), script.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });

    host::RenderOptions o;
    o.block = 1024;
    o.random_blocks = true;
    const std::vector<float> silence(n, 0.0f);
    const host::RenderResult r = s->render(silence, silence, script, o);
    EXPECT_EQ(r.allocations, 0u);
    EXPECT_EQ(r.frees, 0u);
    ASSERT_EQ(r.left.size(), n);
    EXPECT_TRUE(std::all_of(r.left.begin(), r.left.end(), [](float v) { return std::isfinite(v); }));
    EXPECT_LT(korvane_test::peak(r.left), 1.0f);
    for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        const std::size_t at = std::size_t(k) * step;
        const double level = korvane_test::rms(r.left, at + 4800, at + 19200);
        EXPECT_GT(korvane_test::db(level), -30.0);
        if (k >= 10) continue;  // the knobs move there
        const int expected = k < 8 ? sung[k] : melody[k - 8];
        EXPECT_NEAR(median_pitch(r.left, at + 9600, at + 19200), double(expected), 0.25);
    }
}

TEST_F(PruvHost, TheStateRoundTripsThroughTheHost) {
    auto s = loaded(saved);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->param_id("slice"));
    const std::optional<std::string> back = s->save_state();
    ASSERT_TRUE(back);
    const auto a = state::Saved::decode(saved), b = state::Saved::decode(*back);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(b->state, a->state);
    EXPECT_EQ(b->plugin, "com.korvane.pruv");

    // The reloaded state plays what the first one plays.
    const std::vector<float> silence(48000, 0.0f);
    const std::vector<host::ScriptEvent> notes = {note_at(Kind::note_on, 0, 38, 0.8), note_at(Kind::note_on, 100, 65, 0.7),
                                                  note_at(Kind::note_off, 30000, 38), note_at(Kind::note_off, 30000, 65)};
    host::RenderOptions o;
    const auto first = s->render(silence, silence, notes, o);
    auto t = loaded(*back);
    ASSERT_TRUE(t);
    const auto second = t->render(silence, silence, notes, o);
    EXPECT_GT(korvane_test::peak(first.left), 0.05f);
    EXPECT_LT(max_difference(first.left, second.left), 1e-6f);
    EXPECT_LT(max_difference(first.right, second.right), 1e-6f);
}

// A state whose recording has moved loads what it can and plays silence. The host's log names the file and the
// reason once, as soon as the loader gives up, while nothing processes (the line reaches the log through the
// host's main-thread callback alone); offline (a host's export) the activation reads the recording at once, and
// the line is there when it returns. The state keeps the path: with the file back, the next activation and a
// new load of the same state play it.
TEST_F(PruvHost, AMovedRecordingIsNamedOnceInTheLogAndPlaysOnceItIsBack) {
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "live");
        // The recording the state names: a copy of the one the command wrote into the sources folder, one per
        // case (the bundle keeps a recording it has read in memory for a while, and a state naming one it holds
        // plays it, moved or not).
        const auto decoded = state::Saved::decode(saved);
        ASSERT_TRUE(decoded.ok());
        const std::optional<std::string> source = dsp::pruv::State::parse(decoded->state).source;
        ASSERT_TRUE(source && fs::is_regular_file(*source));
        const fs::path take = folder / (offline ? "take-offline.wav" : "take-live.wav");
        fs::copy_file(*source, take);
        std::string document = saved;
        for (std::size_t at = document.find(*source); at != std::string::npos; at = document.find(*source, at))
            document.replace(at, source->size(), take.string());
        ASSERT_EQ(dsp::pruv::State::parse(state::Saved::decode(document)->state).source, take.string());
        const fs::path moved = folder / "moved-away.wav";
        fs::rename(take, moved);

        std::string error;
        auto s = host::Session::create(*bundle, "pruv", error);
        ASSERT_TRUE(s) << error;
        ASSERT_TRUE(s->load_state(document));
        if (offline) {
            ASSERT_TRUE(s->set_render_offline(true));
        }
        ASSERT_TRUE(s->activate(kRate, 1024));
        auto naming = [&] {
            std::vector<std::string> out;
            for (const std::string& line : s->log_lines())
                if (line.find(take.string()) != std::string::npos) out.push_back(line);
            return out;
        };
        if (offline) {
            ASSERT_EQ(naming().size(), 1u) << "not named when the offline activation returned: "
                                           << ::testing::PrintToString(s->log_lines());
        }
        // The host's idle main loop: it answers the plug-in's callback requests and nothing else.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (naming().empty() && std::chrono::steady_clock::now() < give_up) {
            s->serve_main_thread();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(naming().size(), 1u) << "the log holds: " << ::testing::PrintToString(s->log_lines());
        EXPECT_NE(naming()[0].find("No such file or directory"), std::string::npos) << naming()[0];
        EXPECT_EQ(naming()[0].rfind("warning: ", 0), 0u) << naming()[0];

        const std::vector<float> silence(24000, 0.0f);
        const auto quiet = s->render(silence, silence,
                                     {note_at(Kind::note_on, 0, 36), note_at(Kind::note_off, 12000, 36)},
                                     host::RenderOptions{});
        EXPECT_LT(korvane_test::peak(quiet.left), 1e-4f);
        // The state keeps the path it names.
        const std::optional<std::string> back = s->save_state();
        ASSERT_TRUE(back);
        const auto a = state::Saved::decode(document), b = state::Saved::decode(*back);
        ASSERT_TRUE(a.ok() && b.ok());
        EXPECT_EQ(b->state, a->state);

        fs::rename(moved, take);
        s->deactivate();
        ASSERT_TRUE(s->activate(kRate, 1024));
        EXPECT_TRUE(pad_sounds(*s)) << "the next activation did not read the recording that is back";
        EXPECT_TRUE(loaded(document)) << "a new load of the same state did not read the recording that is back";
        EXPECT_EQ(naming().size(), 1u) << "said more than once";
    }
}

// A state naming an hour-long recording (a header and a hole: no disk) loads as one of two minutes would: the
// plug-in keeps its first 120 s, which play, and the host's log says once that the file is longer, live (from the
// loader thread, delivered on the main thread) and through korvane-host process --load-state (an export).
TEST_F(PruvHost, AnHourLongRecordingKeepsItsFirstTwoMinutesAndTheLogSaysSo) {
    const std::string hour = (folder / "hour.wav").string();
    fs::create_directories(folder);
    ASSERT_TRUE(korvane_test::write_long_audio(hour, korvane_test::LongKind::wav, 48000, 3600u * 48000u,
                                               korvane_test::sine(220, 0.5, 48000, 96000)));
    dsp::pruv::State st;
    st.source = hour;
    dsp::pruv::Slice cut;
    cut.e = 1.0;
    st.slices = {cut};
    const std::string document = state::Saved::make("com.korvane.pruv", dsp::default_params("pruv"), st.encode()).encode();
    const std::string line = "warning: korvane: pruv: the recording " + hour +
                             " is longer than a recording keeps (the file lasts 3600 s, and a recording is at most "
                             "120 s); only its first 120 s are read and play";

    std::string error;
    auto s = host::Session::create(*bundle, "pruv", error);
    ASSERT_TRUE(s) << error;
    ASSERT_TRUE(s->load_state(document));
    ASSERT_TRUE(s->activate(kRate, 1024));
    ASSERT_TRUE(pad_sounds(*s));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (s->log_lines().empty() && std::chrono::steady_clock::now() < give_up) {
        s->serve_main_thread();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(s->log_lines(), std::vector<std::string>{line});

    const fs::path saved_file = folder / "hour.json", in = folder / "in.wav", out = folder / "out.wav";
    std::ofstream(saved_file) << document;
    ASSERT_TRUE(host::write_wav(in.string(), host::Audio{std::vector<float>(4800), std::vector<float>(4800), kRate}, error))
        << error;
    const host_tests::Ran r = host_tests::run(std::string(build_paths::host_exe) + " process " +
                                              build_paths::bundle_unpinned + " pruv " + in.string() + " " +
                                              out.string() + " --render offline --load-state " + saved_file.string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("plugin log: " + line), std::string::npos) << r.output;
}

}  // namespace
