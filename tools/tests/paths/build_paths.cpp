// This build tree's paths for the host tests (build_paths.h); the values come from the build.
#include "build_paths.h"

namespace build_paths {

const char* const bundle = KORVANE_BUNDLE;
const char* const bundle_unpinned = KORVANE_BUNDLE_UNPINNED;
const char* const host_exe = KORVANE_HOST_EXE;
const char* const state_exe = KORVANE_STATE_EXE;
const char* const riff_exe = KORVANE_RIFF_EXE;
const char* const pinned_id = KORVANE_PINNED_ID;
const char* const asan_runtime = KORVANE_ASAN_RUNTIME;

}  // namespace build_paths
