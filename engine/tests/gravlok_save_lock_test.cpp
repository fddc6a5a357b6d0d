// The user folder's locks among processes, as a user-kit save takes them: lock files of our own names, which
// leave the user's entries at short names such as ".lock" alone; a wait on a holder that never lets go (a stopped
// or hung process) gives up after the patience with a message and nothing changed, and the plug-in's closing
// ends it at once.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <string>
#include <memory>
#include <vector>

#include "assets/write_wav.h"
#include "core/background.h"
#include "dsp/gravlok/library/save_kit.h"
#include "dsp/gravlok/library/set_aside.h"
#include "dsp/gravlok/state/state.h"
#include "kit_files.h"
#include "support/give_up.h"
#include "support/lock_holder.h"
#include "support/settings_sandbox.h"
#include "support/user_files.h"

namespace {

namespace fs = std::filesystem;
namespace library = dsp::gravlok::library;
using dsp::gravlok::state::State;

// A one-pad kit to save, made in `folder`.
State lock_test_state(const fs::path& folder) {
    const fs::path dir = kit_files::kit(folder, R"({"id": "src", "name": "Source", "pads": [{"note": 36,
        "layers": [{"vel": [1, 127], "rr": [{"files": {"main": "kick.wav"}}]}]}]})");
    EXPECT_TRUE(assets::write_wav((dir / "kick.wav").string(), {std::vector<float>(480, 0.5f)}, 24, 48000).ok());
    State s;
    s.kit = dir.string();
    return s;
}

// A sandbox with a kit to save and the kits folder's user folder.
struct SaveLockBox {
    testing_support::SettingsSandbox sandbox;
    fs::path root = sandbox.root() / "kits";
    fs::path user = root / "user";
    State state = lock_test_state(sandbox.root() / "src");
};

// What the user folder holds, our lock files left out (they stay once made).
std::map<std::string, std::string> user_entries(const fs::path& user) {
    auto all = testing_support::snapshot(user);
    std::erase_if(all, [](const auto& e) { return e.first.starts_with(".korvane-lock"); });
    return all;
}

// The user's own entries at the names earlier versions locked with stay as they are, and saves go on beside them.
TEST(GravlokSaveLock, TheUsersEntriesAtShortLockNamesStay) {
    SaveLockBox box;
    const auto& [sandbox, root, user, s] = box;
    kit_files::write(user / ".lock", "the user's notes");
    ASSERT_EQ(::chmod((user / ".lock").c_str(), 0600), 0);
    kit_files::write(sandbox.root() / "elsewhere.txt", "linked");
    fs::create_symlink(sandbox.root() / "elsewhere.txt", user / ".lock-my-kit");
    fs::create_directories(user / ".lock-other" / "inside");
    const auto before = testing_support::snapshot(user);
    const auto settings = testing_support::settings_of(user);

    for (int save = 0; save < 2; ++save) {  // a new kit, then the same kit replaced
        const auto saved = library::save_user_kit(root, s, "My Kit", std::nullopt);
        ASSERT_TRUE(saved.ok()) << saved.error();
        EXPECT_EQ(*saved, user / "my-kit");
    }
    auto after = testing_support::snapshot(user);
    for (const auto& [path, what] : before) EXPECT_EQ(after[path], what) << path;
    auto settings_after = testing_support::settings_of(user);
    for (const auto& [path, set] : settings) EXPECT_EQ(settings_after[path], set) << path;
    EXPECT_EQ(testing_support::file_bytes(sandbox.root() / "elsewhere.txt"), "linked");
}

// Anything but a plain file at our own lock name is never followed or replaced: the save says so and changes
// nothing.
TEST(GravlokSaveLock, AnEntryAtTheLockNameIsRefusedClearly) {
    SaveLockBox box;
    const auto& [sandbox, root, user, s] = box;
    fs::create_directories(user);
    kit_files::write(sandbox.root() / "elsewhere.txt", "linked");
    fs::create_symlink(sandbox.root() / "elsewhere.txt", library::set_aside::lock_file(user, ""));
    const auto before = testing_support::snapshot(user);
    const auto saved = library::save_user_kit(root, s, "My Kit", std::nullopt);
    ASSERT_FALSE(saved.ok());
    EXPECT_TRUE(saved.error().starts_with("cannot lock ")) << saved.error();
    EXPECT_TRUE(saved.error().ends_with("; the kit was not saved")) << saved.error();
    EXPECT_EQ(testing_support::snapshot(user), before);
    EXPECT_EQ(testing_support::file_bytes(sandbox.root() / "elsewhere.txt"), "linked");
}

