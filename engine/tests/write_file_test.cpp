// core::write_file, the one writer of whole files: what it does with each kind of entry at its target, with and
// without leave to replace it, and that it leaves nothing else behind or changed (the user's "{name}.tmp" and
// its own hidden temporary's look-alikes included), also when it fails; and that a replace keeps what the user
// set on the file: its mode and owner, the links that lead to it, the other names it has; that it follows no
// link another account planted in a shared folder, writes into FIFOs and devices rather than replacing them,
// refuses what the writer may not write, never waits on a name swapped for a FIFO mid-write, and says what a
// shell says of a name ending in "/", a full disk and a file-size limit. (Other accounts' reads and files, and
// ACLs: write_file_accounts_test.cpp.)
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/write_file.h"
#include "core/write_stream.h"
#include "support/other_user.h"
#include "support/settings_sandbox.h"
#include "support/user_files.h"

namespace {

namespace fs = std::filesystem;
using core::Existing;
using testing_support::kFolderOwnerUid;
using testing_support::kOtherGid;
using testing_support::kOtherUid;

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
        // A change of owner clears these bits: the owner is given first.
        {"a set-id file", 06750, [](const fs::path& b) { std::ofstream(b / "in/out.json") << "old"; },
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
        if (root) {
            ASSERT_EQ(::chown((box / c.lands).c_str(), 4321, 4322), 0) << c.what;
        }
        ASSERT_EQ(::chmod((box / c.lands).c_str(), c.mode), 0) << c.what;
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
        err = file.move();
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

// A link another account made in a folder that every user may write to and whose sticky bit is set (as /tmp)
// is never followed, at any hop of a chain and on the way to a folder, whatever the machine's protected-link
// setting: the write is refused naming the link and its owner, and nothing anywhere changes. The writer's own
// links there, the folder owner's, and other accounts' links in folders without both bits are followed.
TEST(WriteFile, ALinkAnotherAccountMadeInASharedFolderIsNotFollowed) {
    if (!testing_support::running_as_root()) GTEST_SKIP() << "giving links to other accounts needs root";
    const struct Case {
        const char* what;
        mode_t shared_mode;
        uid_t folder_owner, link_owner;  // of the folder "shared" and of the link in it
        const char* link;                // the link in "shared" and what it holds
        const char* link_to;
        const char* target;              // written, relative to the box
        const char* via;                 // when set, the target is the writer's own link holding this
        const char* lands;               // where the bytes go, relative to the box; empty: refused
    } cases[] = {
        {"another account's link", 01777, 0, kOtherUid, "out.json", "../home/notes.txt", "shared/out.json", nullptr,
         ""},
        {"the folder owner's link", 01777, kFolderOwnerUid, kFolderOwnerUid, "out.json", "../home/notes.txt",
         "shared/out.json", nullptr, "home/notes.txt"},
        {"the writer's own link", 01777, kFolderOwnerUid, 0, "out.json", "../home/notes.txt", "shared/out.json",
         nullptr, "home/notes.txt"},
        {"another account's link, the folder not sticky", 0777, kFolderOwnerUid, kOtherUid, "out.json",
         "../home/notes.txt", "shared/out.json", nullptr, "home/notes.txt"},
        {"another account's link, the folder sticky but not writable by all", 01775, kFolderOwnerUid, kOtherUid,
         "out.json", "../home/notes.txt", "shared/out.json", nullptr, "home/notes.txt"},
        {"another account's link as the second hop", 01777, 0, kOtherUid, "out.json", "../home/notes.txt",
         "home/out.json", "../shared/out.json", ""},
        {"another account's link to a folder on the way", 01777, 0, kOtherUid, "dir", "../home", "shared/dir/notes.txt",
         nullptr, ""},
        {"another account's link to nothing", 01777, 0, kOtherUid, "out.json", "../home/new.json", "shared/out.json",
         nullptr, ""},
    };
    for (const Case& c : cases) {
        testing_support::SettingsSandbox sandbox;
        const fs::path box = fs::canonical(sandbox.root()) / "box";
        fs::create_directories(box / "home");
        fs::create_directories(box / "shared");
        std::ofstream(box / "home/notes.txt") << "my notes";
        ASSERT_EQ(::chmod((box / "home/notes.txt").c_str(), 0600), 0);
        ASSERT_EQ(::chown((box / "shared").c_str(), c.folder_owner, kOtherGid), 0);
        ASSERT_EQ(::chmod((box / "shared").c_str(), c.shared_mode), 0);
        const fs::path link = box / "shared" / c.link;
        fs::create_symlink(c.link_to, link);
        ASSERT_EQ(::lchown(link.c_str(), c.link_owner, kOtherGid), 0);
        if (c.via) fs::create_symlink(c.via, box / c.target);
        const auto before = testing_support::snapshot(box);
        const auto settings_before = testing_support::settings_of(box);

        const core::Status status = core::write_file(box / c.target, "new", Existing::replace);

        const std::string lands = c.lands;
        auto expected = before;
        if (!lands.empty()) expected[lands] = "new";
        EXPECT_EQ(testing_support::snapshot(box), expected) << c.what;
        EXPECT_EQ(testing_support::settings_of(box), settings_before) << c.what;
        if (lands.empty()) {
            ASSERT_FALSE(status.ok()) << c.what;
            // The owner by number, and by name where the machine has one for it.
            const std::string error = status.error();
            EXPECT_TRUE(error.starts_with(fmt::format("could not write {}: {} is a link of uid {}",
                                                      (box / c.target).string(), link.string(), kOtherUid)))
                << c.what << ": " << error;
            EXPECT_TRUE(error.ends_with(fmt::format(" in {}, a folder that every user may write to: links there are "
                                                    "followed only when they are the writer's own or the folder "
                                                    "owner's",
                                                    (box / "shared").string())))
                << c.what << ": " << error;
        } else {
            EXPECT_TRUE(status.ok()) << c.what << ": " << status.error();
        }
    }
}

// The device a test may write into and see left a device: one of its own made with mknod when it runs as root
// (so that a fault never replaces the machine's), else the machine's own, which a user cannot replace.
fs::path device(const fs::path& folder, const char* name, unsigned minor_number) {
    if (!testing_support::running_as_root()) return fs::path("/dev") / name;
    const fs::path made = folder / name;
    return ::mknod(made.c_str(), S_IFCHR | 0666, ::makedev(1, minor_number)) == 0 ? made : fs::path();
}

// A FIFO, a device or a socket at the target is never replaced: the bytes go into a FIFO a program reads from and
// into a device as a shell's redirection writes them, through links and the process's own descriptors (as
// /dev/stdout leads to them) too; a FIFO nobody reads, a device that takes no bytes and a socket are refused with
// a message, at once, and a write that must keep what stands at its target leaves a FIFO alone. Each stays what
// it was, and nothing else changes.
TEST(WriteFile, AFifoOrADeviceAtTheTargetIsWrittenIntoAndStays) {
    enum class At { fifo, null, full, socket, pipe };
    const struct Case {
        const char* what;
        At at;
        bool link;       // the target is a link to it
        bool reader;     // a program reads the FIFO
        Existing existing;
        const char* error;  // what the message says after "could not write {target}: ", "{at}" for its path
    } cases[] = {
        {"a FIFO a program reads", At::fifo, false, true, Existing::replace, nullptr},
        {"a link to a FIFO a program reads", At::fifo, true, true, Existing::replace, nullptr},
        {"a FIFO nobody reads", At::fifo, false, false, Existing::replace,
         "{at} is a FIFO that no program is reading from"},
        {"a FIFO, kept", At::fifo, false, true, Existing::keep, "File exists"},
        {"a null device", At::null, false, false, Existing::replace, nullptr},
        {"a link to a null device", At::null, true, false, Existing::replace, nullptr},
        {"a device that takes no bytes", At::full, false, false, Existing::replace, "No space left on device"},
        {"a socket", At::socket, false, false, Existing::replace,
         "{at} is a socket, which cannot be written as a file"},
        {"a pipe of the process", At::pipe, false, true, Existing::replace, nullptr},
        {"a link to a pipe of the process", At::pipe, true, true, Existing::replace, nullptr},
    };
    for (const Case& c : cases) {
        testing_support::SettingsSandbox sandbox;
        const fs::path box = fs::canonical(sandbox.root()) / "box";
        fs::create_directories(box);
        std::ofstream(box / "other.txt") << "the user's";
        fs::path at;
        int read_end = -1, pipe_fds[2] = {-1, -1};
        switch (c.at) {
            case At::fifo:
                at = box / "fifo";
                ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
                if (c.reader) read_end = ::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                break;
            case At::null: at = device(box, "null", 3); break;
            case At::full: at = device(box, "full", 7); break;
            case At::socket: {
                at = box / "socket";
                ASSERT_TRUE(testing_support::make_socket(at)) << at;
                break;
            }
            case At::pipe:
                ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
                read_end = pipe_fds[0];
                at = fmt::format("/proc/self/fd/{}", pipe_fds[1]);
                break;
        }
        if (at.empty()) {
            ADD_FAILURE() << c.what << ": root could not make a device node here";
            continue;
        }
        const fs::path target = c.link ? box / "out.wav" : at;
        if (c.link) fs::create_symlink(at, target);
        struct stat was {};
        ASSERT_EQ(::stat(at.c_str(), &was), 0);
        const auto before = testing_support::snapshot(box);
        const auto settings_before = testing_support::settings_of(box);

        ::alarm(60);  // a write that waits for a reader ends the test rather than holding it for ever
        const core::Status status = core::write_file(target, "new bytes", c.existing);
        ::alarm(0);

        std::string got;
        char buffer[256];
        for (ssize_t n; read_end >= 0 && (n = ::read(read_end, buffer, sizeof buffer)) > 0;) {
            got.append(buffer, std::size_t(n));
        }
        EXPECT_EQ(status.ok(), c.error == nullptr) << c.what << ": " << (status.ok() ? "" : status.error());
        if (c.error) {
            std::string error = c.error;
            if (const std::size_t p = error.find("{at}"); p != std::string::npos) error.replace(p, 4, at.string());
            EXPECT_EQ(status.error(), "could not write " + target.string() + ": " + error) << c.what;
        }
        if (read_end >= 0) {
            EXPECT_EQ(got, c.error ? "" : "new bytes") << c.what;
        }
        struct stat now {};
        ASSERT_EQ(::stat(at.c_str(), &now), 0) << c.what;
        EXPECT_EQ(now.st_mode, was.st_mode) << c.what;
        EXPECT_EQ(now.st_rdev, was.st_rdev) << c.what;
        for (const int fd : {read_end, pipe_fds[1]}) {
            if (fd >= 0) ::close(fd);
        }
        EXPECT_EQ(testing_support::snapshot(box), before) << c.what;
        EXPECT_EQ(testing_support::settings_of(box), settings_before) << c.what;
    }
}

// A FIFO whose reader goes away before the bytes come fails the write ("Broken pipe") and the process goes on: the
// signal the broken pipe raises is not left to end it.
TEST(WriteFile, AFifoWhoseReaderLeavesFailsTheWriteAndTheProcessGoesOn) {
    ::signal(SIGPIPE, SIG_DFL);  // as a program starts, whatever the one that started the test set
    testing_support::SettingsSandbox sandbox;
    const fs::path fifo = sandbox.root() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    core::PendingFile file(fifo);
    ASSERT_EQ(file.error(), 0) << file.reason(file.error());
    ::close(reader);
    ASSERT_EQ(::write(file.fd(), "new bytes", 9), 9);
    ASSERT_EQ(file.finish(), 0);
    EXPECT_EQ(file.move(), EPIPE);
    EXPECT_EQ(file.reason(EPIPE), "Broken pipe");
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// A file's bytes, also where its mode lets nobody but root read them (given read for a moment).
std::string bytes_even_unreadable(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return "(none)";
    if (testing_support::running_as_root() || (st.st_mode & S_IRUSR)) return testing_support::file_bytes(file);
    ::chmod(file.c_str(), st.st_mode | S_IRUSR);
    std::string bytes = testing_support::file_bytes(file);
    ::chmod(file.c_str(), st.st_mode & 07777);
    return bytes;
}

// What the writer may not write is refused as a shell's redirection refuses it, with nothing changed, whatever
// the file's other names and the links to it; a file it may write but not read is written, under all its names,
// and keeps its mode. A file in a folder that takes no new file is written into, as a shell's redirection writes
// into it (its content whole first in a temporary file elsewhere, which is gone afterwards), also behind a link
// and with another name. Run as another account when the test runs as root (root may write them all).
TEST(WriteFile, WhatTheWriterMayNotWriteIsRefusedAndWhatItMayNotReadIsWritten) {
    const struct Case {
        const char* what;
        mode_t mode;          // of in/rig.json
        bool hard_link;       // in/rig.json has the other name in/copy.json
        bool through_link;    // the target is in/link.json, a link to rig.json
        mode_t folder;        // of in
        const char* error;    // after "could not write {target}: "; null: written
    } cases[] = {
        {"a read-only file", 0444, false, false, 0755, "Permission denied"},
        {"a read-only file with another name", 0444, true, false, 0755, "Permission denied"},
        {"a read-only file behind a link", 0444, false, true, 0755,
         "Permission denied ({in}/rig.json, where its link leads)"},
        {"a file of no permissions", 0000, true, false, 0755, "Permission denied"},
        {"a write-only file", 0200, false, false, 0755, nullptr},
        {"a write-only file with another name", 0200, true, false, 0755, nullptr},
        {"a write-only file behind a link", 0200, false, true, 0755, nullptr},
        {"a file in a folder that takes no new file", 0600, false, false, 0555, nullptr},
        {"a file with another name, behind a link, in a folder that takes no new file", 0640, true, true, 0555,
         nullptr},
        {"a read-only file in a folder that takes no new file", 0444, false, false, 0555, "Permission denied"},
    };
    for (const Case& c : cases) {
        testing_support::SettingsSandbox sandbox;
        const fs::path box = fs::canonical(sandbox.root()) / "box";
        const fs::path in = box / "in";
        fs::create_directories(in);
        std::ofstream(in / "rig.json") << "old content";
        if (c.hard_link) fs::create_hard_link(in / "rig.json", in / "copy.json");
        if (c.through_link) fs::create_symlink("rig.json", in / "link.json");
        if (testing_support::running_as_root()) {
            for (const fs::path& p : {sandbox.root(), box, in, in / "rig.json"}) {
                ASSERT_EQ(::chown(p.c_str(), kOtherUid, kOtherGid), 0);
            }
        }
        ASSERT_EQ(::chmod((in / "rig.json").c_str(), c.mode), 0);
        ASSERT_EQ(::chmod(in.c_str(), c.folder), 0);
        const auto before = testing_support::snapshot(box);
        const auto settings_before = testing_support::settings_of(box);
        const fs::path target = in / (c.through_link ? "link.json" : "rig.json");

        const std::string answer = testing_support::as_unprivileged_user([&] {
            const core::Status status = core::write_file(target, "new", Existing::replace);
            return status.ok() ? std::string("written") : status.error();
        });

        if (c.error) {
            std::string error = c.error;
            if (const std::size_t p = error.find("{in}"); p != std::string::npos) error.replace(p, 4, in.string());
            EXPECT_EQ(answer, "could not write " + target.string() + ": " + error) << c.what;
            EXPECT_EQ(bytes_even_unreadable(in / "rig.json"), "old content") << c.what;
        } else {
            EXPECT_EQ(answer, "written") << c.what;
            EXPECT_EQ(bytes_even_unreadable(in / "rig.json"), "new") << c.what;
        }
        EXPECT_EQ(testing_support::settings_of(box), settings_before) << c.what;
        const auto after = testing_support::snapshot(box);
        auto expected = before;
        const bool readable = testing_support::running_as_root() || (c.mode & S_IRUSR);
        for (const char* name : {"in/rig.json", "in/copy.json"}) {
            if (!c.error && expected.count(name)) expected[name] = readable ? "new" : "";
        }
        ::chmod(in.c_str(), 0755);
        EXPECT_EQ(after, expected) << c.what;
    }
}

// What another program does at a step of a write: move the name's file aside and put a FIFO nobody reads there.
struct Swap {
    core::WriteStep at;
    fs::path aside;
    bool done = false;
};

void swap_for_fifo(core::WriteStep step, const fs::path& file, void* context) {
    auto* swap = static_cast<Swap*>(context);
    if (step != swap->at || swap->done) return;
    swap->done = true;
    if (fs::exists(fs::symlink_status(file))) fs::rename(file, swap->aside);
    ::mkfifo(file.c_str(), 0600);
}

// A name swapped for a FIFO that nobody reads, at any step of a write of a new file, a file or a file with
// another name: the write never waits, fails naming the file, and leaves no temporary file; the FIFO stays, and
// the user's file, moved aside, is as it was.
TEST(WriteFile, ANameSwappedForAFifoAtAnyStepFailsAtOnceAndLeavesNothing) {
    enum class At { nothing, file, hard_linked };
    const struct Kind {
        const char* what;
        At at;
    } kinds[] = {{"a new file", At::nothing}, {"a file", At::file}, {"a file with another name", At::hard_linked}};
    const struct Step {
        const char* what;
        core::WriteStep at;
    } steps[] = {{"after the look", core::WriteStep::looked},
                 {"once the temporary file is made", core::WriteStep::made},
                 {"as the content is finished", core::WriteStep::finishing},
                 {"just before the file takes the content", core::WriteStep::moving}};
    for (const Kind& k : kinds) {
        for (const Step& step : steps) {
            const std::string what = fmt::format("{}, {}", k.what, step.what);
            testing_support::SettingsSandbox sandbox;
            const fs::path box = fs::canonical(sandbox.root()) / "box";
            fs::create_directories(box);
            const fs::path target = box / "out.json";
            if (k.at != At::nothing) std::ofstream(target) << "the user's old content";
            if (k.at == At::hard_linked) fs::create_hard_link(target, box / "other name.json");
            auto expected = testing_support::snapshot(box);
            if (k.at != At::nothing) expected["aside.json"] = expected["out.json"];
            expected["out.json"] = "| fifo";

            Swap swap{step.at, box / "aside.json"};
            core::set_write_step_hook(swap_for_fifo, &swap);
            ::alarm(20);  // a write that waits on the FIFO ends the test rather than holding it for ever
            const core::Status status = core::write_file(target, "new", Existing::replace);
            ::alarm(0);
            core::set_write_step_hook(nullptr);

            EXPECT_TRUE(swap.done) << what;
            ASSERT_FALSE(status.ok()) << what;
            EXPECT_EQ(status.error(), fmt::format("could not write {}: {} changed while it was being written",
                                                  target.string(), target.string()))
                << what;
            EXPECT_EQ(testing_support::snapshot(box), expected) << what;
        }
    }
}

// A name ending in "/" names a folder, as for a shell: refused as "Is a directory" where it is one or nothing
// stands, as "Not a directory" where a file stands (also behind a link), and nothing is made or changed.
TEST(WriteFile, ANameEndingInASlashIsAFolder) {
    const struct Case {
        const char* what;
        const char* name;
        Existing existing;
        const char* error;
    } cases[] = {
        {"a missing folder", "newdir/", Existing::replace, "Is a directory"},
        {"a missing folder, kept", "newdir/", Existing::keep, "Is a directory"},
        {"a folder", "dir/", Existing::replace, "Is a directory"},
        {"a link to a folder", "dirlink/", Existing::replace, "Is a directory"},
        {"a file", "f/", Existing::replace, "Not a directory"},
        {"a link to a file", "link/", Existing::replace, "Not a directory"},
    };
    for (const Case& c : cases) {
        testing_support::SettingsSandbox sandbox;
        const fs::path box = sandbox.root() / "box";
        fs::create_directories(box / "dir");
        std::ofstream(box / "f") << "old";
        fs::create_symlink("f", box / "link");
        fs::create_symlink("dir", box / "dirlink");
        const auto before = testing_support::snapshot(box);
        const fs::path target = box / c.name;
        const core::Status status = core::write_file(target, "new", c.existing);
        ASSERT_FALSE(status.ok()) << c.what;
        EXPECT_EQ(status.error(), fmt::format("could not write {}: {}", target.string(), c.error)) << c.what;
        EXPECT_EQ(testing_support::snapshot(box), before) << c.what;
    }
}

// Runs `body` in a forked child, its answer back through a pipe.
template <typename Body>
std::string in_child(Body&& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "cannot make a pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        const std::string answer = body();
        if (::write(pipe_fds[1], answer.data(), answer.size())) {
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string answer;
    char buffer[1024];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, std::size_t(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) answer += "; the child ended abnormally";
    return answer;
}

// A write that runs out of room on a small file system (where the test may mount one: root, in a mount namespace
// of its own) or past the file-size limit (SIGXFSZ ignored, as a shell's `ulimit -f` with the signal ignored)
// fails with the system's own reason for it, not a later step's, and leaves everything as it was: the old file
// whole, its other names too, no temporary file. Where the room for a file with another name is missing, the
// write stops before the first byte goes into it.
TEST(WriteFile, AFullDiskOrASizeLimitSaysSoAndLeavesNothing) {
    enum class Limit { disk, size };
    enum class At { nothing, file, hard_linked };
    const struct Case {
        const char* what;
        Limit limit;
        At at;
        std::size_t bytes;
        const char* error;
    } cases[] = {
        {"a new file on a full disk", Limit::disk, At::nothing, 300000, "No space left on device"},
        {"a file replaced on a full disk", Limit::disk, At::file, 300000, "No space left on device"},
        {"a file with another name, without room for its new size", Limit::disk, At::hard_linked, 150000,
         "No space left on device"},
        {"a new file past the size limit", Limit::size, At::nothing, 200000, "File too large"},
        {"a file replaced past the size limit", Limit::size, At::file, 200000, "File too large"},
    };
    for (const Case& c : cases) {
        testing_support::SettingsSandbox sandbox;
        const fs::path folder = sandbox.root() / "small";
        fs::create_directories(folder);
        const auto body = [&]() -> std::string {
            if (c.limit == Limit::disk) {
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0) {
                    return fmt::format("skip: no small file system could be mounted ({})", std::strerror(errno));
                }
            }
            const fs::path target = folder / "out.wav";
            if (c.at != At::nothing) std::ofstream(target) << std::string(40000, 'o');
            if (c.at == At::hard_linked) fs::create_hard_link(target, folder / "other name.wav");
            const auto before = testing_support::snapshot(folder);
            struct rlimit was {};
            ::getrlimit(RLIMIT_FSIZE, &was);
            if (c.limit == Limit::size) {
                ::signal(SIGXFSZ, SIG_IGN);
                struct rlimit limit = was;
                limit.rlim_cur = 65536;
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            const core::Status status = core::write_file(target, std::string(c.bytes, 'n'), Existing::replace);
            ::setrlimit(RLIMIT_FSIZE, &was);
            std::string wrong;
            const std::string expected = fmt::format("could not write {}: {}", target.string(), c.error);
            if (status.ok()) wrong += "; written";
            if (!status.ok() && status.error() != expected) wrong += "; said \"" + status.error() + "\"";
            if (testing_support::snapshot(folder) != before) wrong += "; the folder changed";
            return wrong;
        };
        if (c.limit == Limit::disk && !testing_support::running_as_root()) {
            std::cout << c.what << ": skipped, mounting a small file system needs root\n";
            continue;
        }
        const std::string answer = c.limit == Limit::disk ? in_child(body) : body();
        if (answer.starts_with("skip: ")) {
            std::cout << c.what << ": skipped, " << answer.substr(6) << "\n";
            continue;
        }
        EXPECT_EQ(answer, "") << c.what;
    }
}

}  // namespace

// Reads a pipe or FIFO on a thread of its own, slower than a writer fills it (a pause after every read), until
// every writer has closed it: what it was sent. Started once a writer has it open (a FIFO without one reads as
// ended).
struct SlowReader {
    int fd;
    std::string got;
    std::thread thread;
    explicit SlowReader(int read_end) : fd(read_end) {}
    void start() {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        thread = std::thread([this] {
            char buffer[8192];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) break;
                got.append(buffer, std::size_t(n));
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    const std::string& all() {
        if (thread.joinable()) thread.join();
        return got;
    }
    ~SlowReader() {
        all();
        ::close(fd);
    }
};

// A target that names one of the process's own descriptors (/proc/self/fd/N, /dev/fd/N, /dev/stdout, a link to
// one of them) is that open stream, as a shell's redirection set it up: the bytes are appended where it appends,
// written at its offset otherwise (which they move on), into the file whatever names it has left (a second hard
// link sees them, a deleted file gets them), or into the pipe. Nothing is made or renamed beside the file its
// link text names. Both ways of delivering (gathered and written at move(), or written as they go) land the same.
TEST(WriteFile, AProcesssOwnDescriptorIsTheStreamItNames) {
    enum class Kind { append, offset, second_link, deleted, pipe };
    const struct Case {
        const char* what;
        Kind kind;
    } cases[] = {
        {"a file opened for appending, with content (>>)", Kind::append},
        {"a file opened at an offset (<> and a seek)", Kind::offset},
        {"a file with a second hard link (>)", Kind::second_link},
        {"a file deleted while open (exec 5>>f; rm f)", Kind::deleted},
        {"a pipe", Kind::pipe},
    };
    enum class Named { proc_self, dev_fd, link_to_dev_fd, dev_stdout };
    const std::string bytes = "new bytes";
    const std::string old = "the user's old content, longer than the new";
    for (const Case& c : cases) {
        for (const Named named : {Named::proc_self, Named::dev_fd, Named::link_to_dev_fd, Named::dev_stdout}) {
            for (const core::Streaming streaming : {core::Streaming::gathered, core::Streaming::as_written}) {
                const std::string where = fmt::format("{}, named {}, {}", c.what, int(named),
                                                      streaming == core::Streaming::gathered ? "gathered" : "as written");
                testing_support::SettingsSandbox sandbox;
                const fs::path box = fs::canonical(sandbox.root()) / "box";
                fs::create_directories(box);
                const fs::path file = box / "log";
                std::ofstream(file, std::ios::binary) << old;
                int fd = -1, pipe_fds[2] = {-1, -1};
                std::optional<SlowReader> reader;
                off_t start = 0;
                switch (c.kind) {
                    case Kind::append:
                    case Kind::deleted: fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CLOEXEC); break;
                    case Kind::offset:
                        fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
                        start = ::lseek(fd, 4, SEEK_SET);
                        break;
                    case Kind::second_link:
                        fs::create_hard_link(file, box / "other name");
                        fd = ::open(file.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
                        break;
                    case Kind::pipe:
                        ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
                        fd = pipe_fds[1];
                        reader.emplace(pipe_fds[0]);
                        reader->start();
                        break;
                }
                ASSERT_GE(fd, 0) << where;
                if (c.kind == Kind::deleted) fs::remove(file);
                struct stat was {};
                ASSERT_EQ(::fstat(fd, &was), 0);
                // /dev/stdout: the descriptor is made the process's standard output for the write.
                int saved_stdout = -1;
                fs::path target;
                switch (named) {
                    case Named::proc_self: target = fmt::format("/proc/self/fd/{}", fd); break;
                    case Named::dev_fd: target = fmt::format("/dev/fd/{}", fd); break;
                    case Named::link_to_dev_fd:
                        target = box / "out.txt";
                        fs::create_symlink(fmt::format("/dev/fd/{}", fd), target);
                        break;
                    case Named::dev_stdout:
                        std::fflush(stdout);
                        saved_stdout = ::dup(STDOUT_FILENO);
                        ::dup2(fd, STDOUT_FILENO);
                        target = "/dev/stdout";
                        break;
                }
                const auto before = testing_support::snapshot(box);
                EXPECT_EQ(core::own_descriptor_of(target), named == Named::dev_stdout ? STDOUT_FILENO : fd) << where;

                core::Status status = core::Ok{};
                bool streamed = false;
                int descriptor = -1;
                {
                    core::PendingFile pending(target, Existing::replace, streaming);
                    streamed = pending.streams();
                    descriptor = pending.descriptor();
                    if (pending.streams()) {
                        int err = core::write_out(pending.fd(), bytes);
                        if (err == 0) err = pending.finish();
                        if (err == 0) err = pending.move();
                        if (err != 0) status = core::error(pending.reason(err));
                    } else {
                        status = core::write_file(pending, bytes);
                    }
                }
                if (saved_stdout >= 0) {
                    ::dup2(saved_stdout, STDOUT_FILENO);
                    ::close(saved_stdout);
                }
                EXPECT_TRUE(status.ok()) << where << ": " << (status.ok() ? "" : status.error());
                EXPECT_EQ(streamed, streaming == core::Streaming::as_written) << where;
                EXPECT_EQ(descriptor, named == Named::dev_stdout ? STDOUT_FILENO : fd) << where;
                std::string expected;
                switch (c.kind) {
                    case Kind::append:
                    case Kind::deleted: expected = old + bytes; break;
                    case Kind::offset: expected = old.substr(0, 4) + bytes + old.substr(4 + bytes.size()); break;
                    case Kind::second_link: expected = bytes; break;
                    case Kind::pipe: expected = bytes; break;
                }
                if (c.kind == Kind::pipe) {
                    ::close(fd);
                    EXPECT_EQ(reader->all(), expected) << where;
                } else {
                    // Read through the descriptor's own file: the deleted one has no name left.
                    std::string got(4096, '\0');
                    const ssize_t n = ::pread(fd, got.data(), got.size(), 0);
                    got.resize(std::size_t(std::max<ssize_t>(n, 0)));
                    EXPECT_EQ(got, expected) << where;
                    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), c.kind == Kind::offset ? start + off_t(bytes.size())
                                                                                 : off_t(expected.size()))
                        << where << ": the descriptor's offset, where the shell's next write goes";
                    struct stat now {};
                    ASSERT_EQ(::fstat(fd, &now), 0);
                    EXPECT_EQ(now.st_ino, was.st_ino) << where;
                    EXPECT_EQ(now.st_nlink, was.st_nlink) << where << ": no name was added or removed";
                    ::close(fd);
                }
                // The folder: the file the descriptor names has the new bytes, nothing else changed or was made.
                auto expected_box = before;
                for (auto& [name, what] : expected_box) {
                    if (c.kind != Kind::pipe && (name == "log" || name == "other name")) what = expected;
                }
                EXPECT_EQ(testing_support::snapshot(box), expected_box) << where;
            }
        }
    }
}

// A descriptor of the process that cannot take the bytes is refused with a message that says why, and nothing is
// written or made: one that is not open, one open for reading only, a folder's; and a write that must keep what
// stands at its target keeps the stream too.
TEST(WriteFile, ADescriptorThatCannotTakeTheBytesIsRefused) {
    testing_support::SettingsSandbox sandbox;
    const fs::path box = fs::canonical(sandbox.root()) / "box";
    fs::create_directories(box);
    std::ofstream(box / "file") << "the user's";
    const int read_only = ::open((box / "file").c_str(), O_RDONLY | O_CLOEXEC);
    const int folder = ::open(box.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int writable = ::open((box / "file").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    int closed = ::dup(writable);
    ::close(closed);
    const struct Case {
        int fd;
        Existing existing;
        std::string error;
    } cases[] = {
        {closed, Existing::replace, fmt::format("/dev/fd/{} is descriptor {} of this program, which is not open", closed, closed)},
        {read_only, Existing::replace,
         fmt::format("/dev/fd/{} is descriptor {} of this program, which is not open for writing", read_only, read_only)},
        {folder, Existing::replace, fmt::format("/dev/fd/{} is descriptor {} of this program, a folder", folder, folder)},
        {writable, Existing::keep, "File exists"},
    };
    const auto before = testing_support::snapshot(box);
    EXPECT_EQ(core::own_descriptor_of(box / "file"), -1);
    for (const Case& c : cases) {
        const fs::path target = fmt::format("/dev/fd/{}", c.fd);
        const core::Status status = core::write_file(target, "new bytes", c.existing);
        ASSERT_FALSE(status.ok()) << target;
        EXPECT_EQ(status.error(), "could not write " + target.string() + ": " + c.error);
        EXPECT_EQ(testing_support::snapshot(box), before) << target;
    }
    for (const int fd : {read_only, folder, writable}) ::close(fd);
}

// A FIFO or a pipe whose reader is slower than the writer gets more than a pipe holds, whole, whether the content
// goes as it is written (fd() is then the stream itself: no copy of it is held, whatever its size) or gathered
// and written at move(). The stream stays blocking after the check that a program reads it: left non-blocking,
// the writes would fail ("Resource temporarily unavailable") as soon as the pipe is full.
TEST(WriteFile, AStreamWithASlowReaderGetsMoreThanAPipeHolds) {
    std::string content(512 * 1024, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = char('a' + i * 7919 % 26);
    enum class At { fifo, link_to_fifo, pipe, null };
    for (const At at : {At::fifo, At::link_to_fifo, At::pipe, At::null}) {
        for (const core::Streaming streaming : {core::Streaming::gathered, core::Streaming::as_written}) {
            const std::string where = fmt::format("target {}, {}", int(at),
                                                  streaming == core::Streaming::gathered ? "gathered" : "as written");
            testing_support::SettingsSandbox sandbox;
            const fs::path box = fs::canonical(sandbox.root()) / "box";
            fs::create_directories(box);
            std::optional<SlowReader> reader;
            fs::path target;
            int pipe_fds[2] = {-1, -1};
            switch (at) {
                case At::fifo:
                case At::link_to_fifo: {
                    ASSERT_EQ(::mkfifo((box / "fifo").c_str(), 0600), 0);
                    reader.emplace(::open((box / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
                    target = box / "fifo";
                    if (at == At::link_to_fifo) {
                        target = box / "out";
                        fs::create_symlink("fifo", target);
                    }
                    break;
                }
                case At::pipe:
                    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
                    reader.emplace(pipe_fds[0]);
                    target = fmt::format("/proc/self/fd/{}", pipe_fds[1]);
                    break;
                case At::null: target = "/dev/null"; break;
            }
            ::alarm(60);
            // Gone before the reader is waited for: a write that failed leaves the stream open until then.
            std::optional<core::PendingFile> held(std::in_place, target, Existing::replace, streaming);
            core::PendingFile& pending = *held;
            ASSERT_EQ(pending.error(), 0) << where << ": " << pending.reason(pending.error());
            if (reader) reader->start();
            struct stat stream {};
            struct stat written_to {};
            ASSERT_EQ(::stat(target.c_str(), &stream), 0);
            ASSERT_EQ(::fstat(pending.fd(), &written_to), 0);
            // As it is written: what fd() writes into is the stream, not a copy in memory.
            EXPECT_EQ(written_to.st_dev == stream.st_dev && written_to.st_ino == stream.st_ino,
                      streaming == core::Streaming::as_written)
                << where;
            int err = 0;
            for (std::size_t at_byte = 0; at_byte < content.size() && err == 0; at_byte += 16384) {
                err = pending.streams() ? core::write_out(pending.fd(), std::string_view(content).substr(at_byte, 16384))
                                        : (::write(pending.fd(), content.data() + at_byte, 16384) == 16384 ? 0 : errno);
            }
            if (err == 0) err = pending.finish();
            if (err == 0) err = pending.move();
            ::alarm(0);
            EXPECT_EQ(err, 0) << where << ": " << pending.reason(err);
            held.reset();
            if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
            if (reader) {
                const std::string& got = reader->all();
                EXPECT_EQ(got.size(), content.size()) << where;
                EXPECT_TRUE(got == content) << where;
            }
        }
    }
}
