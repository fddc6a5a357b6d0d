#!/usr/bin/env bash
# The main job: build the release bundle, install it into the per-user CLAP folder, show what it holds, then
# play a guitar DI and the built-in riff through the amp-capture player (through the installed bundle, as a
# host would) with its default rig (Crunch guitar), another starting rig (High gain guitar) and a NAM capture, writing WAV files.
#
# usage: scripts/run.sh [--all | --uninstall]
#   --all        the installed bundle lists all 45 plug-ins (without it, the amp-capture player alone)
#   --uninstall  remove what this script installed (~/.clap/Korvane.clap) and nothing else; builds and renders
#                stay in the repository's folder
# Run it as yourself, not as root or through sudo: it installs into your own ~/.clap, where your hosts look
# (scripts/setup.sh asks for sudo itself when packages are missing).
# KORVANE_RELEASE_DIR (the build tree, default build/release), KORVANE_OUT_DIR (default out) and
# KORVANE_FIXTURES (the fixtures folder, default build/fixtures, which setup.sh makes; its nam/ holds the DI and
# the capture) override.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
pinned="toskel"
uninstall=0
case "${1:-}" in
  "") ;;
  --all) pinned="" ;;
  --uninstall) uninstall=1 ;;
  -h | --help) echo "usage: $0 [--all | --uninstall]"; exit 0 ;;
  *) echo "run.sh: unknown argument '$1'" >&2; echo "usage: $0 [--all | --uninstall]" >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then
  echo "run.sh: one argument at most; '$2' is one too many" >&2
  echo "usage: $0 [--all | --uninstall]" >&2
  exit 2
fi

# Through sudo, HOME and the files made would be root's: the bundle would land where the user's hosts never
# look, and the build tree in the user's checkout would become root's.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  echo "run.sh: run it as $SUDO_USER, without sudo: it installs into your own ~/.clap (setup.sh asks for sudo" >&2
  echo "        itself when packages are missing)" >&2
  exit 2
fi
if [ -n "${KORVANE_BUILD_DIR:-}" ]; then
  echo "run.sh: KORVANE_BUILD_DIR is no longer read: KORVANE_RELEASE_DIR names this script's build tree" >&2
  echo "        (test.sh's trees are KORVANE_ASAN_DIR and KORVANE_RELEASE_TEST_DIR)" >&2
  exit 2
fi

dest="$HOME/.clap"
if [ "$uninstall" -eq 1 ]; then
  # Exactly what the install below makes: the bundle and, after an interrupted copy, its temporary file. The
  # folder stays: other plug-ins may live there, and it may have been there before.
  removed=0
  for f in "$dest/Korvane.clap" "$dest/.Korvane.clap.tmp"; do
    if [ -e "$f" ] || [ -L "$f" ]; then rm -f "$f"; echo "removed $f"; removed=1; fi
  done
  if [ "$removed" -eq 0 ]; then echo "nothing to remove: there is no $dest/Korvane.clap"; fi
  exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
  echo "run.sh: running as root: the bundle goes to $dest/Korvane.clap, which only root's hosts scan; run it as"
  echo "        your own user to install it for you"
fi

"$root/scripts/setup.sh"

build="${KORVANE_RELEASE_DIR:-$root/build/release}"
out="${KORVANE_OUT_DIR:-$root/out}"
fixtures="${KORVANE_FIXTURES:-$root/build/fixtures}/nam"
jobs="$(nproc)"
# The release baseline needs AVX2 and FMA; an older processor gets the SSE4.2 baseline instead.
arch="x86-64-v3"
grep -qw avx2 /proc/cpuinfo && grep -qw fma /proc/cpuinfo || arch="x86-64-v2"
# The pinned id is passed every time, so a tree configured by an earlier --all run goes back to one plug-in.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF \
  -DKORVANE_ARCH="$arch" -DKORVANE_PINNED_ID="$pinned"
# korvane_glx_probe: the GLX probe beside the tools, for measuring an editor in a host (see its CMake rule).
cmake --build "$build" --target korvane_bundle korvane-host korvane-state korvane-riff korvane_glx_probe -j "$jobs"

mkdir -p "$dest"
# Copy under a temporary name and move into place, so a host scanning the folder never sees half a file.
cp "$build/bundle/Korvane.clap" "$dest/.Korvane.clap.tmp"
mv -f "$dest/.Korvane.clap.tmp" "$dest/Korvane.clap"
echo "installed $dest/Korvane.clap"

host="$build/tools/korvane-host"
"$host" list "$dest/Korvane.clap"

states="$out/states"
# Rigs reach the plug-in as saved states made by its own toskel_load command. The settings folder is a
# scratch one, so the user's saved rigs are neither read nor changed.
export KORVANE_SETTINGS_DIR="$out/settings"
mkdir -p "$out" "$states" "$KORVANE_SETTINGS_DIR"
state() { "$build/tools/korvane-state" toskel toskel_load "$2" "$states/$1.json" > /dev/null; }
state high-gain '{"rig":"High gain guitar"}'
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
  if [ "$rig" = "crunch-default" ]; then
    "$host" process "$dest/Korvane.clap" toskel "$input" "$out/$name.wav"
  else
    "$host" process "$dest/Korvane.clap" toskel "$input" "$out/$name.wav" --load-state "$states/$rig.json"
  fi | grep -E "latency|allocations|loudness|real-time|non-finite|plugin log"
  echo "wrote $out/$name.wav"
}
for input in "${inputs[@]}"; do
  render "$input" crunch-default
  render "$input" high-gain
  # An if, not "&&": without a capture the loop's last status would be 1, and so the script's.
  if [ -n "$capture" ]; then render "$input" nam-lite; fi
done
