#!/usr/bin/env bash
# Installs what is missing, builds, and starts the live program. Arguments
# are passed on (for example -d3 to pick device 3; `howl devices` lists them).
# With no JACK server running it starts one with the dummy backend, so the
# program runs (silently) on a machine without a sound card.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

if [ "$(jack_wait -c 2>/dev/null)" != running ]; then
  echo "no JACK server is running: starting one with the dummy backend (no sound)."
  echo "To use a sound card, start JACK on it first (see README.md)."
  source scripts/services.sh
  jackd --no-realtime -d dummy -r 48000 -p 48 >/dev/null 2>&1 &
  howl_service_pids+=($!)
  for _ in $(seq 50); do
    [ "$(jack_wait -c 2>/dev/null)" = running ] && break
    sleep 0.1
  done
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: the program runs without its window; end it with ctrl-c."
fi
build/release/app/howling-canceller "$@"
echo "taps written to out.txt"
