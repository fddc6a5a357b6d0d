// A saved user kit plays as the kit it was saved from: the drum sampler renders each hit of the source kit and of
// the saved one, and the two agree (24-bit rounding aside), the saved one at most moved earlier as a whole where
// the quiet before a hit was cut. Kits of several mics whose takes begin at different times, of mixed formats and
// rates, and of samples that several pads, layers or mics share.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "assets/write_wav.h"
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
// rate does not use.
struct TakeFile {
    std::string file;
    double rate;
    double quiet_ms;
    double hz;
};

void write_take(const fs::path& kit, const TakeFile& t) {
    const auto n = std::size_t(0.1 * t.rate);
    const auto quiet = std::size_t(t.quiet_ms * t.rate / 1000);
    std::vector<float> s(n, 0.0f);
    for (std::size_t i = quiet; i < n; ++i) {
        const double at = double(i - quiet) / t.rate;
        const double left = double(n - i) / t.rate;
        const double rise = at < 0.002 ? 0.5 - 0.5 * std::cos(std::numbers::pi * at / 0.002) : 1.0;
        const double fall = left < 0.01 ? 0.5 - 0.5 * std::cos(std::numbers::pi * left / 0.01) : 1.0;
        s[i] = float(0.6 * rise * fall * std::exp(-at / 0.03) * std::sin(2 * std::numbers::pi * t.hz * at));
    }
    const fs::path path = kit / t.file;
    fs::create_directories(path.parent_path());
    if (path.extension() == ".flac") {
        ASSERT_TRUE(library::write_flac24(path, {s}, std::uint32_t(t.rate)).ok()) << t.file;
    } else {
        ASSERT_TRUE(assets::write_wav(path.string(), {s}, 32, t.rate).ok()) << t.file;
    }
}

// One hit of the kit at `folder` (stereo, the channels one after the other), from a drum sampler of its own.
std::vector<float> render_hit(const fs::path& folder, std::uint8_t note, std::uint8_t velocity) {
    dsp::gravlok::sampler::Gravlok g;
    g.prepare(512, 48000);
    g.set_offline(true);
    g.set_state(fmt::format(R"({{"kit": "{}"}})", folder.string()));
    EXPECT_TRUE(g.wait_loaded(std::chrono::seconds(60))) << folder;
    const auto out = korvane_test::render_notes(g, 7200, {MidiEvent::make(0, 0x90, note, velocity)});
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

// Each case: the source kit's document, its takes, and the hits to play (note, velocity).
struct Case {
    const char* what;
    std::string doc;
    std::vector<TakeFile> takes;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> hits;
};

std::string pad(int note, const std::string& layers) {
    return fmt::format(R"({{"note": {}, "name": "Pad {}", "layers": [{}]}})", note, note, layers);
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::SettingsSandbox sandbox;
        const testing_support::EnvScope kits("KORVANE_KITS_DIR", (sandbox.root() / "kits").string());
        const testing_support::EnvScope packs("KORVANE_PACKS_URL", std::string("https://127.0.0.1:9/"));
        const fs::path source = kit_files::kit(sandbox.root() / "src", c.doc);
        for (const TakeFile& t : c.takes) write_take(source, t);
        dsp::gravlok::state::State state;
        state.kit = source.string();
        const auto saved = library::save_user_kit(sandbox.root() / "kits", state, "Saved", std::nullopt);
        ASSERT_TRUE(saved.ok()) << saved.error();
        for (const auto& [note, velocity] : c.hits) {
            SCOPED_TRACE(fmt::format("note {} velocity {}", note, velocity));
            const std::vector<float> before = render_hit(source, note, velocity);
            const std::vector<float> after = render_hit(*saved, note, velocity);
            const float peak = peak_of(before);
            ASSERT_GT(peak, 0.05f) << "the source kit plays";
            ASSERT_GT(peak_of(after), 0.5f * peak) << "the saved kit plays the hit";
            // The saved hit may begin earlier (the quiet cut off); the shift is found near where the sound begins.
            const std::size_t was = first_loud(before, 0.01f * peak), now = first_loud(after, 0.01f * peak);
            ASSERT_LE(now, was) << "the saved hit begins later";
            float worst = 1e9f;
            for (std::size_t d = was - now > 2 ? was - now - 2 : 0; d <= was - now + 2; ++d) {
                worst = std::min(worst, worst_difference(before, after, d));
            }
            EXPECT_LT(worst, 1e-3f * peak) << "the saved hit differs by " << 20 * std::log10(worst / peak) << " dB";
        }
    }
}

}  // namespace
