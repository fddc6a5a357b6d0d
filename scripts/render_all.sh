#!/usr/bin/env bash
# Renders every plug-in of a bundle that plays, through the test host, into one WAV each, plus the main job's
# amp-capture renders, and writes sums.txt (sha256 of every render). Everything is fixed (inputs, notes,
# automation, block-size seeds), so the same build gives the same bytes and two builds compare with
#   diff OUT_A/sums.txt OUT_B/sums.txt
# The instruments that load their sounds render offline, as a host's export does, so they play what they loaded:
# the drum sampler the fixtures' kit, the sampled player the fixtures' instrument, the vocal slice instrument
# the fixtures' sung line. The chord generator's notes play the synthesizer `synth`. A render that comes out
# silent (no sample reaches -120 dBFS) counts as a failure.
#
# usage: scripts/render_all.sh BUNDLE.clap HOST OUTDIR
#   BUNDLE.clap  a bundle built with an empty pinned id (lists every plug-in); a bundle that lacks any plug-in
#                of the automation table below is refused before anything is rendered
#   HOST         korvane-host; korvane-state and korvane-riff are taken from the same folder
#   OUTDIR       new, empty or an earlier output; emptied and refilled: plugins/ID.wav, main/*.wav, logs/ (host reports), sums.txt, report.txt
#                (also inputs/ and scratch settings/, kits/, instruments/ and pruvs/ folders)
# KORVANE_FIXTURES overrides the fixtures folder (default: build/fixtures, which scripts/make_fixtures.sh makes
# first when it is missing or out of date), as for scripts/run.sh: it holds audio/drums.wav, nam/ (guitar_di.wav,
# lite.nam), kits/, instruments/ and voice/sung.wav.
#
# A plug-in that refuses to activate is skipped with a line saying so (its absence shows in sums.txt). Any
# other failure of a render, or a plug-in with no automation row below, makes the script exit 1 at the end.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 BUNDLE.clap HOST OUTDIR" >&2
  exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bundle="$(realpath "$1")"
host="$(realpath "$2")"
out="$3"
tools="$(dirname "$host")"
if [ -n "${KORVANE_FIXTURES:-}" ]; then
  fixtures="$KORVANE_FIXTURES"
else
  fixtures="$root/build/fixtures"
  "$root/scripts/make_fixtures.sh" "$fixtures"
fi
rate=48000
seconds=4

command -v sox > /dev/null || { echo "render_all: sox is needed to cut the inputs" >&2; exit 2; }
[ -f "$bundle" ] || { echo "render_all: no bundle at $bundle" >&2; exit 2; }
[ -x "$host" ] || { echo "render_all: no host at $host" >&2; exit 2; }

# One automated parameter per plug-in: KEY VALUE_AT_0 VALUE_AT_2S (the second point lands mid-render, inside
# a block whose size the seed picked).
declare -A automation=(
  [nimb]="level_db -6 -12"            [sorva]="cutoff 800 3000"          [gravlok]="level_db -3 -9"
  [pruv]="level_db -3 -9"             [sampled]="level_db 0 -6"          [synth]="attack_ms 5 40"
  [drums]="tune_st 0 5"               [vocoder]="root 48 55"             [marlune]="voices 0 4"
  [tune]="key 0 7"                    [toskel]="gain 0 6"                [voice]="pitch 0 5"
  [resonance]="depth_db 6 12"         [rider]="range_db 6 12"            [halftime]="active 1 0"
  [eq]="output_db 0 -6"               [compressor]="threshold_db -18 -30" [gate]="threshold_db -45 -30"
  [deesser]="freq 6000 8000"          [limiter]="gain_db 0 9"            [multiband]="low_freq 150 300"
  [fet]="input_db 6 18"               [opto]="peak_reduction 0.4 0.8"    [buscomp]="threshold_db -10 -25"
  [clipper]="input_db 0 12"           [transient]="attack_db 0 9"        [imager]="width 1 1.8"
  [tubeeq]="low_boost_db 3 9"         [bassenh]="harmonics 0.5 1"        [saturator]="drive_db 6 20"
  [retro]="wobble 0.2 0.7"            [amp]="gain_db 24 36"              [delay]="feedback 0.35 0.7"
  [reverb]="mix 0.2 0.6"              [chorus]="rate_hz 0.8 3"           [phaser]="depth 0.7 0.3"
  [flanger]="depth 0.8 0.4"           [tremolo]="depth 0.6 1"            [shimmer]="shimmer 0.4 0.8"
  [ott]="amount 0.5 1"                [distortion]="drive_db 12 24"      [shifter]="feedback 0 0.5"
  [gater]="depth 1 0.5"               [autowah]="sensitivity 0.5 0.9"    [pump]="depth 0.8 0.4"
  [click]="accent_db 6 12"
)
# The bundle must list every plug-in of the table (the metronome click is built for hosts that place it: no row
# lists it). The default build pins one plug-in; rendering that one alone would look like a full run.
listing="$("$host" list "$bundle")" || { echo "render_all: the host cannot list $bundle" >&2; exit 2; }
missing=()
for name in "${!automation[@]}"; do
  [ "$name" = click ] && continue
  grep -qx "\[[0-9]*\] com\.korvane\.$name" <<< "$listing" || missing+=("$name")
