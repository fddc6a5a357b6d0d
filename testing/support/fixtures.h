// Where the shared test data lives: ../shared/fixtures beside the source tree. ctest passes the source tree as
// KORVANE_SOURCE_DIR; a test binary started by hand falls back to the tree it was built from.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace testing_support {

inline std::filesystem::path fixtures_dir() {
    const char* root = std::getenv("KORVANE_SOURCE_DIR");
    const std::filesystem::path source = (root != nullptr && *root != '\0') ? root : KORVANE_SOURCE_ROOT;
    return source / ".." / "shared" / "fixtures";
}

}  // namespace testing_support
