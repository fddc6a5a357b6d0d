// Where the test material lives: KORVANE_FIXTURES when it is set and not empty (the same folder the scripts
// read), else build/fixtures in the source tree, which scripts/make_fixtures.sh makes (setup.sh runs it; see
// docs/development.md#fixtures). ctest passes the source tree as KORVANE_SOURCE_DIR; a test binary or benchmark
// started by hand falls back to the tree it was built from.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace testing_support {

// The source tree: KORVANE_SOURCE_DIR, else the tree the test was built from.
inline std::filesystem::path source_dir() {
    const char* root = std::getenv("KORVANE_SOURCE_DIR");
    return (root != nullptr && *root != '\0') ? std::filesystem::path(root) : std::filesystem::path(KORVANE_SOURCE_ROOT);
}

inline std::filesystem::path fixtures_dir() {
    if (const char* fixtures = std::getenv("KORVANE_FIXTURES"); fixtures != nullptr && *fixtures != '\0') {
        return fixtures;
    }
    return source_dir() / "build" / "fixtures";
}

}  // namespace testing_support
