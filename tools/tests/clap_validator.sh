#!/usr/bin/env bash
# The CLAP ecosystem's validator on the bundle that lists every plug-in, with the environment the tests give the
# plug-ins: private settings, home, kits, instruments and vocal-slice folders, and a packs address where nothing
# listens. Any failed test fails this, and so does any warning but the validator's timing warnings, which are
# printed and not counted (a test judges no time; the bundle's scan time is measured by the benchmark
# BM_BundleScan): the scan-time test's (how long the library took to scan, which a loaded machine stretches), and
# the denormal test's, which the validator's own timed loop causes (it makes the subnormal input numbers inside
# the loop it times, without flush-to-zero, so the cheaper a plug-in is the larger the ratio). A plug-in that
# really slowed down on subnormal input would fail the test by erroring, and its process runs with flush-to-zero
# and denormals-are-zero.
#
# usage: clap_validator.sh VALIDATOR BUNDLE JOBS
# Exits 77 (the test's skip code) when the validator is not there.
set -uo pipefail
validator="$1"
bundle="$2"
jobs="$3"

if [[ ! -x "$validator" ]]; then
  echo "skipped: no clap-validator at $validator (it is not part of the project; see docs/development.md, The validator)"
  exit 77
fi
if [[ ! -f "$bundle" ]]; then
  echo "the bundle $bundle is missing: build the target korvane_bundle_unpinned"
  exit 1
fi

root="$(mktemp -d "${TMPDIR:-/tmp}/korvane-validator-XXXXXX")"
trap 'rm -rf "$root"' EXIT
for d in settings home kits instruments pruvs tmp; do mkdir -p "$root/$d"; done
export KORVANE_SETTINGS_DIR="$root/settings" HOME="$root/home" KORVANE_KITS_DIR="$root/kits"
export KORVANE_INSTRUMENTS_DIR="$root/instruments" KORVANE_PRUVS_DIR="$root/pruvs"
export KORVANE_PACKS_URL="https://127.0.0.1:9/" TMPDIR="$root/tmp"
unset XDG_DATA_HOME

# The validator writes the states it compares under the temporary folder; its report of the failed tests (and the
# warnings) goes to a file, read below. The plug-ins' own output, their log lines among it, goes to the log.
report="$root/report.txt"
"$validator" validate "$bundle" -j "$jobs" --only-failed >"$report" 2>"$root/log.txt"
status=$?
# A block that was not a finite number passes the validator's own checks, since the runtime silences it; the
# plug-in's log line saying so fails this.
if grep -q 'not a finite number' "$root/log.txt"; then
  echo "a plug-in's output was not a finite number:"
  grep 'not a finite number' "$root/log.txt" | sed 's/^/  /'
  exit 1
fi
summary="$(grep -E '^[0-9]+ tests? run' "$report" | tail -n 1)"
if [[ -z "$summary" ]]; then
  echo "the validator ended ($status) without its summary line:"
  cat "$report"
  tail -n 40 "$root/log.txt"
  exit 1
fi
failed="$(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$summary")"
warned="$(sed -E 's/.* ([0-9]+) warnings?.*/\1/' <<<"$summary")"

# The report is a tree of blocks (the library, then each plug-in), each with its failed and warned tests: one
# line per result, as "STATUS test where".
results="$(awk '/^│ com\.korvane\.|^│ [^ ]+\.clap$/ { where = $2 } /^│ ┌─ [a-z]/ { test = $3 }
                /── (FAILED|WARNING|CRASHED|ERROR)/ { for (i = 1; i <= NF; ++i) if ($i ~ /^(FAILED|WARNING|CRASHED|ERROR)$/) s = $i;
                                                      print s, test, where }' "$report")"
timed='^WARNING (process-audio-denormals|scan-time) '
timing="$(grep -cE "$timed" <<<"$results" || true)"

echo "clap-validator: $summary"
if [[ "$status" -ne 0 || "$failed" -gt 0 || "$warned" -gt "$timing" ]]; then
  echo "failed or warned (the validator's exit status $status):"
  grep -vE "$timed" <<<"$results" | sed 's/^/  /'
  echo "the validator's report of them:"
  cat "$report"
  exit 1
fi
if [[ "$timing" -gt 0 ]]; then
  echo "not counted: $timing timing warning(s) of the validator (scan time, its own denormal loop):"
  grep -E "$timed" <<<"$results" | awk '{print "  " $2, $3}'
fi
exit 0
