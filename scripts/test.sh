#!/usr/bin/env bash
# The tests: every test on a build with AddressSanitizer and UndefinedBehaviorSanitizer, then every test again on
# the Release build that users get (optimised, with the release instruction-set baseline), where float results
# and allocation behaviour can differ. The tests' own code compiles once, in the Release tree, and links with
# both trees' libraries. Tests that need a display (the editor's X11 window) start a private Xvfb
# of their own (xvfb from setup.sh); offscreen editor frames use Mesa's surfaceless EGL and need none.
# KORVANE_ASAN_DIR (default build/asan) and KORVANE_RELEASE_TEST_DIR (default build/release-tests) name the two
# trees; run.sh's tree (KORVANE_RELEASE_DIR) is another one.
#
# usage: scripts/test.sh [--help]
#   takes no other arguments: both trees, every test
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage="usage: $0 [--help]
  builds the Release and sanitizer test trees and runs every test on both (about half an hour on two cores);
  it takes no other arguments. One test tree by hand: docs/development.md, \"The test command\""
if [ $# -gt 0 ]; then
  case "$1" in
    -h | --help) echo "$usage"; exit 0 ;;
    *) echo "test.sh: unknown argument '$1'" >&2; echo "$usage" >&2; exit 2 ;;
  esac
fi
if [ -n "${KORVANE_BUILD_DIR:-}" ]; then
  echo "test.sh: KORVANE_BUILD_DIR is no longer read: KORVANE_ASAN_DIR names the sanitizer tree and" >&2
  echo "         KORVANE_RELEASE_TEST_DIR the Release test tree (run.sh's tree is KORVANE_RELEASE_DIR)" >&2
  exit 2
fi
"$root/scripts/setup.sh"

jobs="$(nproc)"
asan="${KORVANE_ASAN_DIR:-$root/build/asan}"
release="${KORVANE_RELEASE_TEST_DIR:-$root/build/release-tests}"

# The same baseline as the main job: AVX2 and FMA where the processor has them.
arch="x86-64-v3"
grep -qw avx2 /proc/cpuinfo && grep -qw fma /proc/cpuinfo || arch="x86-64-v2"

# The Release tree compiles the tests' own code, and the benchmarks, which run once each among the tests
# (briefly; their times are not checked).
cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_ARCH="$arch" -DKORVANE_BENCH=ON
cmake --build "$release" -j "$jobs"
# The sanitizer tree builds every library, the bundles and the host with the sanitizers (for the compiler's
# default baseline), and links the tests compiled above with them instead of compiling the tests again.
cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=ON -DKORVANE_BENCH=OFF \
  -DKORVANE_TEST_OBJECTS="$release"
cmake --build "$asan" -j "$jobs"

(
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  ctest --test-dir "$asan" --output-on-failure -j "$jobs"
)
ctest --test-dir "$release" --output-on-failure -j "$jobs"
