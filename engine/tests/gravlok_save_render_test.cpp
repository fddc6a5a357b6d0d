// A saved user kit plays as the kit it was saved from: the drum sampler renders each hit of the source kit (with
// the user's pad and mic values) and of the saved one (with those values kept, and alone), and they agree (24-bit
// rounding aside), the saved one at most moved earlier as a whole where the quiet before a hit was cut. Kits of
// several mics whose takes begin at different times, of mixed formats and rates, of samples that several pads,
// layers or mics share, of their own pad settings and mixer, of layers that cross-fade, of pads that start into
// their samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "assets/write_wav.h"
#include "dsp/records.h"
#include "dsp/gravlok/library/save_kit.h"
#include "dsp/gravlok/sampler/gravlok.h"
#include "dsp/gravlok/state/state.h"
#include "kit_files.h"
#include "note_render.h"
#include "support/env_scope.h"
#include "support/settings_sandbox.h"

namespace {

namespace fs = std::filesystem;
namespace library = dsp::gravlok::library;
using dsp::MidiEvent;

// A take: a decaying tone that begins after `quiet_ms` of silence, 0.1 s long, at its rate; ".flac" files are
// written as 24-bit FLAC, others as float WAV. It rises over 2 ms and fades out over its last 10 ms, as a
// recorded hit does: a step would ring in the saver's resampler, which a sampler playing the source at its own
// rate does not use. A stereo take's right channel (a tone a fifth up) begins after `right_quiet_ms`.
struct TakeFile {
    std::string file;
    double rate;
    double quiet_ms;
    double hz;
    double right_quiet_ms = -1;  // below 0: a mono take
};

std::vector<float> tone(double rate, double quiet_ms, double hz) {
    const auto n = std::size_t(0.1 * rate);
    const auto quiet = std::size_t(quiet_ms * rate / 1000);
    std::vector<float> s(n, 0.0f);
    for (std::size_t i = quiet; i < n; ++i) {
        const double at = double(i - quiet) / rate;
        const double left = double(n - i) / rate;
        const double rise = at < 0.002 ? 0.5 - 0.5 * std::cos(std::numbers::pi * at / 0.002) : 1.0;
        const double fall = left < 0.01 ? 0.5 - 0.5 * std::cos(std::numbers::pi * left / 0.01) : 1.0;
        s[i] = float(0.6 * rise * fall * std::exp(-at / 0.03) * std::sin(2 * std::numbers::pi * hz * at));
    }
    return s;
}

void write_take(const fs::path& kit, const TakeFile& t) {
    std::vector<std::vector<float>> channels{tone(t.rate, t.quiet_ms, t.hz)};
    if (t.right_quiet_ms >= 0) channels.push_back(tone(t.rate, t.right_quiet_ms, 1.5 * t.hz));
    const fs::path path = kit / t.file;
    fs::create_directories(path.parent_path());
    if (path.extension() == ".flac") {
        ASSERT_TRUE(library::write_flac24(path, channels, std::uint32_t(t.rate)).ok()) << t.file;
    } else {
        ASSERT_TRUE(assets::write_wav(path.string(), channels, 32, t.rate).ok()) << t.file;
    }
}

// What a render plays: a note at frame 0, and another later where `then_note` is not 0.
struct Play {
    std::uint8_t note;
    std::uint8_t velocity;
    std::uint8_t then_note = 0;
    std::size_t then_at = 0;
};

// One render of the kit at `folder` under the user's values of `user` (stereo, the channels one after the other),
// from a drum sampler of its own, its layers cross-faded over `xfade` velocity steps.
std::vector<float> render_hit(const fs::path& folder, const dsp::gravlok::state::State& user, const Play& play,
                              double xfade) {
    dsp::gravlok::sampler::Gravlok g;
    g.prepare(512, 48000);
    g.set_offline(true);
    dsp::ParamMap params = dsp::default_params(dsp::records::gravlok());
    params["layer_xfade"] = xfade;
    g.set_params(params);
    dsp::gravlok::state::State st = user;
    st.kit = folder.string();
    g.set_state(dsp::gravlok::state::State::encode(st));
    EXPECT_TRUE(g.wait_loaded(std::chrono::seconds(60))) << folder;
    std::vector<MidiEvent> events{MidiEvent::make(0, 0x90, play.note, play.velocity)};
    if (play.then_note) events.push_back(MidiEvent::make(std::uint32_t(play.then_at), 0x90, play.then_note, 100));
    const auto out = korvane_test::render_notes(g, 7200, events);
    std::vector<float> both = out.left;
    both.insert(both.end(), out.right.begin(), out.right.end());
    return both;
}

float peak_of(const std::vector<float>& x) {
    float p = 0;
    for (float v : x) p = std::max(p, std::abs(v));
    return p;
}

// The largest difference between `after` and `before` read `shift` frames later, per channel half.
float worst_difference(const std::vector<float>& before, const std::vector<float>& after, std::size_t shift) {
    const std::size_t half = before.size() / 2;
    float worst = 0;
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < half; ++i) {
            const float was = i + shift < half ? before[c * half + i + shift] : 0.0f;
            worst = std::max(worst, std::abs(after[c * half + i] - was));
        }
    }
    return worst;
}