done
if [ "${#missing[@]}" -gt 0 ]; then
  some="$(printf '%s\n' "${missing[@]}" | LC_ALL=C sort | head -n 5 | paste -sd' ' -)"
  [ "${#missing[@]}" -gt 5 ] && some="$some ..."
  echo "render_all: $bundle does not list ${#missing[@]} of the plug-ins this script renders ($some)." >&2
  echo "  A bundle built pinned to one plug-in (the default build) lists that one alone. Give the bundle that" >&2
  echo "  lists every plug-in: ./scripts/run.sh --all builds build/release/bundle/Korvane.clap, and the test trees" >&2
  echo "  build bundle-unpinned/Korvane.clap (e.g. build/release-tests/bundle-unpinned/Korvane.clap)." >&2
  exit 2
fi

# Only an empty folder or an earlier output of this script is emptied.
if [ -d "$out" ] && [ -n "$(ls -A "$out")" ] && [ ! -f "$out/report.txt" ]; then
  echo "render_all: $out holds other files; give an empty or new folder" >&2
  exit 2
fi
rm -rf "$out"
mkdir -p "$out/inputs" "$out/plugins" "$out/main/states" "$out/logs"
out="$(realpath "$out")"
# Scratch settings, kits, instruments and vocal-slice folders: the user's saved rigs, presets, kits and
# instruments never reach a render. The kits and instruments are copies of the fixtures'.
export KORVANE_SETTINGS_DIR="$out/settings"
export KORVANE_KITS_DIR="$out/kits"
export KORVANE_INSTRUMENTS_DIR="$out/instruments"
export KORVANE_PRUVS_DIR="$out/pruvs"
mkdir -p "$KORVANE_SETTINGS_DIR" "$KORVANE_PRUVS_DIR"
cp -R "$fixtures/kits" "$KORVANE_KITS_DIR"
cp -R "$fixtures/instruments" "$KORVANE_INSTRUMENTS_DIR"
report="$out/report.txt"
: > "$report"
say() { echo "$*" | tee -a "$report"; }
failures=0

# Inputs: a few seconds of each fixture, and silence of the same length for the instruments.
drums="$out/inputs/drums.wav"
guitar="$out/inputs/guitar_di.wav"
silence="$out/inputs/silence.wav"
sox "$fixtures/audio/drums.wav" "$drums" trim 0 "$seconds"
sox "$fixtures/nam/guitar_di.wav" "$guitar" trim 0 "$seconds"
sox -n -r "$rate" -c 2 -b 24 "$silence" trim 0 "$seconds"

# Notes for the instruments: kick, closed hat, snare and open hat for the drum machines, a chord and a bass
# note for the synthesizers, overlapping so voices stack and release while others hold.
notes=(
  --note-on 36:0.9@0 --note-on 42:0.6@12000 --note-on 38:0.8@24000 --note-off 36@30000
  --note-on 60:0.8@36000 --note-on 64:0.7@48000 --note-on 67:0.75@60000 --note-on 46:0.5@72000
  --note-off 42@80000 --note-off 38@84000 --note-on 48:1@96000 --note-off 60@120000 --note-off 64@132000
  --note-off 67@144000 --note-off 46@150000 --note-off 48@156000
)

# The WAV writer stamps the time of writing into the PEAK chunk; zero that stamp so a file's bytes are its
# sound and format alone.
unstamp() {
  perl -e '
    open(my $f, "+<:raw", $ARGV[0]) or die "cannot open $ARGV[0]\n";
    my $at = 12;
    while (seek($f, $at, 0) && read($f, my $head, 8) == 8) {
      my ($id, $size) = unpack("a4 V", $head);
      if ($id eq "PEAK") { seek($f, $at + 12, 0); print $f pack("V", 0); }
      $at += 8 + $size + ($size & 1);
    }
    close($f) or die;' "$1"
}

# The block sizes of a render: a seed of its own per plug-in, fixed by its id.
seed_of() { printf '%s' "$1" | cksum | cut -d' ' -f1; }

# True when no sample of the WAV file reaches -120 dBFS (sox prints its peak to six decimals).
silent() {
  local peak
  peak="$(sox "$1" -n stat 2>&1 | awk '/^Maximum amplitude:/ { print $3 }')"
  awk -v p="${peak:-0}" 'BEGIN { exit !(p < 0.000001) }'
}

# Runs the host; "refused" when the plug-in would not activate, "silent" when it wrote nothing but silence, "ok"
# or "failed" otherwise.
run_host() {
  local log="$1"
  shift
  if "$host" process "$@" > "$log" 2>&1; then
    unstamp "$4"
    if silent "$4"; then echo silent; else echo ok; fi
  elif grep -q "cannot be activated" "$log"; then
    echo refused
  else
    echo failed
  fi
}

