// korvane-state gravlok_kit_save from outside while another program holds the kits folder's user locks (a save
// that stopped, or hangs): the tool names each lock the save waits on; a save that waits the lock's patience gives
// up with a message, and the folder keeps what it held. A save that goes through writes a state that names the kit
// it saved, which a host loading the state plays.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assets/write_wav.h"
#include "build_paths.h"
#include "host/wav.h"
#include "run_command.h"
#include "support/lock_holder.h"
#include "support/settings_sandbox.h"
#include "support/user_files.h"

namespace {

namespace fs = std::filesystem;

// A one-pad kit outside the kits folder, played (the state to save), and the tool's save of it under the name
// "Mine" with the lock's patience given in milliseconds.
struct Played {
    const testing_support::SettingsSandbox sandbox;  // the tool's settings folder too, through the environment
    const fs::path folder = sandbox.root();
    const fs::path kits = folder / "kits";
    const fs::path played = folder / "played.json";

    Played() {
        fs::create_directories(kits / "user");
        fs::create_directories(folder / "src");
        std::ofstream(folder / "src" / "kit.json") << R"({"id": "src", "name": "Source", "pads": [{"note": 36,
            "layers": [{"vel": [1, 127], "rr": [{"files": {"main": "kick.wav"}}]}]}]})";
        EXPECT_TRUE(
            assets::write_wav((folder / "src" / "kick.wav").string(), {std::vector<float>(480, 0.5f)}, 24, 48000));
        const host_tests::Ran load = host_tests::run_line(env(1000) + build_paths::state_exe +
                                                          " gravlok gravlok_kit_load '{\"kit\": \"" +
                                                          (folder / "src").string() + "\"}' " + played.string());
        EXPECT_EQ(load.status, 0) << load.output;
    }
    std::string env(int patience_ms) const {
        return "KORVANE_KITS_DIR=" + kits.string() + " KORVANE_LOCK_PATIENCE_MS=" + std::to_string(patience_ms) + " ";
    }
    // Whether the state the save wrote names the kit it saved, as the editor plays it once the save's reply has
    // arrived: a host loading that state plays the saved kit, not the one it was saved from.
    testing::AssertionResult names_saved_kit() const {
        const std::string bytes = testing_support::file_bytes(folder / "out.json");
        const nlohmann::json doc = nlohmann::json::parse(bytes, nullptr, false);
        if (!doc.is_object() || !doc.contains("state") || !doc["state"].is_string()) {
            return testing::AssertionFailure() << "out.json holds no plug-in state";
        }
        const nlohmann::json state = nlohmann::json::parse(doc["state"].get<std::string>(), nullptr, false);
        const nlohmann::json wanted = {
            {"kit", (kits / "user" / "mine").string()}, {"kit_id", "mine"}, {"kit_kind", "user"}};
        for (const auto& [key, value] : wanted.items()) {
            if (!state.is_object() || state.value(key, nlohmann::json()) != value) {
                return testing::AssertionFailure() << "out.json's state has " << key << " "
                                                   << (state.is_object() ? state.value(key, nlohmann::json()) : state)
                                                   << ", not " << value;
            }
        }
        return testing::AssertionSuccess();
    }
    // Whether a host that loads the saved state plays the saved kit: with the kit it was saved from moved away, a
    // hit on its pad sounds.
    testing::AssertionResult host_plays_saved_kit() const {
        const fs::path quiet = folder / "quiet.wav", hit = folder / "hit.wav";
        if (!assets::write_wav(quiet.string(), {std::vector<float>(4800), std::vector<float>(4800)}, 24, 48000)) {
            return testing::AssertionFailure() << "cannot write " << quiet;
        }
        fs::rename(folder / "src", folder / "src moved");
        const host_tests::Ran r = host_tests::run(fmt::format(
            "{} process {} gravlok {} {} --load-state {} --note-on 36:1@0 --render offline", build_paths::host_exe,
            build_paths::bundle_unpinned, quiet.string(), hit.string(), (folder / "out.json").string()));
        fs::rename(folder / "src moved", folder / "src");
        host::Audio played;
        std::string error;
        if (r.status != 0 || !host::read_audio(hit.string(), played, error)) {
            return testing::AssertionFailure() << "the host did not play out.json: " << r.output << error;
        }
        float peak = 0.0f;
        for (const float v : played.left) peak = std::max(peak, std::abs(v));
        if (peak < 0.1f) return testing::AssertionFailure() << "the pad is silent (peak " << peak << "): " << r.output;
        return testing::AssertionSuccess();
    }
    // Into `out`, out.json in the folder by default.
    std::string save(int patience_ms, const std::string& out = {}) const {
        return env(patience_ms) + build_paths::state_exe + " gravlok gravlok_kit_save '{\"name\": \"Mine\"}' " +
               (out.empty() ? (folder / "out.json").string() : out) + " --state " + played.string();
    }
};

