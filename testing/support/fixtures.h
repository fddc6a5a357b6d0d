// Where the shared test data lives: KORVANE_FIXTURES when it is set and not empty (the same folder the scripts
// read), else ../shared/fixtures beside the source tree. ctest passes the source tree as KORVANE_SOURCE_DIR; a
// test binary started by hand falls back to the tree it was built from.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace testing_support {

inline std::filesystem::path fixtures_dir() {
    if (const char* fixtures = std::getenv("KORVANE_FIXTURES"); fixtures != nullptr && *fixtures != '\0') {
        return fixtures;
    }
    const char* root = std::getenv("KORVANE_SOURCE_DIR");
    const std::filesystem::path source = (root != nullptr && *root != '\0') ? root : KORVANE_SOURCE_ROOT;
    return source / ".." / "shared" / "fixtures";
}

}  // namespace testing_support
