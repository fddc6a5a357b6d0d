// Linked into every test executable and the benchmarks: before anything runs, the process gets the build tree's
// private home folder and loses the user's own folder settings, so no test or benchmark reads or writes the
// user's home, data folder, kits, instruments or saved settings. The Korvane folders that default to places
// under the home folder (~/Music/Korvane/..., ~/.local/share/Korvane) then land in the private home, which the
// test_home_check entry finds empty after the tests: a test that writes there has not given its files a folder
// of its own. Libraries' caches and configuration (Mesa, fontconfig) go to a folder of their own beside it, and
// so does the runtime folder: the sound server's client library in the tools the tests run (espeak-ng,
// fluidsynth) otherwise makes a /tmp/pulse-* folder, and a link to it in the configuration folder, in every
// process, and never removes them.
#include <stdlib.h>
#include <sys/stat.h>

#include <initializer_list>

namespace {

const bool kPrivate = [] {
    ::setenv("HOME", KORVANE_TEST_HOME, 1);
    ::setenv("XDG_CACHE_HOME", KORVANE_TEST_XDG "/cache", 1);
    ::setenv("XDG_CONFIG_HOME", KORVANE_TEST_XDG "/config", 1);
    // The runtime folder must exist and be the user's alone, or the client library falls back to /tmp.
    ::mkdir(KORVANE_TEST_XDG, 0755);
    ::mkdir(KORVANE_TEST_XDG "/runtime", 0700);
    ::setenv("XDG_RUNTIME_DIR", KORVANE_TEST_XDG "/runtime", 1);
    // Unset, the data folder is ~/.local/share, inside the checked home.
    for (const char* name : {"XDG_DATA_HOME", "KORVANE_SETTINGS_DIR", "KORVANE_KITS_DIR", "KORVANE_INSTRUMENTS_DIR",
                             "KORVANE_PRUVS_DIR"}) {
        ::unsetenv(name);
    }
    return true;
}();

}  // namespace
