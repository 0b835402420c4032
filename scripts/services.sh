# Sourced by the test and run scripts (and tests/support/own_servers.sh):
# starts the services the real-part tests need and stops them again, with
# what they leave in the shared-memory and temporary folders, when the
# calling script exits.
#   start_x_server   Xvfb on a display number it picks itself, as DISPLAY
#   start_jack       a JACK server with the dummy backend at 48000 Hz, named
#                    for this shell, as JACK_DEFAULT_SERVER
#   start_pipewire Q a PipeWire daemon of its own (dummy driver, no D-Bus, no
#                    session manager) at 48000 Hz in periods of Q frames,
#                    with JACK clients sent to it through PipeWire's JACK
#                    library (LD_LIBRARY_PATH, PIPEWIRE_RUNTIME_DIR,
#                    PIPEWIRE_REMOTE and JACK_DEFAULT_SERVER)

howl_service_pids=()
howl_jack_names=()
howl_x_displays=()
howl_pipewire_folders=()
# Whether process $1 still runs (an ended child not yet waited for does not).
howl_still_runs() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) || return 1
  [ "${state%% *}" != Z ]
}
# A server that does not end within 5 s of being asked (a JACK server still
# waiting on a client that hung while closing) is killed.
howl_stop_services() {
  local pid name display folder deadline
  for pid in "${howl_service_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  deadline=$((SECONDS + 5))
  for pid in "${howl_service_pids[@]}"; do
    while howl_still_runs "$pid" && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # A JACK server leaves its clients' semaphores behind, and a killed one
  # its segments; the name is this shell's, so nothing else uses them.
  for name in "${howl_jack_names[@]}"; do
    rm -f /dev/shm/jack_sem."$(id -u)_${name}"_* /dev/shm/jack_"${name}"_* 2>/dev/null || true
  done
  for folder in "${howl_pipewire_folders[@]}"; do rm -rf "$folder"; done
  for display in "${howl_x_displays[@]}"; do
    rm -f "/tmp/.X${display}-lock" "/tmp/.X11-unix/X${display}" 2>/dev/null || true
  done
}
trap howl_stop_services EXIT

start_x_server() {
  local fifo number=""
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/howl-xvfb.XXXXXX")
  mkfifo "$fifo"
  # -displayfd: Xvfb takes the first free number itself and writes it once
  # it accepts connections, so parallel starts never race for a number.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  howl_service_pids+=($!)
  read -r -t 20 number <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$number" ]; then
    echo "Xvfb did not come up" >&2
    return 1
  fi
  howl_x_displays+=("$number")
  export DISPLAY=":$number"
}

# Waits up to 20 s for the JACK (or PipeWire) server `$1` to list its
# devices' ports. Running is not enough: a server takes clients before its
# driver's ports are there, and a client that looks for them then finds no
# device. A listing that hangs (a server not answering) is cut off too.
wait_for_devices() {
  local ports deadline=$((SECONDS + 20))
  while [ "$SECONDS" -lt "$deadline" ]; do
    ports=$(timeout -k 1 5 jack_lsp -s "$1" 2>/dev/null || true)
    grep -qx 'system:playback_1' <<<"$ports" && return 0
    sleep 0.1
  done
  return 1
}

start_jack() {
  export JACK_NO_AUDIO_RESERVATION=1
  # A client that finds no server must say so, not start one of its own.
  export JACK_NO_START_SERVER=1
  export JACK_DEFAULT_SERVER="howl-test-$$"
  howl_jack_names+=("$JACK_DEFAULT_SERVER")
  # A client timeout of 5 s instead of 0.5: a sanitizer build's client on a
  # busy machine answers the server late. The graph runs at real-time
  # priority where the system allows it (jackd goes on without it where
  # not), so that tests keep real time beside each other and beside builds.
  jackd -t 5000 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 48 >/dev/null 2>&1 &
  howl_service_pids+=($!)
  wait_for_devices "$JACK_DEFAULT_SERVER" && return 0
  echo "the JACK server did not come up" >&2
  return 1
}

# The folder of PipeWire's own JACK library, where pw-jack finds it.
pipewire_jack_library() {
  local folder
  for folder in /usr/lib/*/pipewire-0.3/jack /usr/lib64/pipewire-0.3/jack /usr/lib/pipewire-0.3/jack; do
    [ -e "$folder/libjack.so.0" ] && { echo "$folder"; return 0; }
  done
  return 1
}

start_pipewire() {
  local quantum=${1:-48} folder library
  library=$(pipewire_jack_library) || { echo "PipeWire's JACK library is not installed" >&2; return 1; }
  # Its socket in a folder of its own, so that daemons run side by side.
  folder=$(mktemp -d "${TMPDIR:-/tmp}/howl-pipewire.XXXXXX")
  howl_pipewire_folders+=("$folder")
  export PIPEWIRE_RUNTIME_DIR="$folder"
  export PIPEWIRE_REMOTE="howl-pipewire-$$"
  export JACK_DEFAULT_SERVER="$PIPEWIRE_REMOTE"
  export LD_LIBRARY_PATH="$library${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  sed -e "s/@QUANTUM@/$quantum/g" -e "s/@NAME@/$PIPEWIRE_REMOTE/g" -e "s/@SOURCE@/system/g" \
    -e "s/@SINK@/system/g" -e "s/@MONITOR@/false/g" -e "s/@POSITION@/unknown/g" \
    "$(dirname "${BASH_SOURCE[0]}")/../tests/support/pipewire.conf" >"$folder/pipewire.conf"
  pipewire -c "$folder/pipewire.conf" >"$folder/pipewire.log" 2>&1 &
  howl_service_pids+=($!)
  wait_for_devices "$PIPEWIRE_REMOTE" && return 0
  echo "the PipeWire daemon did not come up:" >&2
  cat "$folder/pipewire.log" >&2
  return 1
}