std::size_t first_loud(const std::vector<float>& x, float level) {
    std::size_t i = 0;
    while (i < x.size() / 2 && std::abs(x[i]) <= level) ++i;
    return i;
}

// Each case: the source kit's document, its takes, what to play, the user's pad and mic values (a state's) and
// the layers' cross-fade.
struct Case {
    const char* what;
    std::string doc;
    std::vector<TakeFile> takes;
    std::vector<Play> hits;
    std::map<std::uint8_t, dsp::gravlok::state::Values> user_pads = {};
    std::map<std::string, dsp::gravlok::state::Values> user_mics = {};
    double xfade = 0;
};

std::string pad(int note, const std::string& layers, const std::string& settings = "") {
    return fmt::format(R"({{"note": {}, "name": "Pad {}", "layers": [{}]{}}})", note, note, layers,
                       settings.empty() ? "" : R"(, "settings": )" + settings);
}
std::string layer(int lo, int hi, const std::string& files) {
    return fmt::format(R"({{"vel": [{}, {}], "rr": [{{"files": {{{}}}}}]}})", lo, hi, files);
}
std::string kit_doc(const std::vector<std::string>& mics, const std::vector<std::string>& pads,
                    const std::string& extra = "") {
    std::string m, p;
    for (const auto& x : mics) m += (m.empty() ? "\"" : ", \"") + x + "\"";
    for (const auto& x : pads) p += (p.empty() ? "" : ", ") + x;
    return R"({"name": "Source", "mics": [)" + m + R"(], "pads": [)" + p + "]" + (extra.empty() ? "" : ", " + extra) +
           "}";
}

