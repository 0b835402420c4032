# Sourced by the test and run scripts: starts the services the real-part
# tests need and stops them again when the calling script exits.
#   start_x_server   Xvfb on a free display, exported as DISPLAY
#   start_jack       a JACK server with the dummy backend at 48000 Hz

howl_service_pids=()
howl_stop_services() {
  for pid in "${howl_service_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${howl_service_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap howl_stop_services EXIT

start_x_server() {
  local n
  for n in $(seq 90 99); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    howl_service_pids+=($!)
    export DISPLAY=":$n"
    for _ in $(seq 50); do
      xdpyinfo >/dev/null 2>&1 && return 0
      sleep 0.1
    done
    echo "Xvfb on :$n did not come up" >&2
    return 1
  done
  echo "no free X display number" >&2
  return 1
}

start_jack() {
  export JACK_NO_AUDIO_RESERVATION=1
  # A client that finds no server must say so, not start one of its own.
  export JACK_NO_START_SERVER=1
  export JACK_DEFAULT_SERVER="howl-test-$$"
  jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 48 >/dev/null 2>&1 &
  howl_service_pids+=($!)
  for _ in $(seq 50); do
    [ "$(jack_wait -s "$JACK_DEFAULT_SERVER" -c 2>/dev/null)" = running ] && return 0
    sleep 0.1
  done
  echo "the JACK server did not come up" >&2
  return 1
}
