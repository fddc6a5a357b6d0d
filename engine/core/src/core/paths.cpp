/*
 * Resolves the user's folders by trying sources in order, an environment variable first and a
 * fallback after it. The home folder feeds both the data folder and "~/" expansion, so a changed
 * HOME moves both unless an absolute XDG_DATA_HOME decides the former.
 */
#include "core/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/utf8.h"

namespace core {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> account_home() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? std::size_t(size) : 16384);
    passwd record{};
    passwd* found = nullptr;
    // ERANGE means the record did not fit, so the buffer doubles, 16384 to 32768 and on, until it
    // reaches 1 MiB.
    while (getpwuid_r(getuid(), &record, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20)) {
        buf.resize(buf.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
    // pw_dir points into buf, so the path must copy it before buf is destroyed.
    return fs::path(found->pw_dir);
}

}  // namespace

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

fs::path temp_folder() {
    // TMPDIR alone, as POSIX names it (the standard library's temp_directory_path also reads TMP, TEMP and
    // TEMPDIR, and takes an empty TMPDIR as given).
    if (const std::optional<std::string> dir = env_value("TMPDIR")) {
        std::error_code ec;
        // With ec passed, a failed check reads as false instead of throwing, and "/tmp" is used.
        if (fs::path(*dir).is_absolute() && fs::is_directory(*dir, ec)) return fs::path(*dir);
    }
    return "/tmp";
}

std::optional<fs::path> home_folder() {
    if (std::optional<std::string> home = env_value("HOME")) return fs::path(*home);
    return account_home();
}

std::optional<fs::path> data_home() {
    std::optional<std::string> xdg = env_value("XDG_DATA_HOME");
    if (xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
    if (std::optional<fs::path> home = home_folder()) return *home / ".local" / "share";
    return std::nullopt;
}

std::string shellexpand(std::string_view path) {
    if (path.size() < 2 || !path.starts_with("~/")) return std::string(path);
    const std::optional<std::filesystem::path> home = home_folder();
    if (!home) return std::string(path);
    // For "~/" alone the rest is empty, and the join gives the home folder with a trailing slash.
    return lossy_utf8((*home / std::string(path.substr(2))).native());
}

}  // namespace core