TEST(GravlokSaveRender, ASavedKitPlaysAsTheKitItWasSavedFrom) {
    const Case cases[] = {
        {"two mics of 48 kHz WAVs, the room take 20 ms after the close one",
         kit_doc({"close", "room"}, {pad(36, layer(1, 127, R"("close": "k-close.wav", "room": "k-room.wav")"))}),
         {{"k-close.wav", 48000, 0, 90}, {"k-room.wav", 48000, 20, 140}},
         {{36, 100}}},
        {"a 48 kHz FLAC (copied as it is) after 5 ms of quiet and a WAV 20 ms later",
         kit_doc({"close", "room"}, {pad(38, layer(1, 127, R"("close": "s-close.flac", "room": "s-room.wav")"))}),
         {{"s-close.flac", 48000, 5, 200}, {"s-room.wav", 48000, 25, 310}},
         {{38, 100}}},
        {"44.1 kHz and 48 kHz WAVs after 10 and 30 ms of quiet: the whole hit moves earlier",
         kit_doc({"close", "room"}, {pad(41, layer(1, 127, R"("close": "t-close.wav", "room": "t-room.wav")"))}),
         {{"t-close.wav", 44100, 10, 120}, {"t-room.wav", 48000, 30, 170}},
         {{41, 100}}},
        {"a kit whose own mixer turns the room down and pans it",
         kit_doc({"close", "room"}, {pad(36, layer(1, 127, R"("close": "k-close.wav", "room": "k-room.wav")"))},
                 R"("mix": {"room": {"level_db": -12, "pan": 0.5}})"),
         {{"k-close.wav", 48000, 0, 90}, {"k-room.wav", 48000, 20, 140}},
         {{36, 100}}},
        {"one take on two pads",
         kit_doc({"main"}, {pad(36, layer(1, 127, R"("main": "one.wav")")),
                            pad(37, layer(1, 127, R"("main": "one.wav")"))}),
         {{"one.wav", 48000, 3, 150}},
         {{36, 100}, {37, 100}}},
        {"one take on two layers",
         kit_doc({"main"}, {pad(36, layer(1, 63, R"("main": "one.wav")") + ", " +
                                        layer(64, 127, R"("main": "one.wav")"))}),
         {{"one.wav", 48000, 3, 150}},
         {{36, 30}, {36, 100}}},
        {"one take on two mics, after another pad's take",
         kit_doc({"close", "room"}, {pad(35, layer(1, 127, R"("close": "other.wav")")),
                                     pad(36, layer(1, 127, R"("close": "one.wav", "room": "one.wav")"))}),
         {{"other.wav", 48000, 0, 80}, {"one.wav", 48000, 3, 150}},
         {{35, 100}, {36, 100}}},
        {"a room take two pads share ties a copied FLAC's hit to a WAV's that begins after quiet",
         kit_doc({"close", "room"}, {pad(36, layer(1, 127, R"("close": "a.flac", "room": "room.wav")")),
                                     pad(38, layer(1, 127, R"("close": "b.wav", "room": "room.wav")"))}),
         {{"a.flac", 48000, 0, 95}, {"b.wav", 48000, 12, 220}, {"room.wav", 48000, 20, 130}},
         {{36, 100}, {38, 100}}},
        {"the kit's own pad settings: a snare 12 dB down and an octave up, a bell starting 20 ms into 30 ms of quiet, "
         "a tom 20 ms into 10, hats in one choke group, a reversed cymbal 5 ms from its end",
         kit_doc({"main"}, {pad(38, layer(1, 127, R"("main": "snare.wav")"), R"({"level_db": -12, "tune": 12})"),
                            pad(42, layer(1, 127, R"("main": "hat-closed.wav")"), R"({"choke": 1})"),
                            pad(45, layer(1, 127, R"("main": "tom.wav")"), R"({"start_ms": 20})"),
                            pad(46, layer(1, 127, R"("main": "hat-open.wav")"), R"({"choke": 1})"),
                            pad(49, layer(1, 127, R"("main": "cymbal.wav")"), R"({"reverse": 1, "start_ms": 5})"),
                            pad(53, layer(1, 127, R"("main": "bell.wav")"), R"({"start_ms": 20})")}),
         {{"snare.wav", 48000, 8, 200}, {"hat-closed.wav", 48000, 0, 700}, {"tom.wav", 48000, 10, 110},
          {"hat-open.wav", 48000, 0, 650}, {"bell.wav", 48000, 30, 500}, {"cymbal.wav", 48000, 10, 900}},
         {{38, 100}, {45, 100}, {53, 100}, {46, 100, 42, 1200}, {49, 100}}},
        {"the user's pad values over the kit's own: a start of 5 ms into 12 ms of quiet, a level over the kit's "
         "level under another of its names",
         kit_doc({"main"}, {pad(38, layer(1, 127, R"("main": "snare.wav")"), R"({"volume": -12})"),
                            pad(45, layer(1, 127, R"("main": "tom.wav")"))}),
         {{"snare.wav", 48000, 8, 200}, {"tom.wav", 48000, 12, 110}},
         {{38, 100}, {45, 100}},
         {{38, {{"level_db", -3}}}, {45, {{"start_ms", 5}}}}},
        {"two pads share a room take; one starts 4 ms in and decays, so the cut stops short of its start",
         kit_doc({"close", "room"}, {pad(45, layer(1, 127, R"("close": "t1.wav", "room": "room.wav")"),
                                         R"({"start_ms": 4, "decay_ms": 60})"),
                                     pad(47, layer(1, 127, R"("close": "t2.wav", "room": "room.wav")"))}),
         {{"t1.wav", 48000, 10, 110}, {"t2.wav", 48000, 14, 150}, {"room.wav", 48000, 10, 90}},
         {{45, 100}, {47, 100}}},
        {"a pad an octave up starting 1 ms into 2.5 ms of quiet: its 1 ms fade-in reaches the sound",
         kit_doc({"main"}, {pad(40, layer(1, 127, R"("main": "rim.wav")"), R"({"tune_st": 12, "start_ms": 1})")}),
         {{"rim.wav", 48000, 2.5, 400}},
         {{40, 100}}},
        {"a produced mix that starts every pad 3 ms in",
         kit_doc({"main"}, {pad(41, layer(1, 127, R"("main": "floor.wav")"))},
                 R"("mixes": [{"name": "Soft", "pads": {"all": {"start_ms": 3}}}])"),
         {{"floor.wav", 48000, 10, 90}},
         {{41, 100}}},
        {"two layers cross-faded at their boundary, their takes after 500 and 2000 frames of quiet",
         kit_doc({"main"}, {pad(50, layer(1, 63, R"("main": "soft.wav")") + ", " +
                                        layer(64, 127, R"("main": "hard.wav")"))}),
         {{"soft.wav", 48000, 500 / 48.0, 180}, {"hard.wav", 48000, 2000 / 48.0, 260}},
         {{50, 64}, {50, 100}},
         {},
         {},
         20},
        {"a stereo take whose right channel begins 10 ms after its left",
         kit_doc({"main"}, {pad(39, layer(1, 127, R"("main": "clap.wav")"))}),
         {{"clap.wav", 48000, 5, 300, 15}},
         {{39, 100}}},
        {"the user's mic values over the kit's mixer on the same keys",
         kit_doc({"close", "room"}, {pad(36, layer(1, 127, R"("close": "k-close.wav", "room": "k-room.wav")"))},
                 R"("mix": {"room": {"level_db": -12, "pan": 0.5}, "close": {"mute": 1}})"),
         {{"k-close.wav", 48000, 0, 90}, {"k-room.wav", 48000, 20, 140}},
         {{36, 100}},
         {},
         {{"room", {{"level_db", -3}}}, {"close", {{"mute", 0}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::SettingsSandbox sandbox;
        const testing_support::EnvScope kits("KORVANE_KITS_DIR", (sandbox.root() / "kits").string());
        const testing_support::EnvScope packs("KORVANE_PACKS_URL", std::string("https://127.0.0.1:9/"));
        const fs::path source = kit_files::kit(sandbox.root() / "src", c.doc);
        for (const TakeFile& t : c.takes) write_take(source, t);
        dsp::gravlok::state::State user;
        user.pads = c.user_pads;
        user.mics = c.user_mics;
        dsp::gravlok::state::State state = user;
        state.kit = source.string();
        const auto saved = library::save_user_kit(sandbox.root() / "kits", state, "Saved", std::nullopt);
        ASSERT_TRUE(saved.ok()) << saved.error();
        for (const Play& play : c.hits) {
            SCOPED_TRACE(fmt::format("note {} velocity {}", play.note, play.velocity));
            const std::vector<float> before = render_hit(source, user, play, c.xfade);
            const float peak = peak_of(before);
            ASSERT_GT(peak, 0.05f) << "the source kit plays";
            // The saved kit as the sampler takes it up after the save (the user's values kept), and loaded alone
            // (the same render where the user has no values).
            for (const bool kept : {true, false}) {
                if (!kept && user.pads.empty() && user.mics.empty()) continue;
                SCOPED_TRACE(kept ? "with the user's values kept" : "loaded alone");
                const std::vector<float> after =
                    render_hit(*saved, kept ? user : dsp::gravlok::state::State{}, play, c.xfade);
                ASSERT_GT(peak_of(after), 0.5f * peak) << "the saved kit plays the hit";
                // The saved hit may begin earlier (the quiet cut off); the shift is found near where the sound
                // begins.
                const std::size_t was = first_loud(before, 0.01f * peak), now = first_loud(after, 0.01f * peak);
                ASSERT_LE(now, was) << "the saved hit begins later";
                float worst = 1e9f;
                for (std::size_t d = was - now > 2 ? was - now - 2 : 0; d <= was - now + 2; ++d) {
                    worst = std::min(worst, worst_difference(before, after, d));
                }
                EXPECT_LT(worst, 1e-3f * peak) << "the saved hit differs by " << 20 * std::log10(worst / peak)
                                               << " dB";
            }
        }
    }
}

}  // namespace
