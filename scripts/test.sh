#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests, stage by stage:
#   release  the Release build (-O3) that is installed and packaged: every
#            test, and the benchmarks built
#   asan     every test under AddressSanitizer + UndefinedBehaviorSanitizer,
#            optimised (-O1 with line tables, assertions on)
#   tsan     the programs and the concurrency tests under ThreadSanitizer
#   rtsan    Clang 22: the programs and the tests that drive the audio path,
#            the audio callback under RealtimeSanitizer (the live program
#            tests run the real callback on a JACK server)
# then the install and the Debian package (scripts/check-package.sh).
# Each stage builds only what it runs (see CMakePresets.json), through ccache
# when it is installed; the sanitizer stages build and test in the
# background while the release stage runs, so a sanitizer stage's own time
# is its wait for them (their times are printed beside it, in brackets).
# Every build treats warnings as errors. The tests on
# real servers start their own (tests/support/own_servers.sh); one that
# needs the X, JACK or PipeWire server must not be skipped here, where all
# are there.
# Prints the time of each stage, the slowest tests of each, and the total;
# fails when the tests leave anything in the temporary or shared-memory
# folders.
set -euo pipefail
cd "$(dirname "$0")/.."

stage_times=()
run_start=$SECONDS
stage_start=$SECONDS
begin_stage() {
  stage_name=$1
  stage_start=$SECONDS
  echo "=== $stage_name ==="
}
end_stage() {
  local took=$((SECONDS - stage_start))
  stage_times+=("$(printf '%-20s %4d:%02d' "$stage_name" $((took / 60)) $((took % 60)))")
  stage_name=""
}
print_times() {
  local status=$? line total=$((SECONDS - run_start))
  [ -n "${stage_name:-}" ] && end_stage
  echo "=== time per stage ==="
  for line in "${stage_times[@]}"; do echo "  $line"; done
  printf '  %-20s %4d:%02d%s\n' total $((total / 60)) $((total % 60)) \
    "$([ "$status" = 0 ] || echo " (failed)")"
}
# The background stages (below) end with the script, however it ends.
background_stages=""
stop_background_stages() {
  # Usually they have ended already: kill finds nothing, which is no failure.
  if [ -n "$background_stages" ]; then kill -- -"$background_stages" 2>/dev/null || true; fi
}
trap 'print_times; stop_background_stages' EXIT

begin_stage install
scripts/install-deps.sh
end_stage

jobs=$(nproc)
# Twice as many tests as processors at a time: the tests on real servers
# spend most of their time waiting on real time (their graphs run at
# real-time priority, so the others do not slow them down).
test_jobs=$((2 * jobs))
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
# A report ends the process, so the test that ran it fails.
export RTSAN_OPTIONS="halt_on_error=1"
# The compiler cache, where it is installed, shares hits between checkouts.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

# Fails when CTest reported a test labelled "window", "jack" or "pipewire"
# as skipped (GoogleTest's GTEST_SKIP, see cmake/HowlTargets.cmake): every
# such test gets its servers here, so such a skip means a test did not run
# what it claims to cover.
fail_on_skipped_server_tests() {
  local preset=$1 junit=$2
  local skipped real bad=""
  # CTest's JUnit file marks a skipped test with a <skipped> element.
  skipped=$(awk '/<testcase name="/ { match($0, /name="[^"]*"/); name = substr($0, RSTART + 6, RLENGTH - 7) }
                 /<skipped/ { print name }' "$junit")
  [ -z "$skipped" ] && return 0
  real=$(ctest --preset "$preset" -N -L 'window|jack|pipewire' | sed -n 's/^ *Test *#[0-9]*: //p')
  while IFS= read -r name; do
    grep -qxF "$name" <<<"$real" && bad+="  $name"$'\n'
  done <<<"$skipped"
  if [ -n "$bad" ]; then
    printf 'skipped although the X, JACK and PipeWire servers are there (%s):\n%s' "$preset" "$bad" >&2
    return 1
  fi
}

# The ten tests of a stage that took longest, from CTest's JUnit file.
print_slowest_tests() {
  local junit=$1
  echo "--- slowest tests ---"
  # sed reads to the end: head would leave sort writing into a closed pipe,
  # which pipefail turns into a failed script.
  awk '/<testcase / {
         match($0, /name="[^"]*"/); name = substr($0, RSTART + 6, RLENGTH - 7)
         match($0, /time="[^"]*"/); time = substr($0, RSTART + 6, RLENGTH - 7)
         printf "%9.2f s  %s\n", time, name
       }' "$junit" | sort -rn | sed -n 1,10p
}

