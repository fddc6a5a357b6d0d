// korvane-state gravlok_kit_save from outside while another program holds the kits folder's user lock (a save
// that stopped, or hangs): the tool says that the save waits, then gives up after the lock's patience with a
// message, and the folder keeps what it held.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assets/write_wav.h"
#include "build_paths.h"
#include "run_command.h"
#include "support/lock_holder.h"
#include "support/settings_sandbox.h"

namespace {

namespace fs = std::filesystem;

TEST(KitSaveWait, TheStateToolSaysItWaitsThenGivesUp) {
    const testing_support::SettingsSandbox sandbox;  // the tool's settings folder too, through the environment
    const fs::path folder = sandbox.root();
    const fs::path kits = folder / "kits";
    fs::create_directories(kits / "user");
    const std::string env = "KORVANE_KITS_DIR=" + kits.string() + " KORVANE_LOCK_PATIENCE_MS=300 ";
    // A one-pad kit outside the kits folder, played: the state to save.
    fs::create_directories(folder / "src");
    std::ofstream(folder / "src" / "kit.json") << R"({"id": "src", "name": "Source", "pads": [{"note": 36,
        "layers": [{"vel": [1, 127], "rr": [{"files": {"main": "kick.wav"}}]}]}]})";
    ASSERT_TRUE(assets::write_wav((folder / "src" / "kick.wav").string(), {std::vector<float>(480, 0.5f)}, 24, 48000));
    const fs::path played = folder / "played.json";
    const host_tests::Ran load = host_tests::run_line(env + build_paths::state_exe +
                                                      " gravlok gravlok_kit_load '{\"kit\": \"" +
                                                      (folder / "src").string() + "\"}' " + played.string());
    ASSERT_EQ(load.status, 0) << load.output;
    const std::string save = env + build_paths::state_exe + " gravlok gravlok_kit_save '{\"name\": \"Mine\"}' " +
                             (folder / "out.json").string() + " --state " + played.string();
    const fs::path lock = kits / "user" / ".korvane-lock";
    testing_support::LockHolder holder(lock);
    ASSERT_TRUE(holder.held());

    const host_tests::Ran r = host_tests::run_line(save);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("korvane-state: waiting for another save into the kits folder to end (" + lock.string() +
                            " is held), at most 0.3 s\n"),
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
}

}  // namespace
