#!/usr/bin/env bash
# scripts/run.sh never waits without end on an audio server: a check that
# does not answer, or a server started here whose devices never appear, ends
# the script with a line that says so and exit code 1. The JACK tools are
# stand-ins in front of PATH; the script runs from a copy of the repository
# whose installing and building do nothing.
# Usage: run_script_waits_test.sh SOURCE_FOLDER
set -euo pipefail
source_folder=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# $1: the case's name; $2: jack_wait's body; $3: the line run.sh must end
# with on stderr. Runs in the background; the case's verdict goes to
# $work/$1/verdict.
run_case() {
  local folder="$work/$1"
  mkdir -p "$folder/repository/scripts" "$folder/bin"
  cp "$source_folder/scripts/run.sh" "$source_folder/scripts/services.sh" "$folder/repository/scripts/"
  printf '#!/bin/sh\nexit 0\n' >"$folder/repository/scripts/install-deps.sh"
  printf '#!/bin/sh\nexit 0\n' >"$folder/bin/cmake"
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$folder/bin/jack_wait"
  # A server that starts but never lists its devices.
  printf '#!/bin/sh\nexec sleep 300\n' >"$folder/bin/jackd"
  printf '#!/bin/sh\nexit 0\n' >"$folder/bin/jack_lsp"
  chmod +x "$folder/repository/scripts/install-deps.sh" "$folder/bin/"*
  local status=0
  (cd "$folder" && PATH="$folder/bin:$PATH" JACK_DEFAULT_SERVER="howl-run-test-$$-$1" \
     timeout -k 5 60 bash repository/scripts/run.sh >"$folder/out" 2>"$folder/err") || status=$?
  local last
  last=$(tail -n 1 "$folder/err")
  if [ "$status" = 1 ] && [ "$last" = "$3" ]; then
    echo "ok" >"$folder/verdict"
  else
    printf 'exit code %s (want 1), last line on stderr:\n  %s\nwant:\n  %s\nstdout:\n%s\n' \
      "$status" "$last" "$3" "$(cat "$folder/out")" >"$folder/verdict"
  fi
}

cases=(HangingCheck CheckDeafToTerm ServerWithoutDevices)
run_case HangingCheck 'exec sleep 300' \
  "run.sh: the JACK server did not answer within 10 s; end it (or restart it) and run this again" &
run_case CheckDeafToTerm "trap '' TERM; while :; do sleep 1; done" \
  "run.sh: the JACK server did not answer within 10 s; end it (or restart it) and run this again" &
run_case ServerWithoutDevices 'echo "not running"' \
  "run.sh: the JACK server started here did not come up within 20 s" &
wait

failed=0
for name in "${cases[@]}"; do
  verdict=$(cat "$work/$name/verdict" 2>/dev/null || echo "no verdict")
  if [ "$verdict" = ok ]; then
    echo "[ OK ] $name"
  else
    echo "[FAIL] $name: $verdict"
    failed=1
  fi
done
exit "$failed"
