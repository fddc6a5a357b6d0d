// The environment variables the bundle reads at run time, all read through one helper: each one set, empty
// (which counts as unset) and unset, and the data folder it falls back on.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/paths.h"
#include "dsp/gravlok/library/fetch.h"
#include "dsp/gravlok/library/kits.h"
#include "dsp/pruv/state.h"
#include "dsp/sampled/library.h"
#include "fx_presets/folders.h"
#include "support/env_scope.h"
#include "support/settings_sandbox.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvScope;

// What each variable's reader gives, as text.
std::string read(const std::string& variable) {
    if (variable == "KORVANE_SETTINGS_DIR") return fx_presets::settings().string();
    if (variable == "KORVANE_KITS_DIR") return dsp::gravlok::library::kits_root().string();
    if (variable == "KORVANE_INSTRUMENTS_DIR") return dsp::sampled::format::instruments_root().string();
    if (variable == "KORVANE_PRUVS_DIR") return dsp::pruv::pruvs_root().string();
    if (variable == "KORVANE_PACKS_URL") return dsp::gravlok::library::packs_url();
    ADD_FAILURE() << "no reader for " << variable;
    return {};
}

TEST(Environment, EachVariableSetEmptyOrUnset) {
    testing_support::SettingsSandbox sandbox;  // HOME in the sandbox, XDG_DATA_HOME unset
    const std::string home = sandbox.home().string();
    const std::string packs = dsp::gravlok::library::kDefaultPacksUrl;
    const std::optional<std::string> unset;
    const struct {
        const char* variable;
        std::optional<std::string> value, xdg;
        std::string want;
    } cases[] = {
        {"KORVANE_SETTINGS_DIR", "/s/settings", "/x", "/s/settings"},
        {"KORVANE_SETTINGS_DIR", "relative/settings", unset, "relative/settings"},  // taken as it is
        {"KORVANE_SETTINGS_DIR", "", unset, home + "/.local/share/Korvane"},
        {"KORVANE_SETTINGS_DIR", unset, "/x", "/x/Korvane"},
        {"KORVANE_SETTINGS_DIR", unset, "x", home + "/.local/share/Korvane"},  // a relative data folder is ignored
        {"KORVANE_SETTINGS_DIR", unset, "", home + "/.local/share/Korvane"},
        {"KORVANE_KITS_DIR", "/k/kits", "/x", "/k/kits"},
        {"KORVANE_KITS_DIR", "", unset, home + "/.local/share/Korvane/Kits"},
        {"KORVANE_KITS_DIR", "", "/x", "/x/Korvane/Kits"},
        {"KORVANE_KITS_DIR", unset, "x", home + "/.local/share/Korvane/Kits"},
        {"KORVANE_INSTRUMENTS_DIR", "/i/instruments", unset, "/i/instruments"},
        {"KORVANE_INSTRUMENTS_DIR", "", unset, home + "/Music/Korvane/Instruments"},
        {"KORVANE_INSTRUMENTS_DIR", unset, "/x", home + "/Music/Korvane/Instruments"},  // not in the data folder
        {"KORVANE_PRUVS_DIR", "/p/pruvs", unset, "/p/pruvs"},
        {"KORVANE_PRUVS_DIR", "", unset, home + "/Music/Korvane/Pruvs"},
        {"KORVANE_PRUVS_DIR", unset, "/x", home + "/Music/Korvane/Pruvs"},
        {"KORVANE_PACKS_URL", "https://example.org/kits", unset, "https://example.org/kits/"},
        {"KORVANE_PACKS_URL", "file:///srv/packs/", unset, "file:///srv/packs/"},
        {"KORVANE_PACKS_URL", "", unset, packs},
        {"KORVANE_PACKS_URL", unset, unset, packs},
        {"KORVANE_PACKS_URL", std::string("https://x/\xff"), unset, packs},  // not UTF-8
    };
    for (const auto& c : cases) {
        EnvScope value(c.variable, c.value);
        EnvScope xdg("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(read(c.variable), c.want)
            << c.variable << "=" << c.value.value_or("(unset)") << " XDG_DATA_HOME=" << c.xdg.value_or("(unset)");
    }
    EXPECT_FALSE(fs::exists(sandbox.home() / ".local")) << "no folder is created";
    EXPECT_FALSE(fs::exists(sandbox.home() / "Music"));
}

TEST(Environment, HomeAndTheTemporaryFolder) {
    testing_support::SettingsSandbox sandbox;
    const struct {
        const char* variable;
        std::optional<std::string> value;
        std::optional<fs::path> want;  // what the reader of that variable gives
    } cases[] = {
        {"HOME", "/h/user", fs::path("/h/user")},
        {"TMPDIR", sandbox.root().string(), sandbox.root()},
        {"TMPDIR", "", fs::path("/tmp")},                                       // empty: the system's folder
        {"TMPDIR", (sandbox.root() / "not-there").string(), fs::path("/tmp")},  // not a folder
        {"TMPDIR", "relative", fs::path("/tmp")},
    };
    for (const auto& c : cases) {
        EnvScope value(c.variable, c.value);
        const std::optional<fs::path> got =
            std::string(c.variable) == "HOME" ? core::home_folder() : std::optional(core::temp_folder());
        EXPECT_EQ(got, c.want) << c.variable << "=" << c.value.value_or("(unset)");
    }
    // TMPDIR alone names it: the other variables some libraries read are not looked at.
    {
        EnvScope unset("TMPDIR", std::nullopt);
        for (const char* other : {"TMP", "TEMP", "TEMPDIR"}) {
            EnvScope value(other, sandbox.root().string());
            EXPECT_EQ(core::temp_folder(), fs::path("/tmp")) << other;
        }
    }
    // An empty HOME counts as unset: the account record's folder, never "".
    EnvScope empty("HOME", std::string());
    const std::optional<fs::path> account = core::home_folder();
    ASSERT_TRUE(account.has_value());
    EXPECT_FALSE(account->empty());
    EXPECT_EQ(core::env_value("HOME"), std::nullopt);
}

}  // namespace