// A holder that never lets go of the whole folder's lock, or of the lock of the kit's own folder: the save gives
// up after the patience (shortened here through KORVANE_LOCK_PATIENCE_MS) with a message, and the folder holds
// what it held, the kit saved before included.
TEST(GravlokSaveLock, AWaitOnAHolderThatNeverLetsGoGivesUp) {
    for (const char* folder : {"", "held"}) {
        SaveLockBox box;
        const auto& [sandbox, root, user, s] = box;
        ASSERT_TRUE(library::save_user_kit(root, s, "Held", std::nullopt).ok());
        const auto before = user_entries(user);
        const fs::path lock = library::set_aside::lock_file(user, folder);
        const testing_support::LockHolder holder(lock);
        ASSERT_TRUE(holder.held()) << lock;
        ::setenv("KORVANE_LOCK_PATIENCE_MS", "200", 1);
        const auto saved = library::save_user_kit(root, s, "Held", std::nullopt);
        ::unsetenv("KORVANE_LOCK_PATIENCE_MS");
        ASSERT_FALSE(saved.ok()) << lock;
        EXPECT_EQ(saved.error(), "another save into the kits folder held " + lock.string() +
                                     " for 0.2 s (a process that stopped or hangs): the kit was not saved; nothing "
                                     "was changed");
        EXPECT_EQ(user_entries(user), before) << lock;
    }
}

// Other programs hold the user folder's lock and the kit folder's: the save waits on the first until its holder
// lets go, late in the patience, then on the second for what is left of that one patience, names each lock while
// it waits on it, and gives up naming both, with nothing changed.
TEST(GravlokSaveLock, TheWaitsOnTwoHeldLocksShareOnePatience) {
    SaveLockBox box;
    const auto& [sandbox, root, user, s] = box;
    ASSERT_TRUE(library::save_user_kit(root, s, "Held", std::nullopt).ok());
    const auto before = user_entries(user);
    const fs::path folder_lock = library::set_aside::lock_file(user, "");
    const fs::path kit_lock = library::set_aside::lock_file(user, "held");
    testing_support::LockHolder folder_holder(folder_lock), kit_holder(kit_lock);
    ASSERT_TRUE(folder_holder.held() && kit_holder.held());
    constexpr auto patience = std::chrono::milliseconds(3000);
    ::setenv("KORVANE_LOCK_PATIENCE_MS", std::to_string(patience.count()).c_str(), 1);

    const auto start = std::chrono::steady_clock::now();
    auto saving = std::async(std::launch::async, [&] { return library::save_user_kit(root, s, "Held", std::nullopt); });
    std::vector<fs::path> named;  // the locks waiting_on() gave, in turn
    const auto note = [&] {
        const auto on = library::set_aside::waiting_on();
        if (on && (named.empty() || named.back() != *on)) named.push_back(*on);
    };
    // The first holder lets go once the save is seen waiting on it and most of the patience has gone.
    const auto guard = start + std::chrono::seconds(60);
    while ((named.empty() || std::chrono::steady_clock::now() < start + patience * 4 / 5) &&
           std::chrono::steady_clock::now() < guard) {
        note();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    folder_holder.release();
    while (saving.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) note();
    const auto waited = std::chrono::steady_clock::now() - start;
    ::unsetenv("KORVANE_LOCK_PATIENCE_MS");
    const auto saved = saving.get();

    EXPECT_EQ(named, (std::vector<fs::path>{folder_lock, kit_lock}));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "another save into the kits folder held " + folder_lock.string() + ", then " +
                                 kit_lock.string() +
                                 ", for 3 s in all (a process that stopped or hangs): the kit was not saved; "
                                 "nothing was changed");
    EXPECT_EQ(user_entries(user), before);
    // Not a measure of speed: a second lock waited on with a patience of its own would have taken at least 4/5 of
    // the patience (the first holder's) plus a whole patience, whatever the machine's load; the shared patience
    // leaves the save 2.4 s for its own work, which a loaded machine with the sanitizers stays far below.
    EXPECT_LT(waited, patience * 9 / 5) << "the save waited on the kit folder's lock with a patience of its own";
}

// The plug-in's closing ends a save's wait at once, whatever the patience.
TEST(GravlokSaveLock, ClosingThePlugInEndsASavesWait) {
    SaveLockBox box;
    fs::create_directories(box.user);
    testing_support::LockHolder holder(library::set_aside::lock_file(box.user, ""));
    ASSERT_TRUE(holder.held());
    ::setenv("KORVANE_LOCK_PATIENCE_MS", "600000", 1);
    auto result = std::make_shared<std::promise<std::string>>();
    auto answer = result->get_future();
    core::background::start([result, root = box.root, state = box.state] {
        const auto saved = library::save_user_kit(root, state, "Closing", std::nullopt);
        result->set_value(saved.ok() ? std::string("saved") : saved.error());
    });
    // A guard against a hang, not a measure: the closing must not wait for the patience.
    const bool in_time = korvane_test::returns_within(std::chrono::seconds(20), [] { core::background::stop(); });
    if (!in_time) holder.release();
    ::unsetenv("KORVANE_LOCK_PATIENCE_MS");
    ASSERT_TRUE(in_time) << "the closing waited on the lock";
    EXPECT_EQ(answer.get(), "the plug-in is closing: the kit was not saved");
    EXPECT_FALSE(fs::exists(box.user / "closing"));
}

}  // namespace
