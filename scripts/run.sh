#!/usr/bin/env bash
# Installs what is missing, builds, and starts the live program. Arguments
# are passed on (for example -d3 to pick device 3; `howl devices` lists them).
# With no JACK server running it starts one with the dummy backend and puts
# the program in a simulated room (`howl room`), so that on a machine without
# a sound card the window shows the canceller learning a room.
#
# The program runs in the folder this script was started from, so "out.txt"
# is written there; at the end the script says whether it was.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
repository=$PWD
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

room_pid=""
# Every wait here is bounded: a JACK library may block inside a request to a
# server that is stuck or starved, so each check runs under `timeout`.
check_seconds=10
# What a JACK server says to a check, "running" or "not running", through the
# JACK library the environment names; "no answer" when the check did not end
# within check_seconds.
jack_check() {
  local answer status=0
  answer=$(timeout -k 2 "$check_seconds" jack_wait -c 2>/dev/null) || status=$?
  if [ "$status" -ge 124 ]; then echo "no answer"; else echo "$answer"; fi
}
no_answer() {
  echo "run.sh: $1 did not answer within $check_seconds s; end it (or restart it) and run this again" >&2
  exit 1
}
# The audio server: a running JACK server; else a running PipeWire (a
# desktop), through its JACK library, which the script says (what pw-jack
# sets up, exported here so that the program and the JACK tools go to
# PipeWire); else a JACK server started here, as above.
jack_state=$(jack_check)
[ "$jack_state" = "no answer" ] && no_answer "the JACK server"
pipewire_jack_path=""
if [ "$jack_state" != running ] && command -v pw-jack >/dev/null; then
  pipewire_jack_path=$(timeout -k 2 "$check_seconds" pw-jack sh -c 'printf %s "$LD_LIBRARY_PATH"' || true)
  pipewire_state=$(LD_LIBRARY_PATH="$pipewire_jack_path" jack_check)
  if [ -n "$pipewire_jack_path" ] && [ "$pipewire_state" = running ]; then
    export LD_LIBRARY_PATH="$pipewire_jack_path"
    echo "No JACK server is running, but PipeWire is: the program runs on PipeWire through"
    echo "its JACK library (pw-jack), on the devices PipeWire offers JACK clients."
  else
    [ "$pipewire_state" = "no answer" ] && no_answer "PipeWire (through its JACK library)"
    pipewire_jack_path=""
  fi
fi
if [ -z "$pipewire_jack_path" ] && [ "$jack_state" != running ]; then
  source scripts/services.sh
  jackd --no-realtime -d dummy -r 48000 -p 48 >/dev/null 2>&1 &
  howl_service_pids+=($!)
  # Its devices' ports, not only the server: the program looks for them.
  if ! wait_for_devices "${JACK_DEFAULT_SERVER:-default}"; then
    echo "run.sh: the JACK server started here did not come up within 20 s" >&2
    exit 1
  fi
  cat <<'TEXT'
No JACK server and no PipeWire is running, so this starts:
  - a JACK server with the dummy backend (no sound card needed, no sound);
  - `howl room`: a simulated room (6 x 4 x 3 m, RT60 0.4 s, loudspeaker 2 m
    from the microphone) that feeds the program's microphone input with
    speech-like noise plus the room's echo of its loudspeaker output, 6 dB
    louder than the room could take without the canceller, the gain raised
    from 20 dB below that over 10 s; a status line a second below;
  - the program, whose window shows the room's response taking shape.
ESC in the window ends the program, and the room with it.
To use a sound card instead, start JACK on it first (see README.md); then
this script starts the program alone.
TEXT
  JACK_NO_START_SERVER=1 build/release/tools/howl room --gain 6 --ramp 10 --wait 30 &
  room_pid=$!
  howl_service_pids+=("$room_pid")
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: the program runs without its window; end it with ctrl-c."
fi
# The dump replaces out.txt whole (a new file), so a changed identity or
# time tells that this run wrote it.
dump="$caller/out.txt"
before=$(stat -c '%i %y' "$dump" 2>/dev/null || true)
status=0
(cd "$caller" && exec "$repository/build/release/app/howling-canceller" "$@") || status=$?
after=$(stat -c '%i %y' "$dump" 2>/dev/null || true)
written=no
[ -n "$after" ] && [ "$after" != "$before" ] && written=yes
case "$status/$written" in
  0/yes) echo "taps written to $dump" ;;
  0/no) echo "the program ended without writing $dump (the reason is above)" ;;
  1/no) echo "the taps could not be written to $dump (the reason is above); exit code 1" ;;
  */yes) echo "the program ended with exit code $status; taps written to $dump" ;;
  *) echo "the program ended with exit code $status; $dump was not written" ;;
esac
# The room ends by itself once the program's ports are gone.
if [ -n "$room_pid" ]; then
  for _ in $(seq 50); do
    kill -0 "$room_pid" 2>/dev/null || break
    sleep 0.1
  done
  # The script's ending stops it otherwise (services.sh).
  kill -0 "$room_pid" 2>/dev/null && echo "run.sh: the room did not end within 5 s; stopped" >&2
fi
exit "$status"
