// A private settings folder and home folder for one test: KORVANE_SETTINGS_DIR and HOME point into a fresh
// temporary folder, XDG_DATA_HOME is unset, and all three come back (and the folder goes) when the sandbox ends.
// Tests run one per process under ctest, so changing the environment here touches no other test.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace testing_support {

class SettingsSandbox {
public:
    SettingsSandbox() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvane-settings-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        std::filesystem::create_directories(settings());
        std::filesystem::create_directories(home());
        keep("KORVANE_SETTINGS_DIR");
        keep("HOME");
        keep("XDG_DATA_HOME");
        ::setenv("KORVANE_SETTINGS_DIR", settings().c_str(), 1);
        ::setenv("HOME", home().c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
    }
    ~SettingsSandbox() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    SettingsSandbox(const SettingsSandbox&) = delete;
    SettingsSandbox& operator=(const SettingsSandbox&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path settings() const { return root_ / "settings"; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path presets() const { return settings() / "presets"; }

private:
    void keep(const char* name) {
        const char* value = std::getenv(name);
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace testing_support
