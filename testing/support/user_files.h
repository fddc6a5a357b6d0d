// The user-files models' oracle: what a folder holds (every regular file's bytes and every link's target,
// links never followed), and whether everything a folder held before is still somewhere below it afterwards.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <system_error>

namespace testing_support {

// A model's seed or draw count from an environment variable's value, else `fallback` (unset or empty).
inline std::uint64_t model_setting(const char* value, std::uint64_t fallback) {
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

inline std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every path below a folder with what stands there: a file's bytes, "-> {target}" for a link, "/" for a folder,
// "| fifo", "| socket" or "| device {major}:{minor}" for the others (never opened).
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(folder).string();
        const auto s = it->symlink_status();
        struct stat st {};
        if (fs::is_symlink(s)) {
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(s)) {
            out[rel] = "/";
        } else if (fs::is_regular_file(s)) {
            out[rel] = file_bytes(it->path());
        } else if (::lstat(it->path().c_str(), &st) == 0) {
            out[rel] = S_ISFIFO(st.st_mode)   ? "| fifo"
                       : S_ISSOCK(st.st_mode) ? "| socket"
                                              : "| device " + std::to_string(major(st.st_rdev)) + ":" +
                                                    std::to_string(minor(st.st_rdev));
        }
    }
    return out;
}

// What the user set on every entry below a folder, links never followed: the permission bits, owner and group,
// and for a file with other names the first of them below the folder ("{mode} {uid}:{gid}", then " = {path}").
// A save must leave each of these as it was.
inline std::map<std::string, std::string> settings_of(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    std::map<std::pair<std::uintmax_t, std::uintmax_t>, std::string> names;  // (device, inode) -> first path
    std::error_code ec;
    std::map<std::string, struct stat> entries;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0) entries[it->path().lexically_relative(folder).string()] = st;
    }
    for (const auto& [rel, st] : entries) {
        std::ostringstream s;
        s << std::oct << (st.st_mode & 07777) << std::dec << ' ' << st.st_uid << ':' << st.st_gid;
        if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
            const auto [it, first] = names.emplace(std::pair{std::uintmax_t(st.st_dev), std::uintmax_t(st.st_ino)}, rel);
            s << " = " << (first ? "itself, " + std::to_string(st.st_nlink) + " names" : it->second);
        }
        if (!S_ISLNK(st.st_mode)) out[rel] = s.str();  // a link's own bits mean nothing on this system
    }
    return out;
}

// The first file or link of `before` (a snapshot) found nowhere in `after` (byte for byte, a link as a link to
// the same target, each entry of `after` standing for one entry of `before`), as "{path}"; empty when none is
// lost. The paths in `replaced` are left out: their owner asked for them to be replaced.
inline std::string first_lost(const std::map<std::string, std::string>& before,
                              const std::map<std::string, std::string>& after,
                              const std::set<std::string>& replaced = {}) {
    std::multiset<std::string> left;
    for (const auto& [path, what] : after) {
        if (what != "/") left.insert(what);
    }
    for (const auto& [path, what] : before) {
        if (what == "/" || replaced.count(path) != 0) continue;
        const auto it = left.find(what);
        if (it == left.end()) return path;
        left.erase(it);
    }
    return {};
}

// A unix socket bound at `at`, closed again at once: what stands there is a socket nobody listens on. False when
// it could not be made.
inline bool make_socket(const std::filesystem::path& at) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", at.c_str());
    const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return bound;
}

}  // namespace testing_support
