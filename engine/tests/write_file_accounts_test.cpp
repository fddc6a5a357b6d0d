// core::write_file and the other accounts of the machine: who may read the new content, at every step of a
// write and afterwards (never more accounts than could read the file it replaces, or than a new file of a
// shell's redirection would let: the umask, the folder's default ACL), that a replaced file keeps its ACL, and
// that other accounts' FIFOs and files in shared sticky folders are refused as the kernel refuses a shell's
// redirection into them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <dirent.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/write_file.h"
#include "support/other_user.h"
#include "support/settings_sandbox.h"
#include "support/user_files.h"

namespace {

namespace fs = std::filesystem;
using core::Existing;
using testing_support::kFolderOwnerUid;
using testing_support::kOtherGid;
using testing_support::kOtherUid;

// A POSIX ACL as the kernel keeps it in "system.posix_acl_access" / "system.posix_acl_default": version 2, then
// (tag, permission bits, id) entries, little-endian, in the kernel's order (owner, users, group, groups, mask,
// others).
struct AclEntry {
    std::uint16_t tag, perm;
    std::uint32_t id;
};
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr std::uint32_t kNoId = 0xffffffffu;

std::string acl_bytes(const std::vector<AclEntry>& entries) {
    std::string out(4 + 8 * entries.size(), '\0');
    const std::uint32_t version = 2;
    std::memcpy(out.data(), &version, 4);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::memcpy(out.data() + 4 + 8 * i, &entries[i].tag, 2);
        std::memcpy(out.data() + 6 + 8 * i, &entries[i].perm, 2);
        std::memcpy(out.data() + 8 + 8 * i, &entries[i].id, 4);
    }
    return out;
}

// An attribute's bytes, "(none)" where the file has none.
std::string attribute(const fs::path& p, const char* name) {
    char buffer[1024];
    const ssize_t n = ::lgetxattr(p.c_str(), name, buffer, sizeof buffer);
    return n < 0 ? std::string("(none)") : std::string(buffer, std::size_t(n));
}

bool set_acl(const fs::path& p, const char* name, const std::vector<AclEntry>& entries) {
    const std::string bytes = acl_bytes(entries);
    return ::setxattr(p.c_str(), name, bytes.data(), bytes.size(), 0) == 0;
}

constexpr const char* kAccess = "system.posix_acl_access";
constexpr const char* kDefault = "system.posix_acl_default";

// Empty where the file system under `folder` keeps POSIX ACLs, else why not.
std::string no_acls_in(const fs::path& folder) {
    const fs::path probe = folder / "acl-probe";
    std::ofstream(probe) << "";
    const bool ok = set_acl(probe, kAccess,
                            {{kUserObj, 6, kNoId}, {kUser, 4, kOtherUid}, {kGroupObj, 0, kNoId}, {kMask, 4, kNoId},
                             {kOther, 0, kNoId}});
    const int err = errno;
    fs::remove(probe);
    return ok ? std::string() : fmt::format("{} keeps no POSIX ACLs: {}", folder.string(), std::strerror(err));
}

