#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program's main job: the
# offline runner over a generated 60-second example recording.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
mkdir -p build/example
if [ ! -f build/example/input.wav ]; then
  # Left: pink noise as the microphone; right: a quiet tone that the
  # canceller must ignore.
  sox -n -r 48000 -c 1 -b 16 build/example/left.wav synth 60 pinknoise vol 0.3
  sox -n -r 48000 -c 1 -b 16 build/example/right.wav synth 60 sine 440 vol 0.1
  sox -M build/example/left.wav build/example/right.wav build/example/input.wav
fi
build/release/tools/howl process build/example/input.wav build/example/output.wav \
  --taps build/example/out.txt
echo "output: build/example/output.wav, taps: build/example/out.txt"
