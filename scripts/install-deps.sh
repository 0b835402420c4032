#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need.
# Does nothing when they are all present already.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgtest-dev googletest libbenchmark-dev libopenblas-dev
  portaudio19-dev libjack-jackd2-dev jackd2
  # A PipeWire daemon and its JACK library (pw-jack), for the tests on
  # PipeWire and the run script on a PipeWire desktop.
  pipewire pipewire-bin pipewire-jack
  # The LV2 plugin: its headers, the test host's library, lv2apply and
  # lv2info, and the Turtle validator with the LV2 schemas.
  lv2-dev liblilv-dev lilv-utils sordi
  libsdl2-dev libpng-dev libsndfile1-dev libcli11-dev
  libfftw3-dev libplplot-dev plplot-driver-cairo espeak-ng
  xvfb xdotool imagemagick x11-utils sox
  # The second compiler and RealtimeSanitizer's runtime (presets "clang"
  # and "rtsan"; Debian 12 has them in bookworm-security).
  clang-22 libclang-rt-22-dev
  # dpkg-shlibdeps, which CPack uses to list the .deb's runtime libraries.
  dpkg-dev
)

# One line per step; apt's own output only when the step fails.
step() {
  local what=$1 log
  shift
  log=$(mktemp)
  printf '%s ... ' "$what"
  if "$@" >"$log" 2>&1; then
    echo done
    rm -f "$log"
  else
    local status=$?
    echo failed
    cat "$log" >&2
    rm -f "$log"
    exit "$status"
  fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "packages: all ${#packages[@]} installed"
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
step "updating the package lists" apt-get update
step "installing ${#missing[@]} packages (${missing[*]})" \
  apt-get install -y --no-install-recommends "${missing[@]}"
