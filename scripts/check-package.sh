#!/usr/bin/env bash
# Checks what a user or packager gets from the release build (run by
# scripts/test.sh after the release build; needs root for apt):
#   1. `cmake --install` into a scratch prefix: both programs in bin/, the
#      README and the licence in share/doc/howling-canceller/.
#   2. The Debian package from CPack, installed with apt as on a fresh
#      machine (apt resolves its runtime dependencies), then both installed
#      programs run: `howl --version` and `--help`, `howl process` on a short
#      recording, `howling-canceller --help`, and the live program's path
#      without an audio server. The package is removed again at the end,
#      also on failure.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
scratch=$(mktemp -d)
installed=""
cleanup() {
  if [ -n "$installed" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq howling-canceller >/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() { echo "package check: $*" >&2; exit 1; }

echo "--- cmake --install"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for f in bin/howling-canceller bin/howl share/doc/howling-canceller/README.md \
         share/doc/howling-canceller/LICENSE; do
  [ -f "$scratch/prefix/$f" ] || fail "cmake --install did not install $f"
done
echo "installs bin/howling-canceller, bin/howl, share/doc/howling-canceller/{README.md,LICENSE}"

echo "--- Debian package"
rm -f "$build"/howling-canceller_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$PWD/$build"/howling-canceller_*.deb)
echo "$(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -f "$deb" Depends | grep -q libportaudio2 || fail "the package does not depend on PortAudio"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
installed=yes
for f in /usr/bin/howling-canceller /usr/bin/howl /usr/share/doc/howling-canceller/README.md \
         /usr/share/doc/howling-canceller/LICENSE; do
  dpkg -L howling-canceller | grep -qx "$f" || fail "the package lacks $f"
done

echo "--- installed programs"
version=$(/usr/bin/howl --version) || fail "howl --version failed"
[ "$version" = "howl $(dpkg-deb -f "$deb" Version)" ] || fail "howl --version says '$version'"
/usr/bin/howl --help | grep -q process || fail "howl --help does not list 'process'"
/usr/bin/howling-canceller --help | grep -q -- -d || fail "howling-canceller --help shows no usage"
echo "$version; howl --help and howling-canceller --help answer"

sox -n -r 48000 -c 2 -b 16 "$scratch/in.wav" synth 0.25 whitenoise vol 0.1
/usr/bin/howl process "$scratch/in.wav" "$scratch/out.wav" --taps "$scratch/taps.txt" \
  >"$scratch/process.log" 2>&1 || fail "howl process failed: $(cat "$scratch/process.log")"
[ "$(soxi -s "$scratch/out.wav" 2>/dev/null)" = "$(soxi -s "$scratch/in.wav" 2>/dev/null)" ] ||
  fail "howl process wrote $(soxi -s "$scratch/out.wav" 2>/dev/null) frames for $(soxi -s "$scratch/in.wav" 2>/dev/null)"
[ "$(wc -l < "$scratch/taps.txt")" = 2048 ] || fail "howl process --taps did not write 2048 taps"
echo "howl process: $(soxi -s "$scratch/out.wav" 2>/dev/null) frames out, 2048 taps"

# No display and no JACK server: the "!!! " line, the 3 s pause, exit code 0
# and no dump.
status=0
(cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY JACK_NO_START_SERVER=1 \
  JACK_DEFAULT_SERVER="howl-absent-$$" timeout 30 /usr/bin/howling-canceller \
  >/dev/null 2>"$scratch/live.err") || status=$?
[ "$status" = 0 ] || fail "howling-canceller without a server exited with $status: $(cat "$scratch/live.err")"
grep -q '^!!! no JACK device$' "$scratch/live.err" || fail "no '!!! no JACK device' line: $(cat "$scratch/live.err")"
[ ! -e "$scratch/out.txt" ] || fail "howling-canceller wrote out.txt after a failed start"
echo "howling-canceller without a server: '!!! no JACK device', exit 0"
echo "package check passed"