# The vocal slice instrument's state: the fixtures' sung line, cut by sung note (its command copies the
# recording into the scratch vocal-slice folder).
pruv_state="$out/main/states/pruv-sung.json"
if [ -x "$tools/korvane-state" ]; then
  "$tools/korvane-state" pruv pruv "$(printf '{"source":"%s"}' "$(realpath "$fixtures/voice/sung.wav")")" \
    "$pruv_state" > /dev/null
fi

# "id|features" for every listed plug-in.
plugins="$(printf '%s\n' "$listing" | awk '
  /^\[[0-9]+\] / { id = $2 }
  /^  features:/ { sub(/^  features: /, ""); print id "|" $0 }')"
say "bundle: $bundle ($(printf '%s\n' "$plugins" | grep -c .) plug-ins listed)"

while IFS='|' read -r id features; do
  [ -n "$id" ] || continue
  name="${id##*.}"
  input="$drums"
  extra=()
  case ", $features," in
    *", instrument,"*) input="$silence"; extra=("${notes[@]}") ;;
    *", note-effect,"*) input="$silence"; extra=("${notes[@]}" --into synth) ;;
  esac
  case "$name" in
    gravlok | sampled) extra+=(--render offline) ;;
    pruv) extra+=(--render offline --load-state "$pruv_state") ;;
  esac
  [ "$name" = toskel ] && input="$guitar"
  if [ -z "${automation[$name]:-}" ]; then
    say "FAILED $name: no automated parameter in this script's table"
    failures=$((failures + 1))
    continue
  fi
  read -r key first second <<< "${automation[$name]}"
  status="$(run_host "$out/logs/$name.txt" "$bundle" "$id" "$input" "$out/plugins/$name.wav" \
    --random-blocks "$(seed_of "$id")" --param "$key=$first@0" --param "$key=$second@$((2 * rate))" \
    "${extra[@]}")"
  case "$status" in
    ok) say "rendered $name ($(basename "$input"), $key $first -> $second)" ;;
    refused) say "skipped $name: it refuses to activate" ;;
    silent) say "FAILED $name: the render is silent"; failures=$((failures + 1)) ;;
    *) say "FAILED $name: $(tail -n 1 "$out/logs/$name.txt")"; failures=$((failures + 1)) ;;
  esac
done <<< "$plugins"

# The main job's renders (scripts/run.sh): the built-in riff and the full guitar DI through the amp-capture
# player with its default rig (Crunch guitar), the High gain guitar rig and the lite NAM capture, at the host's default blocks. The rigs
# reach it as saved states made by its own toskel_load command.
if [ -x "$tools/korvane-state" ] && [ -x "$tools/korvane-riff" ]; then
  states="$out/main/states"
  "$tools/korvane-state" toskel toskel_load '{"rig":"High gain guitar"}' "$states/high-gain.json" > /dev/null
  rigs=(crunch-default high-gain)
  if [ -f "$fixtures/nam/lite.nam" ]; then
    "$tools/korvane-state" toskel toskel_load \
      "$(printf '{"file":"%s","instrument":"guitar"}' "$(realpath "$fixtures/nam/lite.nam")")" \
      "$states/nam-lite.json" > /dev/null
    rigs+=(nam-lite)
  fi
  "$tools/korvane-riff" guitar "$rate" "$out/main/riff-guitar.wav" > /dev/null
  unstamp "$out/main/riff-guitar.wav"
  main_inputs=("$out/main/riff-guitar.wav")
  [ -f "$fixtures/nam/guitar_di.wav" ] && main_inputs+=("$(realpath "$fixtures/nam/guitar_di.wav")")
  for input in "${main_inputs[@]}"; do
    for rig in "${rigs[@]}"; do
      base="$(basename "${input%.*}")-$rig"
      state=()
      [ "$rig" = crunch-default ] || state=(--load-state "$states/$rig.json")
      status="$(run_host "$out/logs/main-$base.txt" "$bundle" toskel "$input" "$out/main/$base.wav" "${state[@]}")"
      case "$status" in
        ok) say "rendered main/$base" ;;
        silent) say "FAILED main/$base: the render is silent"; failures=$((failures + 1)) ;;
        *) say "FAILED main/$base: $(tail -n 1 "$out/logs/main-$base.txt")"; failures=$((failures + 1)) ;;
      esac
    done
  done
else
  say "skipped the main job's renders: no korvane-state and korvane-riff beside $host"
fi

(cd "$out" && find plugins main -name '*.wav' | LC_ALL=C sort | xargs -r sha256sum) > "$out/sums.txt"
say "$(grep -c . "$out/sums.txt") renders summed in $out/sums.txt"
if [ "$failures" -gt 0 ]; then
  say "$failures failures"
  exit 1
fi
