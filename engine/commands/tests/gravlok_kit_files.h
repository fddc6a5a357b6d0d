// The drum sampler command tests' kits folder: a kit of pure tones ("Studio Kit": three mics, three pads, two
// produced mixes) in a private settings sandbox, and the plug-in model a command works on.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/write_wav.h"
#include "commands/model.h"
#include "commands/router.h"
#include "dsp/factory.h"
#include "dsp/records.h"
#include "packs_fixture.h"
#include "support/settings_sandbox.h"

namespace gravlok_test {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr double kRate = 48000;

// A sine tone of `seconds` at `hz`, as a 32-bit float WAV file.
inline void tone(const fs::path& file, double hz, double seconds = 0.5, double amp = 0.5) {
    fs::create_directories(file.parent_path());
    std::vector<float> s(std::size_t(seconds * kRate));
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = float(amp * std::sin(2 * std::numbers::pi * hz * double(i) / kRate));
    ASSERT_TRUE(assets::write_wav(file.string(), {s}, 32, kRate).ok()) << file;
}

inline void write_text(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Mic tones of the studio kit: close 200 Hz (kick) and 500 Hz (snare), overheads 800 Hz, room 1300 Hz.
inline constexpr double kKickHz = 200, kSnareHz = 500, kOverheadHz = 800, kRoomHz = 1300;

inline constexpr std::string_view kStudio = R"({
  "id": "studio", "name": "Studio Kit", "category": "Acoustic", "tags": ["dry", "wood"],
  "about": "A small live room", "license": "CC0", "credit": "the tests", "source": "made by the test",
  "mics": ["close", "overheads", "room"],
  "mix": {"room": {"level_db": -4}},
  "mixes": [
    {"name": "Dry", "about": "close mics up front"},
    {"name": "Wet", "about": "the room opened up", "bus": {"level_db": -2, "room": 0.4},
     "pads": {"all": {"tune_st": 1}}, "mics": {"room": {"level_db": 2}}}
  ],
  "pads": [
    {"note": 36, "name": "Kick", "group": "kick", "layers": [
      {"vel": [1, 90], "rr": [{"files": {"close": "samples/kick.wav", "room": "samples/room.wav"}},
                              {"files": {"close": "samples/kick.wav"}}]},
      {"vel": [91, 127], "rr": [{"files": {"close": "samples/kick.wav", "room": "samples/room.wav"}}]}]},
    {"note": 38, "name": "Snare", "group": "snare", "settings": {"tune_st": -1}, "layers": [
      {"vel": [1, 127], "rr": [{"files": {"close": "samples/snare.wav", "overheads": "samples/oh.wav",
                                          "room": "samples/room.wav"}}]}]},
    {"note": 42, "name": "Closed Hat", "group": "hats", "layers": [
      {"vel": [1, 127], "rr": [{"files": {"overheads": "samples/oh.wav"}}]}]}
  ]
})";

// Writes the studio kit into `folder`.
inline void studio_kit(const fs::path& folder) {
    write_text(folder / "kit.json", kStudio);
    tone(folder / "samples" / "kick.wav", kKickHz);
    tone(folder / "samples" / "snare.wav", kSnareHz);
    tone(folder / "samples" / "oh.wav", kOverheadHz);
    tone(folder / "samples" / "room.wav", kRoomHz);
}

// A one-pad kit document.
inline std::string small_kit(std::string_view id, std::string_view name, std::string_view category,
                             std::string_view about = "", std::string_view tags = "[]") {
    return std::string(R"({"id": ")") + std::string(id) + R"(", "name": ")" + std::string(name) +
           R"(", "category": ")" + std::string(category) + R"(", "tags": )" + std::string(tags) +
           R"(, "about": ")" + std::string(about) +
           R"(", "pads": [{"note": 36, "layers": [{"vel": [1, 127], "rr": [{"files": {"main": "samples/a.wav"}}]}]}]})";
}

// A sandbox with the studio kit installed in its kits folder, and a drum sampler model that has loaded it.
class Studio : public ::testing::Test {
protected:
    void SetUp() override {
        studio = kits / "studio";
        studio_kit(studio);
        model.id = "plugin";
        model.kind = "gravlok";
        model.name = "gravlok";
        model.params = dsp::default_params(dsp::records::gravlok());
        auto loaded = run("gravlok_kit_load", {{"kit", "studio"}});
        ASSERT_TRUE(loaded && loaded->ok()) << (loaded ? loaded->error() : "not mine");
    }

    std::optional<commands::Reply> run(std::string_view name, const json& args) {
        return commands::plugin_command(model, name, args);
    }
    // The reply of a command that must succeed.
    json ok(std::string_view name, const json& args) {
        auto reply = run(name, args);
        if (!reply) {
            ADD_FAILURE() << name << " is not mine";
            return json();
        }
        if (!reply->ok()) {
            ADD_FAILURE() << name << " " << args.dump() << ": " << reply->error();
            return json();
        }
        return reply->value();
    }

    testing_support::SettingsSandbox sandbox;
    fs::path kits = sandbox.root() / "kits";
    testing_support::EnvScope kits_env{"KORVANE_KITS_DIR", kits.string()};
    // Nothing listens there: a download started by accident fails at once.
    testing_support::EnvScope url_env{"KORVANE_PACKS_URL", std::string("https://127.0.0.1:9/")};
    fs::path studio;
    commands::model::Plugin model;
};

}  // namespace gravlok_test
