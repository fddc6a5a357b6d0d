#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with, then makes the test fixtures in
# build/fixtures (scripts/make_fixtures.sh) unless KORVANE_FIXTURES names a folder to read instead. Idempotent:
# packages that are already there are skipped and fixtures that are up to date are kept, so a prepared machine
# pays only for the dpkg queries.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git lld
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # general libraries
  libfmt-dev nlohmann-json3-dev libeigen3-dev libreaderwriterqueue-dev
  libsndfile1-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libsoxr-dev libkissfft-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libpng-dev
  # editor: GUI toolkit, fonts, X11 and offscreen GL
  libimgui-dev libstb-dev libfreetype-dev fonts-dejavu-core libx11-dev libegl-dev libgl-dev libgles-dev
  libegl-mesa0 libgl1-mesa-dri libfontconfig-dev xvfb xauth
  # what the editors start: the file dialog (zenity) and the program that opens links (xdg-open)
  zenity xdg-utils
  # tools used by tests to make and check sound, and an independent CLAP host
  sox espeak-ng ffmpeg qtractor
  # what the test fixtures are made from (scripts/make_fixtures.sh): a synthesizer and its General MIDI sound
  # font, and drum kits
  fluidsynth fluid-soundfont-gm hydrogen-drumkits
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  # Installing needs root. A user without sudo rights cannot go on, but an administrator can run this script
  # once (it installs only what is missing); the other scripts then find everything in place.
  hint="ask an administrator to run scripts/setup.sh once as root (it installs only the missing packages), then run this again"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo > /dev/null; then
      echo "setup: these Debian packages are missing: ${missing[*]}" >&2
      echo "setup: installing them needs root and sudo is not installed: $hint" >&2
      exit 1
    fi
    sudo_cmd=(sudo)
  fi
  echo "setup: installing ${missing[*]}"
  if ! { "${sudo_cmd[@]}" apt-get update -qq &&
         DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; }; then
    if [ "$(id -u)" -ne 0 ]; then echo "setup: the packages could not be installed through sudo: $hint" >&2; fi
    exit 1
  fi
fi

# The test fixtures, unless KORVANE_FIXTURES names a folder to read instead.
if [ -z "${KORVANE_FIXTURES:-}" ]; then "$(dirname "${BASH_SOURCE[0]}")/make_fixtures.sh"; fi
