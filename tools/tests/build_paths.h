// Where this build tree put what the host tests drive: the bundles, the command-line tools, and the sanitizer
// runtime a host built without it needs preloaded. They live in a small object compiled in each build tree,
// not in the test files, so the same compiled tests can be linked in another tree and drive that tree's files.
#pragma once

namespace build_paths {

extern const char* const bundle;           // the bundle that pins one plug-in
extern const char* const bundle_unpinned;  // the bundle that lists every plug-in
extern const char* const host_exe;         // korvane-host
extern const char* const state_exe;        // korvane-state
extern const char* const riff_exe;         // korvane-riff
extern const char* const pinned_id;        // the id the first bundle pins
extern const char* const asan_runtime;     // libasan.so in a sanitizer tree, else empty

// True in a sanitizer tree.
inline bool sanitized() { return asan_runtime[0] != '\0'; }

// What a command line starting this tree's host puts first: in a sanitizer tree, no leak check at the host's exit
// (its players' loader threads may still be winding down, which says nothing about what the test checks).
inline const char* host_env() { return sanitized() ? "ASAN_OPTIONS=detect_leaks=0 " : ""; }

}  // namespace build_paths