// Another account that, at each step of a write, opens every name in a folder it may list and keeps what it
// could open, as a program polling the folder would; at the end it reads everything it holds from the start.
// Its answer names what it read the secret through, at which step, or is empty.
class Watcher {
public:
    explicit Watcher(const fs::path& folder, std::string secret) {
        if (::pipe(ask_) != 0 || ::pipe(answer_) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ask_[1]);
            ::close(answer_[0]);
            const gid_t groups[] = {kOtherGid};
            std::string found;
            if (::setgroups(1, groups) != 0 || ::setresgid(kOtherGid, kOtherGid, kOtherGid) != 0 ||
                ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0) {
                found = "cannot take the other account's ids";
            }
            std::vector<std::pair<std::string, int>> held;
            const auto read_all = [&](int fd) {
                std::string bytes;
                char buffer[4096];
                for (off_t at = 0;;) {
                    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
                    if (n <= 0) break;
                    bytes.append(buffer, std::size_t(n));
                    at += n;
                }
                return bytes;
            };
            for (char c; ::read(ask_[0], &c, 1) == 1 && c != 'e';) {
                if (DIR* d = ::opendir(folder.c_str())) {
                    while (const dirent* e = ::readdir(d)) {
                        const std::string name = e->d_name;
                        if (name == "." || name == "..") continue;
                        const int fd = ::open((folder / name).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
                        if (fd < 0) continue;
                        held.emplace_back(fmt::format("{} at step {}", name, c), fd);
                        if (found.empty() && read_all(fd).find(secret) != std::string::npos) {
                            found = held.back().first;
                        }
                    }
                    ::closedir(d);
                }
                if (::write(answer_[1], "k", 1) != 1) break;
            }
            for (const auto& [what, fd] : held) {
                if (found.empty() && read_all(fd).find(secret) != std::string::npos) found = what + ", read at the end";
            }
            if (::write(answer_[1], found.data(), found.size())) {
            }
            ::_exit(0);
        }
        ::close(ask_[0]);
        ::close(answer_[1]);
    }
    ~Watcher() {
        if (child_ > 0) {
            ::close(ask_[1]);
            ::close(answer_[0]);
            int status = 0;
            ::waitpid(child_, &status, 0);
        }
    }
    // Lets the watcher look now, `step` telling when; waits until it has.
    void look(char step) {
        char ack = 0;
        if (::write(ask_[1], &step, 1) == 1) (void)::read(answer_[0], &ack, 1);
    }
    // What the watcher read, once it has looked a last time.
    std::string end() {
        look('z');
        const char e = 'e';
        if (::write(ask_[1], &e, 1) != 1) return "the watcher is gone";
        std::string found;
        char buffer[256];
        for (ssize_t n; (n = ::read(answer_[0], buffer, sizeof buffer)) > 0;) found.append(buffer, std::size_t(n));
        return found;
    }
    bool started() const { return child_ > 0; }

private:
    int ask_[2] = {-1, -1};
    int answer_[2] = {-1, -1};
    pid_t child_ = -1;
};

// No account that could not read the file a write replaces (or, for a new file, that the umask and the folder's
// default ACL keep out) reads any of the new content, at any step of the write nor through a name it opened
// then and read later; the bytes land in the file. The watcher is another account in the file's group.
TEST(WriteFileAccounts, AnotherAccountNeverReadsAPrivateFilesNewContent) {
    if (!testing_support::running_as_root()) GTEST_SKIP() << "the watching account needs root to be made";
    enum class At { file, hard_linked, acl, new_file, new_in_private_default };
    const struct Case {
        const char* what;
        At at;
        mode_t umask;
    } cases[] = {
        {"a private file", At::file, 022},
        {"a private file with another name", At::hard_linked, 022},
        {"a file whose ACL gives its group nothing", At::acl, 022},
        {"a new file under umask 077", At::new_file, 077},
        {"a new file in a folder whose default ACL lets only the owner read", At::new_in_private_default, 022},
    };
    const std::string secret = "the new content, which only its owner may read";
    for (const Case& c : cases) {
        testing_support::SettingsSandbox sandbox;
        const fs::path box = fs::canonical(sandbox.root()) / "box";
        fs::create_directories(box / "elsewhere");
        ASSERT_EQ(::chmod(sandbox.root().c_str(), 0755), 0);
        const fs::path target = box / "out.json";
        if (c.at == At::acl || c.at == At::new_in_private_default) {
            if (const std::string why = no_acls_in(box); !why.empty()) {
                std::cout << c.what << ": skipped, " << why << "\n";
                continue;
            }
        }
        if (c.at == At::file || c.at == At::hard_linked || c.at == At::acl) {
            std::ofstream(target) << "old";
            ASSERT_EQ(::chown(target.c_str(), 0, kOtherGid), 0);
            ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
            if (c.at == At::hard_linked) fs::create_hard_link(target, box / "elsewhere/out.json");
            if (c.at == At::acl) {
                ASSERT_TRUE(set_acl(target, kAccess,
                                    {{kUserObj, 6, kNoId}, {kUser, 4, kFolderOwnerUid}, {kGroupObj, 0, kNoId},
                                     {kMask, 4, kNoId}, {kOther, 0, kNoId}}));
            }
        }
        if (c.at == At::new_in_private_default) {
            ASSERT_TRUE(set_acl(box, kDefault, {{kUserObj, 6, kNoId}, {kGroupObj, 0, kNoId}, {kOther, 0, kNoId}}));
        }
        Watcher watcher(box, secret);
        ASSERT_TRUE(watcher.started());
        core::set_write_step_hook(
            [](core::WriteStep step, const fs::path&, void* w) {
                static_cast<Watcher*>(w)->look(char('0' + int(step)));
            },
            &watcher);
        const mode_t umask_was = ::umask(c.umask);
        const core::Status status = core::write_file(target, secret, Existing::replace);
        ::umask(umask_was);
        core::set_write_step_hook(nullptr);
        EXPECT_EQ(watcher.end(), "") << c.what;
        ASSERT_TRUE(status.ok()) << c.what << ": " << status.error();
        EXPECT_EQ(testing_support::file_bytes(target), secret) << c.what;
    }
}

