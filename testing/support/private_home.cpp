// Linked into every test executable and the benchmarks: before anything runs, the process gets the build tree's
// private home folder and loses the user's own folder settings, so no test or benchmark reads or writes the
// user's home, data folder, kits, instruments or saved settings. The Korvane folders that default to places
// under the home folder (~/Music/Korvane/..., ~/.local/share/Korvane) then land in the private home, which the
// test_home_check entry finds empty after the tests: a test that writes there has not given its files a folder
// of its own. Libraries' caches and configuration (Mesa, fontconfig) go to a folder of their own beside it.
#include <stdlib.h>

#include <initializer_list>

namespace {

const bool kPrivate = [] {
    ::setenv("HOME", KORVANE_TEST_HOME, 1);
    ::setenv("XDG_CACHE_HOME", KORVANE_TEST_XDG "/cache", 1);
    ::setenv("XDG_CONFIG_HOME", KORVANE_TEST_XDG "/config", 1);
    // Unset, the data folder is ~/.local/share, inside the checked home.
    for (const char* name : {"XDG_DATA_HOME", "KORVANE_SETTINGS_DIR", "KORVANE_KITS_DIR", "KORVANE_INSTRUMENTS_DIR",
                             "KORVANE_PRUVS_DIR"}) {
        ::unsetenv(name);
    }
    return true;
}();

}  // namespace
