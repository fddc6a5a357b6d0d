#include "core/file_access.h"

#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "core/utf8.h"

namespace core {
namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& p) { return lossy_utf8(p.native()); }

// A POSIX access or default ACL as the kernel keeps it in its extended attribute: a version, then entries of a
// tag, permission bits and an id (little-endian).
struct Acl {
    static constexpr std::uint16_t user_obj = 0x01, group_obj = 0x04, mask = 0x10, other = 0x20;
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    std::vector<Entry> entries;

    static bool parse(const std::string& bytes, Acl& out) {
        if (bytes.size() < 4 || (bytes.size() - 4) % 8 != 0) return false;
        std::uint32_t version = 0;
        std::memcpy(&version, bytes.data(), 4);
        if (version != 2) return false;
        out.entries.clear();
        for (std::size_t at = 4; at < bytes.size(); at += 8) {
            Entry e{};
            std::memcpy(&e.tag, bytes.data() + at, 2);
            std::memcpy(&e.perm, bytes.data() + at + 2, 2);
            std::memcpy(&e.id, bytes.data() + at + 4, 4);
            out.entries.push_back(e);
        }
        return true;
    }
    std::string bytes() const {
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
    Entry* find(std::uint16_t tag) {
        for (Entry& e : entries) {
            if (e.tag == tag) return &e;
        }
        return nullptr;
    }
    // The permission bits the ACL stands for: owner, group class (the mask where there is one), others.
    mode_t mode() {
        const Entry* u = find(user_obj);
        const Entry* g = find(mask) ? find(mask) : find(group_obj);
        const Entry* o = find(other);
        return mode_t(((u ? u->perm : 0) & 7) << 6 | ((g ? g->perm : 0) & 7) << 3 | ((o ? o->perm : 0) & 7));
    }
    // The owning group's own bits, the mask applied: what the group has where no ACL can be kept.
    mode_t group_bits() {
        const Entry* g = find(group_obj);
        const Entry* m = find(mask);
        return mode_t(((g ? g->perm : 0) & (m ? m->perm : 7) & 7) << 3);
    }
};

// An extended attribute's bytes: 0, ENODATA where it has none, or another errno (ENOTSUP where the file system
// keeps none). The path's last name is followed only when `follow` says so.
int read_attribute(const fs::path& path, const char* name, std::string& out, bool follow) {
    out.clear();
    const auto get = follow ? ::getxattr : ::lgetxattr;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = get(path.c_str(), name, nullptr, 0);
        if (size < 0) return errno;
        out.resize(std::size_t(size));
        const ssize_t got = get(path.c_str(), name, out.data(), out.size());
        if (got >= 0) {
            out.resize(std::size_t(got));
            return 0;
        }
        if (errno != ERANGE) return errno;
    }
    return ERANGE;
}

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

// The process's umask, read without changing it (umask() would, for every thread at once).
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Umask:")) return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    }
    return 022;
}

// What a file made by a shell's redirection in `folder` gets, mode 0666 asked: the folder's default ACL with
// that mode applied where the folder has one (the umask then does not count), else 0666 less the umask. `acl`
// is empty where the mode says it all.
void mode_of_new_file(const fs::path& folder, mode_t& mode, std::string& acl) {
    acl.clear();
    std::string bytes;
    Acl inherited;
    if (read_attribute(folder, kDefaultAcl, bytes, false) != 0 || bytes.size() <= 4 || !Acl::parse(bytes, inherited)) {
        mode = 0666 & ~current_umask();
        return;
    }
    const mode_t asked = 0666;
    Acl::Entry* group = inherited.find(Acl::mask) ? inherited.find(Acl::mask) : inherited.find(Acl::group_obj);
    for (Acl::Entry& e : inherited.entries) {
        if (e.tag == Acl::user_obj) e.perm &= (asked >> 6) & 7;
        if (e.tag == Acl::other) e.perm &= asked & 7;
    }
    if (group) group->perm &= (asked >> 3) & 7;
    mode = inherited.mode();
    // Owner, group and others only: the mode is the whole of it, and the kernel keeps no access ACL then.
    if (inherited.entries.size() > 3) acl = inherited.bytes();
}

// Sets the permission bits of the open file `fd`: 0, or the errno of bits that could not be set where the file
// would end up open to more than `wanted` (a file system without permission bits, FAT, refuses any change).
int set_mode(int fd, mode_t wanted) {
    if (::fchmod(fd, wanted) == 0) return 0;
    const int err = errno;
    struct stat now {};
    if (::fstat(fd, &now) == 0 && (now.st_mode & 0777 & ~wanted) == 0) return 0;
    return err;
}

}  // namespace

int read_access_acl(int held, std::string& out) {
    // An O_PATH descriptor takes no fgetxattr: its entry in /proc/self/fd leads to the file itself.
    return read_attribute(fmt::format("/proc/self/fd/{}", held), kAccessAcl, out, true);
}

std::string user_text(uid_t uid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
        return fmt::format("uid {} ({})", uid, lossy_utf8(found->pw_name));
    }
    return fmt::format("uid {}", uid);
}

std::string protected_in_sticky(const fs::path& file, const struct stat& st, const fs::path& folder,
                                const struct stat& dir) {
    if (!(dir.st_mode & S_ISVTX) || !(dir.st_mode & (S_IWOTH | S_IWGRP))) return {};
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return {};
    if (st.st_uid == ::geteuid() || st.st_uid == dir.st_uid) return {};
    return fmt::format(
        "{} is a {} of {} in {}, a folder that others may write to and whose sticky bit is set: {}s there are "
        "written only when they are the writer's own or the folder owner's",
        shown(file), S_ISFIFO(st.st_mode) ? "FIFO" : "file", user_text(st.st_uid), shown(folder),
        S_ISFIFO(st.st_mode) ? "FIFO" : "file");
}

bool give_owner(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return false;
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, uid_t(-1), old.st_gid);
        if (::fstat(fd, &now) != 0) return false;
    }
    return now.st_uid == old.st_uid && now.st_gid == old.st_gid;
}

int take_access(int fd, const struct stat& old, const std::string& acl) {
    mode_t wanted = old.st_mode & 07777;
    Acl parsed;
    if (!acl.empty() && Acl::parse(acl, parsed)) {
        if (::fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) != 0) {
            wanted = (wanted & ~mode_t(S_IRWXG)) | parsed.group_bits();
        }
    } else if (::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
        return errno;  // an ACL the folder's default gave the temporary file, which the old file did not have
    }
    return set_mode(fd, wanted);
}

int take_new(int fd, const fs::path& folder) {
    mode_t mode = 0;
    std::string acl;
    mode_of_new_file(folder, mode, acl);
    if (!acl.empty()) {
        Acl parsed;
        if (::fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) != 0 && Acl::parse(acl, parsed)) {
            mode = (mode & ~mode_t(S_IRWXG)) | parsed.group_bits();
        }
    } else if (::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
        return errno;
    }
    return set_mode(fd, mode);
}

}  // namespace core
