#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   release  the Release build (-O3) that is installed and packaged
#   asan     the same tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan     the concurrency tests under ThreadSanitizer
#   rtsan    everything built with Clang 22 (warnings as errors), every test
#            run, the audio callback under RealtimeSanitizer: the live
#            program test runs the real callback on the JACK server
# then the install and the Debian package (scripts/check-package.sh).
# Every build treats warnings as errors. A test that needs the X or JACK
# server must not be skipped here, where both run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
source scripts/services.sh
start_x_server
start_jack

jobs=$(nproc)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
# A report ends the process, so the test that ran it fails.
export RTSAN_OPTIONS="halt_on_error=1"

# Fails when CTest reported a test labelled "window" or "jack" as skipped
# (GoogleTest's GTEST_SKIP, see cmake/HowlTargets.cmake): both servers run
# here, so such a skip means a test did not run what it claims to cover.
fail_on_skipped_server_tests() {
  local preset=$1 junit=$2
  local skipped real bad=""
  # CTest's JUnit file marks a skipped test with a <skipped> element.
  skipped=$(awk '/<testcase name="/ { match($0, /name="[^"]*"/); name = substr($0, RSTART + 6, RLENGTH - 7) }
                 /<skipped/ { print name }' "$junit")
  [ -z "$skipped" ] && return 0
  real=$(ctest --preset "$preset" -N -L 'window|jack' | sed -n 's/^ *Test *#[0-9]*: //p')
  while IFS= read -r name; do
    grep -qxF "$name" <<<"$real" && bad+="  $name"$'\n'
  done <<<"$skipped"
  if [ -n "$bad" ]; then
    printf 'skipped although the X and JACK servers run (%s):\n%s' "$preset" "$bad" >&2
    return 1
  fi
}

for preset in release asan tsan rtsan; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  junit="$PWD/build/$preset/ctest-junit.xml"
  ctest --preset "$preset" -j "$jobs" --output-junit "$junit"
  fail_on_skipped_server_tests "$preset" "$junit"
done

echo "=== install and package ==="
scripts/check-package.sh