// What another account makes of a name in the test below (the target's, or the writer's temporary file's), and
// when.
enum class Plant { hard_link, file, fifo };
enum class Taken { target, temporary };
struct Race {
    core::WriteStep at;
    Plant plant;
    Taken taken;
    fs::path target;
    fs::path theirs;  // the other account's own file, which a hard link names
    Watcher* watcher;
    std::string planted;  // empty, or what went wrong
    int reader = -1;      // reads the planted FIFO
    bool done = false;
    fs::path name;        // the name taken
    fs::path moved;       // where the account moved the writer's temporary file (Taken::temporary)
};

void take_the_name(core::WriteStep step, const fs::path&, void* context) {
    auto* race = static_cast<Race*>(context);
    if (step == race->at && !race->done) {
        race->done = true;
        race->name = race->target;
        if (race->taken == Taken::temporary) {
            // The account lists the folder, as anyone who may read it can, and moves the writer's temporary file
            // to a name of its own choosing, to put its own file in its place.
            race->name.clear();
            for (const auto& e : fs::directory_iterator(race->target.parent_path())) {
                const std::string name = e.path().filename().string();
                if (name.starts_with("." + race->target.filename().string() + ".") && name.ends_with(".tmp")) {
                    race->name = e.path();
                }
            }
            race->moved = race->target.parent_path() / "moved.wav";
        }
        race->planted = race->name.empty() ? std::string("no temporary file to take")
                                           : testing_support::as_unprivileged_user([race] {
            if (!race->moved.empty()) {
                if (::rename(race->name.c_str(), race->moved.c_str()) != 0) {
                    return fmt::format("cannot move the temporary file: {}", std::strerror(errno));
                }
            } else if (::unlink(race->name.c_str()) != 0 && errno != ENOENT) {
                return std::string("cannot remove the name");
            }
            ::umask(0);
            bool ok = false;
            if (race->plant == Plant::hard_link) ok = ::link(race->theirs.c_str(), race->name.c_str()) == 0;
            if (race->plant == Plant::fifo) ok = ::mkfifo(race->name.c_str(), 0666) == 0;
            if (race->plant == Plant::file) {
                const int fd = ::open(race->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                ok = fd >= 0 && ::write(fd, "theirs", 6) == 6;
                if (fd >= 0) ::close(fd);
            }
            return ok ? std::string() : fmt::format("cannot plant: {}", std::strerror(errno));
        });
        if (race->plant == Plant::fifo) race->reader = ::open(race->name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    race->watcher->look(char('0' + int(step)));
}

// Another account makes the target's name its own at a step of a write: where a new name in a sticky folder all
// may write to was free, or, in a folder all may write to (or its own), after removing the writer's private file.
// The write is refused naming that account's file, its owner and the folder; nothing goes into it (a hard link to
// its own 0666 file, its own 0666 file, a FIFO it reads) and nothing is taken from it (its owner and mode stay,
// the new content is not left under its name); the account, opening every name at every step, reads none of the
// new content. Where it may move the writer's files (a folder it may write without the sticky bit, or its own), it
// may instead move the writer's temporary file away and put its own in its place: the write is refused naming
// what stood at the temporary file's name, which is moved back there, so that the target holds what it held
// before (the writer's file, or nothing), and the message says where the new content is (still the writer's
// alone).
TEST(WriteFileAccounts, AnotherAccountTakingTheNameAtAnyStepGetsNothing) {
    if (!testing_support::running_as_root()) GTEST_SKIP() << "the other account needs root to be made";
    const struct Folder {
        const char* what;
        mode_t mode;
        uid_t owner;
        bool writers_file;  // the writer's private file stands at the name at first
    } folders[] = {{"a new name in a sticky folder all may write to", 01777, kFolderOwnerUid, false},
                   {"a private file in a folder all may write to", 0777, kFolderOwnerUid, true},
                   {"a new name in a folder all may write to", 0777, kFolderOwnerUid, false},
                   {"a private file in a folder the account owns", 0755, kOtherUid, true}};
    const struct Planted {
        const char* what;
        Plant plant;
        const char* kind;
    } plants[] = {{"a hard link to its own 0666 file", Plant::hard_link, "file"},
                  {"its own 0666 file", Plant::file, "file"},
                  {"a FIFO it reads", Plant::fifo, "FIFO"}};
    const core::WriteStep steps[] = {core::WriteStep::looked, core::WriteStep::made, core::WriteStep::finishing,
                                     core::WriteStep::moving};
    const std::string secret = "the new content, which no other account may read";
    for (const Folder& folder : folders) {
        for (const Taken taken : {Taken::target, Taken::temporary}) {
            // The sticky bit keeps the writer's temporary file its own to move; at the first step there is none.
            if (taken == Taken::temporary && (folder.mode & S_ISVTX)) continue;
            for (const Planted& plant : plants) {
                for (const core::WriteStep at : steps) {
                    if (taken == Taken::temporary && at == core::WriteStep::looked) continue;
                    const std::string what =
                        fmt::format("{}, {} at the {}'s name, at step {}", folder.what, plant.what,
                                    taken == Taken::target ? "target" : "temporary file", int(at));
                    testing_support::SettingsSandbox sandbox;
                    const fs::path box = fs::canonical(sandbox.root()) / "box";
                    const fs::path shared = box / "shared";
                    const fs::path theirs = box / "theirs/theirs.wav";
                    fs::create_directories(shared);
                    fs::create_directories(theirs.parent_path());
                    ASSERT_EQ(::chmod(sandbox.root().c_str(), 0755), 0);
                    ASSERT_EQ(::chmod(box.c_str(), 0755), 0);
                    std::ofstream(theirs) << "theirs";
                    for (const fs::path& p : {theirs, theirs.parent_path()}) {
                        ASSERT_EQ(::chown(p.c_str(), kOtherUid, kOtherGid), 0);
                    }
                    ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
                    ASSERT_EQ(::chown(shared.c_str(), folder.owner, kOtherGid), 0);
                    ASSERT_EQ(::chmod(shared.c_str(), folder.mode), 0);
                    const fs::path target = shared / "out.wav";
                    if (folder.writers_file) {
                        std::ofstream(target) << "old";
                        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
                    }

                    Watcher watcher(shared, secret);
                    ASSERT_TRUE(watcher.started());
                    Race race{at, plant.plant, taken, target, theirs, &watcher, {}, -1, false, {}, {}};
                    core::set_write_step_hook(take_the_name, &race);
                    const core::Status status = core::write_file(target, secret, Existing::replace);
                    core::set_write_step_hook(nullptr);
                    EXPECT_EQ(watcher.end(), "") << what;
                    std::string fifo_got;
                    char buffer[256];
                    for (ssize_t n; race.reader >= 0 && (n = ::read(race.reader, buffer, sizeof buffer)) > 0;) {
                        fifo_got.append(buffer, std::size_t(n));
                    }
                    if (race.reader >= 0) ::close(race.reader);

                    ASSERT_EQ(race.planted, "") << what;
                    ASSERT_FALSE(status.ok()) << what;
                    const std::string planted = plant.plant == Plant::fifo ? "| fifo" : "theirs";
                    std::map<std::string, std::string> expected;
                    if (taken == Taken::target) {
                        EXPECT_TRUE(status.error().starts_with(fmt::format("could not write {}: {} is a {} of uid 4321",
                                                                           target.string(), target.string(),
                                                                           plant.kind)))
                            << what << ": " << status.error();
                        EXPECT_NE(status.error().find(fmt::format(" in {} while it was being written", shared.string())),
                                  std::string::npos)
                            << what << ": " << status.error();
                        expected = {{"out.wav", planted}};
                    } else {
                        EXPECT_EQ(status.error(),
                                  fmt::format("could not write {}: a {} of uid 4321 came to stand at {}, in place of "
                                              "the file being written, while {} was being written: it is moved back "
                                              "there, and {}; the new content is whole in {}",
                                              target.string(), plant.kind, race.name.string(), target.string(),
                                              folder.writers_file ? target.string() + " is left as it was"
                                                                  : "nothing is left at " + target.string(),
                                              race.moved.string()))
                            << what;
                        expected = {{race.name.filename().string(), planted}, {"moved.wav", secret}};
                        if (folder.writers_file) expected["out.wav"] = "old";
                        struct stat st {};
                        ASSERT_EQ(::lstat(race.moved.c_str(), &st), 0) << what;
                        EXPECT_EQ(st.st_uid, 0u) << what;
                        EXPECT_EQ(st.st_mode & 07777, 0600u) << what;
                        if (folder.writers_file) {
                            ASSERT_EQ(::lstat(target.c_str(), &st), 0) << what;
                            EXPECT_EQ(st.st_uid, 0u) << what;
                            EXPECT_EQ(st.st_mode & 07777, 0600u) << what;
                        }
                    }
                    EXPECT_EQ(fifo_got, "") << what;
                    EXPECT_EQ(testing_support::file_bytes(theirs), "theirs") << what;
                    EXPECT_EQ(testing_support::snapshot(shared), expected) << what;
                    struct stat st {};
                    ASSERT_EQ(::lstat(race.name.c_str(), &st), 0) << what;
                    EXPECT_EQ(st.st_uid, kOtherUid) << what;
                    EXPECT_EQ(st.st_mode & 07777, 0666u) << what;
                }
            }
        }
    }
}

// A file the writer may write but cannot give a new file of its own owner (another account's, writable through
// its group or an ACL entry naming the writer) is written into, as a shell's redirection writes into it, also in
// a folder where the writer may make no file (the content is whole first in a private temporary file in the
// temporary-file folder, which is gone afterwards): it stays its owner's, with its group, mode and ACL, so that
// whoever read it before reads it after and nobody else; a write dropped before it is finished leaves it as it
// was.
TEST(WriteFileAccounts, AFileOfAnotherOwnerKeepsItsOwner) {
    if (!testing_support::running_as_root()) GTEST_SKIP() << "giving files to other accounts needs root";
    const std::vector<AclEntry> writer_named{
        {kUserObj, 6, kNoId}, {kUser, 6, kOtherUid}, {kGroupObj, 0, kNoId}, {kMask, 6, kNoId}, {kOther, 0, kNoId}};
    const struct Case {
        const char* what;
        mode_t mode;
        const std::vector<AclEntry>* acl;
        mode_t folder;  // of the file's folder, whose owner is the file's and whose group is the writer's
    } cases[] = {{"a private file with an ACL entry that lets the writer write", 0600, &writer_named, 0770},
                 {"a file its group may write, the writer in that group", 0660, nullptr, 0770},
                 {"a file its group may write, in a folder the group may not write", 0660, nullptr, 0750},
                 {"a private file with an ACL entry that lets the writer write, in a folder it may not write", 0600,
                  &writer_named, 0750}};
    for (const Case& c : cases) {
        testing_support::SettingsSandbox sandbox;
        const fs::path box = fs::canonical(sandbox.root()) / "box";
        const fs::path band = box / "band";
        // The temporary-file folder, shared and sticky as /tmp is, where the writer's temporary file goes when the
        // file's own folder takes none.
        const fs::path scratch = box / "scratch";
        fs::create_directories(band);
        fs::create_directories(scratch);
        ASSERT_EQ(::chmod(scratch.c_str(), 01777), 0);
        if (c.acl) {
            if (const std::string why = no_acls_in(box); !why.empty()) {
                std::cout << c.what << ": skipped, " << why << "\n";
                continue;
            }
        }
        ASSERT_EQ(::chmod(sandbox.root().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(box.c_str(), 0755), 0);
        ASSERT_EQ(::chown(band.c_str(), kFolderOwnerUid, kOtherGid), 0);
        ASSERT_EQ(::chmod(band.c_str(), c.folder), 0);
        const fs::path target = band / "rig.json";
        std::ofstream(target) << "old";
        ASSERT_EQ(::chown(target.c_str(), kFolderOwnerUid, kOtherGid), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        if (c.acl) {
            ASSERT_TRUE(set_acl(target, kAccess, *c.acl)) << c.what;
        }
        const std::string acl_before = attribute(target, kAccess);
        struct stat before {};
        ASSERT_EQ(::stat(target.c_str(), &before), 0);

        const std::string answer = testing_support::as_unprivileged_user([&] {
            ::setenv("TMPDIR", scratch.c_str(), 1);
            {
                core::PendingFile dropped(target);
                if (dropped.error() != 0) return dropped.reason(dropped.error());
                if (::write(dropped.fd(), "half", 4) != 4) return std::string("cannot start");
            }
            if (testing_support::file_bytes(target) != "old") return std::string("a dropped write changed the file");
            const core::Status status = core::write_file(target, "new", Existing::replace);
            return status.ok() ? std::string("written") : status.error();
        });

        EXPECT_EQ(answer, "written") << c.what;
        EXPECT_TRUE(fs::is_empty(scratch)) << c.what;
        EXPECT_EQ(testing_support::snapshot(band), (std::map<std::string, std::string>{{"rig.json", "new"}})) << c.what;
        struct stat after {};
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(after.st_uid, kFolderOwnerUid) << c.what;
        EXPECT_EQ(after.st_gid, kOtherGid) << c.what;
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << c.what;
        EXPECT_EQ(attribute(target, kAccess), acl_before) << c.what;
    }
}

// What the owner sets on the file while a write of it runs, at the step it reaches then.
struct OwnerSets {
    fs::path file;
    const std::vector<AclEntry>* acl;
    mode_t mode;
    bool ok = false;
    std::string acl_set;  // the ACL the file has then, as the kernel keeps it
};

// A replaced file keeps its access ACL (its named accounts still read it, its group gains nothing), the one it
// has when it is replaced: one its owner set, or removed, while the write ran, with the mode set with it; a new
// file gets what a shell's redirection would give it in the same folder (a file made there with mode 0666 is the
// oracle): the folder's default ACL, else 0666 less the umask; a replaced file without an ACL gets none from the
// folder's default.
TEST(WriteFileAccounts, AclsAreKeptAndInheritedAsForAShell) {
    testing_support::SettingsSandbox sandbox;
    if (const std::string why = no_acls_in(sandbox.root()); !why.empty()) GTEST_SKIP() << why;
    const std::vector<AclEntry> named_reader{
        {kUserObj, 6, kNoId}, {kUser, 4, kOtherUid}, {kGroupObj, 0, kNoId}, {kMask, 4, kNoId}, {kOther, 0, kNoId}};
    const std::vector<AclEntry> shared_default{{kUserObj, 7, kNoId}, {kUser, 5, kOtherUid}, {kGroupObj, 5, kNoId},
                                               {kMask, 7, kNoId},    {kOther, 0, kNoId}};
    const std::vector<AclEntry> private_default{{kUserObj, 7, kNoId}, {kGroupObj, 0, kNoId}, {kOther, 0, kNoId}};
    const struct Case {
        const char* what;
        const std::vector<AclEntry>* file_acl;    // on the file replaced; null: a new file
        mode_t file_mode;
        const std::vector<AclEntry>* folder_default;  // null: none
        mode_t umask;
        const std::vector<AclEntry>* set_acl;  // what the owner sets while the write runs (null: nothing; a
        mode_t set_mode;                       // three-entry ACL: none, the mode alone)
    } cases[] = {
        {"a file with an ACL", &named_reader, 0640, nullptr, 022, nullptr, 0},
        {"a file with an ACL, in a folder with a default ACL", &named_reader, 0640, &shared_default, 022, nullptr, 0},
        {"a file without an ACL, in a folder with a default ACL", &private_default, 0644, &shared_default, 022,
         nullptr, 0},
        {"a new file, in a folder with a default ACL", nullptr, 0, &shared_default, 077, nullptr, 0},
        {"a new file, in a folder whose default ACL is private", nullptr, 0, &private_default, 022, nullptr, 0},
        {"a new file, umask 027", nullptr, 0, nullptr, 027, nullptr, 0},
        {"a file given an ACL while it is written", &private_default, 0644, nullptr, 022, &named_reader, 0640},
        {"a file whose ACL is removed while it is written", &named_reader, 0640, nullptr, 022, &private_default,
         0600},
    };
    for (const Case& c : cases) {
        const fs::path folder = sandbox.root() / fmt::format("folder {}", &c - cases);
        fs::create_directories(folder);
        if (c.folder_default) {
            ASSERT_TRUE(set_acl(folder, kDefault, *c.folder_default)) << c.what;
        }
        const mode_t umask_was = ::umask(c.umask);
        const fs::path target = folder / "out.json";
        std::string acl_before = "(none)";
        mode_t mode_before = 0;
        if (c.file_acl) {
            std::ofstream(target) << "old";
            ASSERT_EQ(::chmod(target.c_str(), c.file_mode), 0);
            // A three-entry ACL is the mode itself: the file has none (any the folder gave it goes).
            (void)::removexattr(target.c_str(), kAccess);
            if (c.file_acl->size() > 3) {
                ASSERT_TRUE(set_acl(target, kAccess, *c.file_acl)) << c.what;
            }
            ASSERT_EQ(::chmod(target.c_str(), c.file_mode), 0);
            acl_before = attribute(target, kAccess);
            mode_before = c.file_mode;
        } else {
            const fs::path reference = folder / "as a shell makes it";
            const int fd = ::open(reference.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            ASSERT_GE(fd, 0);
            ::close(fd);
            acl_before = attribute(reference, kAccess);
            struct stat st {};
            ASSERT_EQ(::stat(reference.c_str(), &st), 0);
            mode_before = st.st_mode & 07777;
            fs::remove(reference);
        }

        OwnerSets sets{target, c.set_acl, c.set_mode, false, {}};
        if (c.set_acl) {
            // After the content is finished, just before it takes the file's place (a tool finishes its WAV, then
            // writes its state, then puts the WAV in place).
            core::set_write_step_hook(
                [](core::WriteStep step, const fs::path&, void* context) {
                    auto* sets = static_cast<OwnerSets*>(context);
                    if (step != core::WriteStep::moving) return;
                    sets->ok = (sets->acl->size() > 3 ? set_acl(sets->file, kAccess, *sets->acl)
                                                      : ::removexattr(sets->file.c_str(), kAccess) == 0) &&
                               ::chmod(sets->file.c_str(), sets->mode) == 0;
                    sets->acl_set = attribute(sets->file, kAccess);
                },
                &sets);
        }
        const core::Status status = core::write_file(target, "new", Existing::replace);
        core::set_write_step_hook(nullptr);
        ::umask(umask_was);
        if (c.set_acl) {
            EXPECT_TRUE(sets.ok) << c.what;
            EXPECT_EQ(sets.acl_set, c.set_acl->size() > 3 ? acl_bytes(*c.set_acl) : std::string("(none)")) << c.what;
            acl_before = sets.acl_set;
            mode_before = c.set_mode;
        }

        ASSERT_TRUE(status.ok()) << c.what << ": " << status.error();
        EXPECT_EQ(testing_support::file_bytes(target), "new") << c.what;
        EXPECT_EQ(attribute(target, kAccess), acl_before) << c.what;
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode_before) << fmt::format("{}: {:o}", c.what, st.st_mode & 07777);
    }
}

// In a folder whose sticky bit is set and that others may write to, a FIFO or file that is neither the writer's
// nor the folder owner's is refused, naming it, its owner and the folder, with nothing written and nothing
// changed, for root too (as the kernel refuses a shell's redirection there); the writer's own and the folder
// owner's are written. A file whose owner or group the writer cannot give a new file (the folder owner's in a
// sticky folder, another account's it may write, its own of a group it is not in) is written into, as a shell's
// redirection writes into it, and keeps its owner, group and mode.
TEST(WriteFileAccounts, OtherAccountsFifosAndFilesInSharedFoldersAreRefused) {
    if (!testing_support::running_as_root()) GTEST_SKIP() << "giving files to other accounts needs root";
    constexpr uid_t kRoot = 0;
    constexpr gid_t kThirdGid = 4325;
    const struct Case {
        const char* what;
        mode_t folder_mode;  // of "shared", owned by kFolderOwnerUid
        bool fifo;           // "shared/out.json" is a FIFO a program reads, else a file
        uid_t owner;         // of "shared/out.json"
        gid_t group;
        mode_t mode;
        bool hard_link;      // the file has another name, outside the folder
        uid_t writer;        // root, or kOtherUid (as_unprivileged_user)
        const char* error;   // after "could not write {target}: {target} "; null: written
    } cases[] = {
        {"another account's FIFO in a folder all may write to", 01777, true, kOtherUid, kOtherGid, 0666, false, kRoot,
         "is a FIFO of uid 4321"},
        {"another account's FIFO in a folder its group may write to", 01770, true, kOtherUid, kOtherGid, 0666, false,
         kRoot, "is a FIFO of uid 4321"},
        {"the folder owner's FIFO", 01777, true, kFolderOwnerUid, kOtherGid, 0666, false, kRoot, nullptr},
        {"the writer's own FIFO", 01777, true, kRoot, kOtherGid, 0666, false, kRoot, nullptr},
        {"another account's file", 01777, false, kOtherUid, kOtherGid, 0666, false, kRoot, "is a file of uid 4321"},
        {"another account's file with another name", 01775, false, kOtherUid, kOtherGid, 0666, true, kRoot,
         "is a file of uid 4321"},
        {"the folder owner's file", 01777, false, kFolderOwnerUid, kOtherGid, 0644, false, kRoot, nullptr},
        {"another account's file, the folder not sticky", 0777, false, kOtherUid, kOtherGid, 0644, false, kRoot,
         nullptr},
        {"another account's file, the folder sticky but others may not write", 01755, false, kOtherUid, kOtherGid,
         0644, false, kRoot, nullptr},
        {"the folder owner's file, written by another account", 01777, false, kFolderOwnerUid, kOtherGid, 0666, false,
         kOtherUid, nullptr},
        {"the writer's own file, written by another account", 01777, false, kOtherUid, kOtherGid, 0600, false,
         kOtherUid, nullptr},
        {"a file the writer may write but not read, whose owner it cannot keep", 0777, false, kFolderOwnerUid,
         kThirdGid, 0602, false, kOtherUid, nullptr},
        {"a file the writer may write and read, whose owner it cannot keep", 0777, false, kFolderOwnerUid, kThirdGid,
         0606, false, kOtherUid, nullptr},
        {"the writer's file of a group it is not in, readable by that group", 0777, false, kOtherUid, kThirdGid,
         0640, false, kOtherUid, nullptr},
        {"the writer's file of a group it is not in, readable by all", 0777, false, kOtherUid, kThirdGid, 0644, false,
         kOtherUid, nullptr},
    };
    for (const Case& c : cases) {
        testing_support::SettingsSandbox sandbox;
        const fs::path box = fs::canonical(sandbox.root()) / "box";
        const fs::path shared = box / "shared";
        fs::create_directories(shared);
        fs::create_directories(box / "elsewhere");
        ASSERT_EQ(::chmod(sandbox.root().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(box.c_str(), 0755), 0);
        const fs::path target = shared / "out.json";
        int reader = -1;
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(target.c_str(), 0666), 0);
            reader = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
        } else {
            std::ofstream(target) << "theirs";
            if (c.hard_link) fs::create_hard_link(target, box / "elsewhere/theirs.json");
        }
        ASSERT_EQ(::chown(target.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(shared.c_str(), kFolderOwnerUid, kOtherGid), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
        const auto before = testing_support::snapshot(box);
        const auto settings_before = testing_support::settings_of(box);

        const auto write = [&] {
            const core::Status status = core::write_file(target, "new", Existing::replace);
            return status.ok() ? std::string("written") : status.error();
        };
        const std::string answer = c.writer == kRoot ? write() : testing_support::as_unprivileged_user(write);

        std::string got;
        char buffer[64];
        for (ssize_t n; reader >= 0 && (n = ::read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, std::size_t(n));
        if (reader >= 0) ::close(reader);
        if (c.error) {
            const std::string start = fmt::format("could not write {}: {} {}", target.string(), target.string(), c.error);
            EXPECT_TRUE(answer.starts_with(start)) << c.what << ": " << answer;
            if (c.owner != c.writer && c.writer == kRoot) {
                EXPECT_NE(answer.find(fmt::format(" in {}, a folder that others may write to and whose sticky bit is "
                                                  "set",
                                                  shared.string())),
                          std::string::npos)
                    << c.what << ": " << answer;
            }
            EXPECT_EQ(got, "") << c.what;
            EXPECT_EQ(testing_support::snapshot(box), before) << c.what;
            EXPECT_EQ(testing_support::settings_of(box), settings_before) << c.what;
        } else {
            EXPECT_EQ(answer, "written") << c.what;
            auto expected = before;
            if (c.fifo) {
                EXPECT_EQ(got, "new") << c.what;
            } else {
                expected["shared/out.json"] = "new";
                if (c.hard_link) expected["elsewhere/theirs.json"] = "new";
            }
            EXPECT_EQ(testing_support::snapshot(box), expected) << c.what;
            struct stat st {};
            ASSERT_EQ(::lstat(target.c_str(), &st), 0) << c.what;
            EXPECT_EQ(st.st_uid, c.owner) << c.what;
            EXPECT_EQ(st.st_gid, c.group) << c.what;
            EXPECT_EQ(st.st_mode & 07777, c.mode) << c.what;
        }
    }
}

}  // namespace
