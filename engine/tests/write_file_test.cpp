// core::write_file, the one writer of whole files: what it does with each kind of entry at its target, with and
// without leave to replace it, and that it leaves nothing else behind or changed (the user's "{name}.tmp" and
// its own hidden temporary's look-alikes included), also when it fails; and that a replace keeps what the user
// set on the file: its mode and owner, the links that lead to it, the other names it has.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "core/write_file.h"
#include "support/settings_sandbox.h"
#include "support/user_files.h"

namespace {

namespace fs = std::filesystem;
using core::Existing;

TEST(WriteFile, ReplacesOnlyItsTargetAndLeavesNothingBehind) {
    enum class At { nothing, file, link_inside, link_outside, dangling_link, folder };
    // `lands`: where the bytes go, relative to the folder ("" for none); a link stays and the file it names
    // is replaced.
    const struct Case {
        const char* what;
        At at;
        Existing existing;
        bool written;
        const char* lands;
    } cases[] = {
        {"a new name", At::nothing, Existing::keep, true, "out.wav"},
        {"a new name, replacing", At::nothing, Existing::replace, true, "out.wav"},
        {"a file, kept", At::file, Existing::keep, false, ""},
        {"a file, replaced", At::file, Existing::replace, true, "out.wav"},
        {"a link into the folder, kept", At::link_inside, Existing::keep, false, ""},
        {"a link into the folder, written through", At::link_inside, Existing::replace, true, "kept.wav"},
        {"a link out of the folder, written through", At::link_outside, Existing::replace, true, "../outside/theirs.wav"},
        {"a link to nothing, kept", At::dangling_link, Existing::keep, false, ""},
        {"a link to nothing, gets the file it names", At::dangling_link, Existing::replace, true, "nowhere.wav"},
        {"a folder, kept", At::folder, Existing::keep, false, ""},
        {"a folder, never replaced", At::folder, Existing::replace, false, ""},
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
        const std::string lands = c.lands;
        if (c.written) {
            EXPECT_EQ(testing_support::file_bytes(folder / lands), "new bytes") << c.what;
            EXPECT_EQ(testing_support::first_lost(before, after, {lands}), "") << c.what;
            if (lands != "out.wav") {
                EXPECT_EQ(after.at("out.wav"), before.at("out.wav")) << c.what << ": the link";
            }
        } else {
            EXPECT_TRUE(status.error().starts_with("could not write " + target.string() + ": ")) << status.error();
            EXPECT_EQ(after, before) << c.what;
        }
        for (const auto& [path, what] : after) EXPECT_TRUE(before.count(path) || path == lands) << path;
        auto outside_expected = outside_before;
        if (lands.starts_with("../outside/")) outside_expected["theirs.wav"] = "new bytes";
        EXPECT_EQ(testing_support::snapshot(outside), outside_expected) << c.what;
    }
}

// Replacing keeps what the user set: the mode, the owner and group, every link on the way to the file (a chain,
// relative and absolute), and the other names of a file with hard links, which all show the new content.
TEST(WriteFile, AReplaceKeepsWhatTheUserSetOnTheFile) {
    const bool root = ::geteuid() == 0;
    const struct Case {
        const char* what;
        mode_t mode;
        // Made in the sandbox: the target "in/out.json" and what stands behind it.
        void (*make)(const fs::path& box);
        const char* lands;  // the file that gets the bytes, relative to the sandbox
    } cases[] = {
        {"a plain file", 0644, [](const fs::path& b) { std::ofstream(b / "in/out.json") << "old"; }, "in/out.json"},
        {"a private file", 0600, [](const fs::path& b) { std::ofstream(b / "in/out.json") << "old"; }, "in/out.json"},
        {"a group-readable file", 0640, [](const fs::path& b) { std::ofstream(b / "in/out.json") << "old"; },
         "in/out.json"},
        {"an executable file", 0750, [](const fs::path& b) { std::ofstream(b / "in/out.json") << "old"; },
         "in/out.json"},
        {"a relative link to a private file", 0600,
         [](const fs::path& b) {
             std::ofstream(b / "synced/rig.json") << "old";
             fs::create_symlink("../synced/rig.json", b / "in/out.json");
         },
         "synced/rig.json"},
        {"an absolute link", 0640,
         [](const fs::path& b) {
             std::ofstream(b / "synced/rig.json") << "old";
             fs::create_symlink(b / "synced/rig.json", b / "in/out.json");
         },
         "synced/rig.json"},
        {"a chain of links", 0600,
         [](const fs::path& b) {
             std::ofstream(b / "synced/rig.json") << "old";
             fs::create_symlink("rig.json", b / "synced/step.json");
             fs::create_symlink(b / "synced/step.json", b / "other/hop.json");
             fs::create_symlink("../other/hop.json", b / "in/out.json");
         },
         "synced/rig.json"},
        {"a file with two more names", 0600,
         [](const fs::path& b) {
             std::ofstream(b / "in/out.json") << "the old content, longer than the new";
             fs::create_hard_link(b / "in/out.json", b / "synced/rig.json");
             fs::create_hard_link(b / "in/out.json", b / "in/copy.json");
         },
         "in/out.json"},
        {"a link to a file with another name", 0644,
         [](const fs::path& b) {
             std::ofstream(b / "synced/rig.json") << "old";
             fs::create_hard_link(b / "synced/rig.json", b / "other/rig.json");
             fs::create_symlink("../synced/rig.json", b / "in/out.json");
         },
         "synced/rig.json"},
    };
    for (const Case& c : cases) {
        testing_support::SettingsSandbox sandbox;
        const fs::path box = sandbox.root() / "box";
        for (const char* folder : {"in", "synced", "other"}) fs::create_directories(box / folder);
        c.make(box);
        ASSERT_EQ(::chmod((box / c.lands).c_str(), c.mode), 0) << c.what;
        if (root) {
            ASSERT_EQ(::chown((box / c.lands).c_str(), 4321, 4322), 0) << c.what;
        }
        const auto before = testing_support::snapshot(box);
        const auto settings_before = testing_support::settings_of(box);

        const core::Status status = core::write_file(box / "in/out.json", "new", Existing::replace);
        ASSERT_TRUE(status.ok()) << c.what << ": " << status.error();

        const auto after = testing_support::snapshot(box);
        EXPECT_EQ(testing_support::settings_of(box), settings_before) << c.what;
        auto expected = before;
        for (auto& [path, what] : expected) {
            if (!what.starts_with("-> ") && what != "/" && fs::equivalent(box / path, box / c.lands)) {
                what = "new";
            }
        }
        EXPECT_EQ(after, expected) << c.what;
        struct stat st {};
        ASSERT_EQ(::stat((box / c.lands).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.what;
        if (root) {
            EXPECT_EQ(st.st_uid, 4321u) << c.what;
        }
    }
}

// A chain of links that never ends is refused naming the target; nothing is written.
TEST(WriteFile, ALoopOfLinksIsRefused) {
    testing_support::SettingsSandbox box;
    fs::create_symlink("b.json", box.root() / "a.json");
    fs::create_symlink("a.json", box.root() / "b.json");
    const auto before = testing_support::snapshot(box.root());
    const core::Status status = core::write_file(box.root() / "a.json", "new", Existing::replace);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "could not write " + (box.root() / "a.json").string() + ": " +
                                  std::generic_category().message(ELOOP));
    EXPECT_EQ(testing_support::snapshot(box.root()), before);
}

// A write in place that stops partway (here at the file-size limit) leaves the whole new content in the
// temporary file, which the message names, and which outlives the PendingFile.
TEST(WriteFile, AnInPlaceWriteCutOffKeepsAWholeCopy) {
    testing_support::SettingsSandbox box;
    const fs::path target = box.root() / "rig.json";
    std::ofstream(target) << "old";
    fs::create_hard_link(target, box.root() / "synced.json");
    const std::string bytes(200000, 'n');
    fs::path temporary;
    std::string note;
    int err = 0;
    {
        core::PendingFile file(target);
        ASSERT_EQ(file.error(), 0);
        ASSERT_EQ(::write(file.fd(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ASSERT_EQ(file.finish(), 0);
        temporary = file.temporary();
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit was {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
        struct rlimit limit = was;
        limit.rlim_cur = 65536;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        err = file.move(Existing::replace);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &was), 0);
        note = file.kept_note();
    }
    EXPECT_EQ(err, EFBIG);
    EXPECT_EQ(note, "; the new content is whole in " + temporary.string());
    EXPECT_EQ(testing_support::file_bytes(temporary), bytes);
    EXPECT_TRUE(fs::equivalent(target, box.root() / "synced.json"));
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
