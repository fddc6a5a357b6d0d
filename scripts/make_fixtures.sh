#!/usr/bin/env bash
# Makes the test fixtures (the guitar DI, NAM captures, drum loop, drum kit, piano, speech and sung line the
# tests, run.sh and render_all.sh play) in build/fixtures, from Debian packages (fluidsynth with
# fluid-soundfont-gm, hydrogen-drumkits, espeak-ng, sox) and the project's own code (testing/fixtures/).
# What each file is and where it comes from: docs/development.md#fixtures.
#
# usage: scripts/make_fixtures.sh [DIR]      (default build/fixtures in the repository)
# Quick when the folder is up to date: it is made again only when this script, the code in testing/fixtures/
# or a package version it uses has changed. The same inputs give the same bytes. setup.sh runs it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/build/fixtures}"
sf2=/usr/share/sounds/sf2/FluidR3_GM.sf2
kit_source="/usr/share/hydrogen/data/drumkits/The Black Pearl 1.0"
packages=(fluidsynth fluid-soundfont-gm hydrogen-drumkits espeak-ng sox g++)

versions=""
for p in "${packages[@]}"; do
  v="$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null || true)"
  if [ -z "$v" ]; then
    echo "make_fixtures: the Debian package $p is missing: run scripts/setup.sh (or apt-get install ${packages[*]})" >&2
    exit 1
  fi
  versions+="$p $v"$'\n'
done
stamp="$(cd "$root" && { printf '%s' "$versions"; cat scripts/make_fixtures.sh testing/fixtures/*; } | sha256sum | cut -d' ' -f1)"

mkdir -p "$(dirname "$out")"
# One maker at a time (run.sh and test.sh may start together); the second finds the folder made. A folder made
# by another user (an administrator's setup.sh) is read through a lock this user can only read.
if ! { exec 9>> "$out.lock"; } 2> /dev/null; then exec 9< "$out.lock"; fi
flock 9
if [ -f "$out/.made" ] && [ "$(cat "$out/.made")" = "$stamp" ]; then exit 0; fi

echo "make_fixtures: making $out"
work="$(mktemp -d "$out.making.XXXXXX")"
trap 'rm -rf "$work"' EXIT
chmod "$(printf '%o' $((0777 & ~0$(umask))))" "$work"  # mktemp's folder is private; the fixtures are not
mkdir -p "$work/nam" "$work/audio" "$work/voice" "$work/kits/black-pearl/samples" "$work/instruments/fluid-grand/samples" \
  "$work/.tmp"
tmp="$work/.tmp"
# fluidsynth and espeak-ng start the sound server's client library even when they only write files; without a
# runtime folder it leaves a /tmp/pulse-* folder and a link to it in ~/.config/pulse. A private one keeps what it
# makes here, removed with the rest.
mkdir -m 0700 "$tmp/runtime"
export XDG_RUNTIME_DIR="$tmp/runtime"

# The maker's code: one g++ call per file, in parallel (through ccache when it is there).
compiler=(g++)
if command -v ccache > /dev/null; then compiler=(ccache g++); fi
objects=()
pids=()
for src in "$root"/testing/fixtures/*.cpp; do
  obj="$tmp/$(basename "$src" .cpp).o"
  "${compiler[@]}" -std=c++20 -O2 -c "$src" -o "$obj" &
  pids+=($!)
  objects+=("$obj")
done
for pid in "${pids[@]}"; do wait "$pid"; done
g++ -o "$tmp/make_fixtures" "${objects[@]}"
tool="$tmp/make_fixtures"

# fluidsynth's offline render: no reverb, no chorus, unity gain, 48 kHz float.
render() { fluidsynth -ni -q -R 0 -C 0 -g 1.0 -r 48000 -O float -F "$2" "$sf2" "$1"; }
# -D everywhere: sox adds no dither, so the bytes are the same every time. -V1: errors only (fluidsynth's
# WAV header draws a warning).
sox() { command sox -V1 "$@"; }

piano() {
  "$tool" midi piano "$tmp/piano.mid"
  render "$tmp/piano.mid" "$tmp/piano.wav"
  "$tool" instrument "$tmp/piano.wav" "$work/instruments/fluid-grand" "$(fluidsynth --version | head -n 1)"
  rm -f "$tmp/piano.wav"
  find "$work/instruments/fluid-grand/samples" -name '*.wav' -print0 |
    xargs -0 -P 4 -I{} sh -c 'sox -V1 -D "$1" -C 8 "${1%.wav}.flac" && rm "$1"' _ {}
  cp /usr/share/doc/fluid-soundfont-gm/copyright "$work/instruments/fluid-grand/LICENSE.txt"
}

kit() {
  "$tool" kit "$kit_source" "$work/kits/black-pearl" > "$tmp/kit-files.txt"
  while IFS=$'\t' read -r from to; do printf '%s\0%s\0' "$kit_source/$from" "$work/kits/black-pearl/$to"; done \
    < "$tmp/kit-files.txt" | xargs -0 -n 2 -P 4 sh -c 'sox -V1 -D "$1" -C 8 "$2"' _
  cp /usr/share/common-licenses/GPL-2 "$work/kits/black-pearl/LICENSE.txt"
}

audio() {
  "$tool" nam "$work/nam"
  "$tool" midi riff "$tmp/riff.mid"
  render "$tmp/riff.mid" "$tmp/riff.wav"
  sox -D "$tmp/riff.wav" -b 24 "$work/nam/guitar_di.wav" remix - trim 0 15.4 gain -n -10
  "$tool" midi groove "$tmp/groove.mid"
  render "$tmp/groove.mid" "$tmp/groove.wav"
  sox -D "$tmp/groove.wav" -b 24 "$work/audio/drums.wav" trim 0 10.5 gain -n -1
  cp /usr/share/doc/fluid-soundfont-gm/copyright "$work/audio/LICENSE-FluidR3.txt"
  cp /usr/share/doc/fluid-soundfont-gm/copyright "$work/nam/LICENSE-FluidR3.txt"
}

voice() {
  espeak-ng -v en-us -s 165 -w "$tmp/speech_22k.wav" \
    "The old lighthouse keeper climbs the stairs to watch the boats come home. Will the weather hold tonight?"
  sox -D "$tmp/speech_22k.wav" -b 24 "$work/voice/speech.wav" \
    silence 1 0.01 -60d reverse silence 1 0.01 -60d reverse rate -v 48000 pad 0.2 0.3 gain -n -3
  "$tool" sung "$tmp"
  mv "$tmp/sung_notes.json" "$work/voice/"
  sox -D "$tmp/sung32.wav" -b 24 "$work/voice/sung.wav"
}

pids=()
for part in piano kit audio voice; do
  "$part" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
if [ "$failed" -ne 0 ]; then echo "make_fixtures: failed; nothing was replaced" >&2; exit 1; fi

rm -rf "$tmp"
printf '%s\n' "$stamp" > "$work/.made"
rm -rf "$out"
mv "$work" "$out"
trap - EXIT
echo "make_fixtures: made $out"
