// core::write_file, the one writer of whole files: what it does with each kind of entry at its target, with and
// without leave to replace it, and that it leaves nothing else behind or changed (the user's "{name}.tmp" and
// its own hidden temporary's look-alikes included), also when it fails.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/write_file.h"
#include "support/settings_sandbox.h"
#include "support/user_files.h"

namespace {

namespace fs = std::filesystem;
using core::Existing;

TEST(WriteFile, ReplacesOnlyItsTargetAndLeavesNothingBehind) {
    enum class At { nothing, file, link_inside, link_outside, dangling_link, folder };
    const struct Case {
        const char* what;
        At at;
        Existing existing;
        bool written;
    } cases[] = {
        {"a new name", At::nothing, Existing::keep, true},
        {"a new name, replacing", At::nothing, Existing::replace, true},
        {"a file, kept", At::file, Existing::keep, false},
        {"a file, replaced", At::file, Existing::replace, true},
        {"a link into the folder, kept", At::link_inside, Existing::keep, false},
        {"a link into the folder, replaced as a link", At::link_inside, Existing::replace, true},
        {"a link out of the folder, replaced as a link", At::link_outside, Existing::replace, true},
        {"a link to nothing, kept", At::dangling_link, Existing::keep, false},
        {"a link to nothing, replaced", At::dangling_link, Existing::replace, true},
        {"a folder, kept", At::folder, Existing::keep, false},
        {"a folder, never replaced", At::folder, Existing::replace, false},
    };
    for (const Case& c : cases) {
        testing_support::SettingsSandbox box;
        const fs::path folder = box.root() / "folder";
        const fs::path outside = box.root() / "outside";
        fs::create_directories(folder);
        fs::create_directories(outside);
        std::ofstream(outside / "theirs.wav") << "outside";
        for (const char* name : {"out.wav.tmp", ".out.wav.tmp", ".out.wav.1-0000000000000000.tmp", "kept.wav"}) {
            std::ofstream(folder / name) << "the user's " << name;
        }
        const fs::path target = folder / "out.wav";
        switch (c.at) {
            case At::nothing: break;
            case At::file: std::ofstream(target) << "old"; break;
            case At::link_inside: fs::create_symlink("kept.wav", target); break;
            case At::link_outside: fs::create_symlink(outside / "theirs.wav", target); break;
            case At::dangling_link: fs::create_symlink("nowhere.wav", target); break;
            case At::folder: fs::create_directories(target / "inner"); break;
        }
        const auto before = testing_support::snapshot(folder);
        const auto outside_before = testing_support::snapshot(outside);

        const core::Status status = core::write_file(target, "new bytes", c.existing);
        EXPECT_EQ(status.ok(), c.written) << c.what;
        const auto after = testing_support::snapshot(folder);
        if (c.written) {
            EXPECT_EQ(after.at("out.wav"), "new bytes") << c.what;
            EXPECT_EQ(testing_support::first_lost(before, after, {"out.wav"}), "") << c.what;
        } else {
            EXPECT_TRUE(status.error().starts_with("could not write " + target.string() + ": ")) << status.error();
            EXPECT_EQ(after, before) << c.what;
        }
        for (const auto& [path, what] : after) EXPECT_TRUE(before.count(path) || path == "out.wav") << path;
        EXPECT_EQ(testing_support::snapshot(outside), outside_before) << c.what;
    }
}

// A temporary file that is never moved into place is gone with its PendingFile; one that is, stays only as
// the target.
TEST(WriteFile, APendingFileNotMovedLeavesNothing) {
    testing_support::SettingsSandbox box;
    const fs::path target = box.root() / "state.json";
    {
        core::PendingFile file(target);
        ASSERT_EQ(file.error(), 0);
        ASSERT_EQ(::write(file.fd(), "x", 1), 1);
        EXPECT_EQ(file.temporary().parent_path(), box.root());
        EXPECT_TRUE(file.temporary().filename().string().starts_with(".state.json."));
    }
    {
        core::PendingFile file(target);
        ASSERT_EQ(file.finish(), 0);
    }
    for (const auto& e : fs::directory_iterator(box.root())) {
        EXPECT_TRUE(e.path() == box.settings() || e.path() == box.home()) << e.path();
    }
}

}  // namespace
