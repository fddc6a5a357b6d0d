#!/usr/bin/env bash
# The main job: build the release bundle, install it into the per-user CLAP folder and show what it holds
# through the project's own test host.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"

build="${KORVANE_BUILD_DIR:-$root/build/release}"
jobs="$(nproc)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF
cmake --build "$build" --target korvane_bundle korvane-host -j "$jobs"

dest="$HOME/.clap"
mkdir -p "$dest"
# Copy under a temporary name and move into place, so a host scanning the folder never sees half a file.
cp "$build/bundle/Korvane.clap" "$dest/.Korvane.clap.tmp"
mv -f "$dest/.Korvane.clap.tmp" "$dest/Korvane.clap"
echo "installed $dest/Korvane.clap"

"$build/tools/korvane-host" list "$dest/Korvane.clap"