TEST(KitSaveWait, TheStateToolSaysItWaitsThenGivesUp) {
    const Played p;
    const fs::path& folder = p.folder;
    const fs::path& kits = p.kits;
    const std::string save = p.save(300);
    const fs::path lock = kits / "user" / ".korvane-lock";
    testing_support::LockHolder holder(lock);
    ASSERT_TRUE(holder.held());

    const host_tests::Ran r = host_tests::run_line(save);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("korvane-state: waiting for another save into the kits folder to end (" + lock.string() +
                            " is held), at most 0.3 s in all\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("another save into the kits folder held " + lock.string() +
                            " for 0.3 s (a process that stopped or hangs): the kit was not saved; nothing was changed"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(fs::exists(folder / "out.json"));
    EXPECT_FALSE(fs::exists(kits / "user" / "mine"));

    // Once the holder lets go, the same save goes through and says nothing of a wait.
    holder.release();
    const host_tests::Ran again = host_tests::run_line(save);
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(again.output.find("waiting"), std::string::npos) << again.output;
    EXPECT_TRUE(fs::exists(kits / "user" / "mine" / "kit.json"));
    EXPECT_TRUE(p.names_saved_kit());
    EXPECT_TRUE(p.host_plays_saved_kit());
}

// A save behind two held locks, the user folder's and then its kit folder's: the tool names each lock as the save
// comes to wait on it (each holder here lets go once its lock is named), and the save then goes through.
TEST(KitSaveWait, TheStateToolNamesEachLockItWaitsOn) {
    const Played p;
    const fs::path folder_lock = p.kits / "user" / ".korvane-lock";
    const fs::path kit_lock = p.kits / "user" / ".korvane-lock-mine";
    testing_support::LockHolder folder_holder(folder_lock), kit_holder(kit_lock);
    ASSERT_TRUE(folder_holder.held() && kit_holder.held());
    // A patience far longer than the test: a lock left unnamed keeps its holder, and the save then fails.
    FILE* pipe = popen((p.save(60000) + " 2>&1").c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    std::vector<std::string> named;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        output += line;
        for (const auto& [lock, holder] : {std::pair{&folder_lock, &folder_holder}, std::pair{&kit_lock, &kit_holder}}) {
            if (std::string(line) == "korvane-state: waiting for another save into the kits folder to end (" +
                                         lock->string() + " is held), at most 60 s in all\n") {
                named.push_back(lock->filename().string());
                holder->release();
            }
        }
    }
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_EQ(named, (std::vector<std::string>{".korvane-lock", ".korvane-lock-mine"})) << output;
    EXPECT_TRUE(fs::exists(p.kits / "user" / "mine" / "kit.json"));
    EXPECT_TRUE(p.names_saved_kit());
}

// The output is made ready before the kit is saved: one that cannot be made is refused with the kits folder as it
// was. One that fails only at its write (a device that takes no bytes) fails the run after the save, and the
// message says the kit was saved and where, since the failure does not undo it.
TEST(KitSaveWait, AnOutputThatCannotBeWrittenSavesNothingOrNamesTheKitSaved) {
    const Played p;
    const fs::path kit = p.kits / "user" / "mine";
    const host_tests::Ran refused = host_tests::run_line(p.save(1000, (p.folder / "missing" / "o.json").string()));
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("could not write " + (p.folder / "missing" / "o.json").string()),
              std::string::npos)
        << refused.output;
    EXPECT_FALSE(fs::exists(kit));

    const host_tests::Ran full = host_tests::run_line(p.save(1000, "/dev/full"));
    EXPECT_EQ(full.status, 1) << full.output;
    EXPECT_NE(full.output.find("korvane-state: could not write /dev/full: No space left on device; the kit 'Mine' was "
                               "saved before that, in " + kit.string() + ", and stays there\n"),
              std::string::npos)
        << full.output;
    EXPECT_TRUE(fs::exists(kit / "kit.json"));
}

}  // namespace