# The builds and tests get a temporary folder of their own, empty at the
# start, so that what they leave there is theirs alone.
export TMPDIR="$PWD/build/tmp"
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
# What the temporary and shared-memory folders hold, one name a line. Left
# out: compiler temporaries of builds running elsewhere, and what the first
# X and JACK servers on a machine make for all that follow (the X socket
# folder, JACK's table of servers).
leftover_names() {
  { ls -A /tmp | sed 's|^|/tmp/|'; ls -A /dev/shm | sed 's|^|/dev/shm/|'
    ls -A "$TMPDIR" | sed "s|^|$TMPDIR/|"; } |
    grep -Ev '^/tmp/cc[[:alnum:]]{6}\.[a-z]+$' |
    grep -Evx "/tmp/\.X11-unix|/dev/shm/jack-shm-registry|/dev/shm/jack_db-$(id -u)" | sort
  return 0  # grep finds nothing in empty folders
}
names_before=$(leftover_names)

# The sanitizer stages run in the background, one build after another, and
# each build's tests start as soon as it is built, beside the next build:
# the real-time tests mostly wait on their audio servers and leave the
# processors to the builds and to the tests that compute. The background
# is a session of its own, which Linux (autogroup) weighs as one against
# the release stage in front. Each build and each test run writes its log
# and, when it ends, its exit status, start and time.
background_presets=(asan tsan rtsan)
rm -f build/*-build.status build/*-tests.status
mkdir -p build
background_start=$((SECONDS - run_start))
setsid bash -c '
  export TMPDIR="$1"; build_tmp=$2 jobs=$3 test_jobs=$4; shift 4
  mkdir -p "$build_tmp"
  finish() {  # STEP STATUS START
    echo "$2 $3 $((SECONDS - $3))" >"build/$1.status.new"
    mv "build/$1.status.new" "build/$1.status"
  }
  for preset in "$@"; do
    start=$SECONDS
    { TMPDIR="$build_tmp" cmake --preset "$preset" &&
      TMPDIR="$build_tmp" cmake --build --preset "$preset" -j "$jobs"; } >"build/$preset-build.log" 2>&1
    status=$?
    finish "$preset-build" "$status" "$start"
    [ "$status" = 0 ] || exit 1
    ( start=$SECONDS
      ctest --preset "$preset" -j "$test_jobs" --output-junit "$PWD/build/$preset/ctest-junit.xml" \
        >"build/$preset-tests.log" 2>&1
      finish "$preset-tests" "$?" "$start" ) &
  done
  wait' background-stages "$TMPDIR" "$PWD/build/tmp-builds" "$jobs" "$test_jobs" \
  "${background_presets[@]}" &
background_stages=$!

# Waits (at most an hour) for background step `$1` (e.g. asan-build) to end
# and says how it went: its time in the stage times; its log when it failed.
wait_for_step() {
  local step=$1 status began took
  for _ in $(seq 3600); do
    [ -f "build/$step.status" ] && break
    sleep 1
  done
  if [ ! -f "build/$step.status" ]; then
    echo "$step did not end within an hour" >&2
    return 1
  fi
  read -r status began took <"build/$step.status"
  began=$((began + background_start))
  stage_times+=("$(printf '%-20s %4d:%02d  (in the background, from %d:%02d)' "($step)" \
    $((took / 60)) $((took % 60)) $((began / 60)) $((began % 60)))")
  [ "$status" = 0 ] && return 0
  # A build's log is long: its end here. A test run's log the stage prints whole.
  [ "$step" = "${step%-build}" ] || tail -n 200 "build/$step.log" >&2
  echo "$step failed (log: build/$step.log)" >&2
  return 1
}

for preset in release "${background_presets[@]}"; do
  begin_stage "$preset"
  junit="$PWD/build/$preset/ctest-junit.xml"
  if [ "$preset" = release ]; then
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest_status=0
    ctest --preset "$preset" -j "$test_jobs" --output-junit "$junit" || ctest_status=$?
  else
    wait_for_step "$preset-build"
    printf 'built in the background (log: build/%s-build.log)\n' "$preset"
    ctest_status=0
    wait_for_step "$preset-tests" || ctest_status=$?
    cat "build/$preset-tests.log"
  fi
  print_slowest_tests "$junit"
  [ "$ctest_status" = 0 ] || exit "$ctest_status"
  fail_on_skipped_server_tests "$preset" "$junit"
  end_stage
done

begin_stage "install and package"
scripts/check-package.sh
end_stage

# Every test removes what it made (files and folders in the temporary
# folders, the semaphores and segments of the JACK servers the tests start),
# and so does the package check.
left=$(comm -13 <(echo "$names_before") <(leftover_names))
if [ -n "$left" ]; then
  echo "the tests left these behind:" >&2
  echo "$left" | sed 's/^/  /' >&2
  exit 1
fi

