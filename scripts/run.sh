#!/usr/bin/env bash
# The main job: build the release bundle, install it into the per-user CLAP folder, show what it holds, then
# play a guitar DI and the built-in riff through the amp-capture player (through the installed bundle, as a
# host would) with the starter rig, a factory rig and a NAM capture, writing WAV files.
#
# usage: scripts/run.sh [--all]
#   --all  the installed bundle lists all 45 plug-ins (without it, the amp-capture player alone)
# KORVANE_BUILD_DIR (default build/release), KORVANE_OUT_DIR (default out) and KORVANE_FIXTURES (the fixtures
# folder, default ../shared/fixtures beside the repository; its nam/ holds the DI and the capture) override.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
pinned="toskel"
case "${1:-}" in
  "") ;;
  --all) pinned="" ;;
  *) echo "usage: $0 [--all]" >&2; exit 2 ;;
esac
"$root/scripts/setup.sh"

build="${KORVANE_BUILD_DIR:-$root/build/release}"
out="${KORVANE_OUT_DIR:-$root/out}"
fixtures="${KORVANE_FIXTURES:-$root/../shared/fixtures}/nam"
jobs="$(nproc)"
# The release baseline needs AVX2 and FMA; an older processor gets the SSE4.2 baseline instead.
arch="x86-64-v3"
grep -qw avx2 /proc/cpuinfo && grep -qw fma /proc/cpuinfo || arch="x86-64-v2"
# The pinned id is passed every time, so a tree configured by an earlier --all run goes back to one plug-in.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF \
  -DKORVANE_ARCH="$arch" -DKORVANE_PINNED_ID="$pinned"
cmake --build "$build" --target korvane_bundle korvane-host korvane-state korvane-riff -j "$jobs"

dest="$HOME/.clap"
mkdir -p "$dest"
# Copy under a temporary name and move into place, so a host scanning the folder never sees half a file.
cp "$build/bundle/Korvane.clap" "$dest/.Korvane.clap.tmp"
mv -f "$dest/.Korvane.clap.tmp" "$dest/Korvane.clap"
echo "installed $dest/Korvane.clap"

host="$build/tools/korvane-host"
"$host" list "$dest/Korvane.clap"

mkdir -p "$out"
states="$out/states"
mkdir -p "$states"
# Rigs reach the plug-in as saved states made by its own toskel_load command. The settings folder is a
# scratch one, so the user's saved rigs are neither read nor changed.
export KORVANE_SETTINGS_DIR="$out/settings"
state() { "$build/tools/korvane-state" toskel toskel_load "$2" "$states/$1.json" > /dev/null; }
state factory-high-gain '{"rig":"High gain guitar"}'
capture=""
if [ -f "$fixtures/lite.nam" ]; then
  capture="$fixtures/lite.nam"
  state nam-lite "$(printf '{"file":"%s","instrument":"guitar"}' "$capture")"
fi

"$build/tools/korvane-riff" guitar 48000 "$out/riff-guitar.wav"
inputs=("$out/riff-guitar.wav")
if [ -f "$fixtures/guitar_di.wav" ]; then inputs+=("$fixtures/guitar_di.wav"); else echo "no guitar DI at $fixtures/guitar_di.wav (KORVANE_FIXTURES names the fixtures folder): playing the riff only"; fi

render() {
  local input="$1" rig="$2"
  local name
  name="$(basename "${input%.*}")-$rig"
  echo
  echo "== $name"
  if [ "$rig" = "starter-default" ]; then
    "$host" process "$dest/Korvane.clap" toskel "$input" "$out/$name.wav"
  else
    "$host" process "$dest/Korvane.clap" toskel "$input" "$out/$name.wav" --load-state "$states/$rig.json"
  fi | grep -E "latency|allocations|loudness|real-time|non-finite|plugin log"
  echo "wrote $out/$name.wav"
}
for input in "${inputs[@]}"; do
  render "$input" starter-default
  render "$input" factory-high-gain
  # An if, not "&&": without a capture the loop's last status would be 1, and so the script's.
  if [ -n "$capture" ]; then render "$input" nam-lite; fi
done
