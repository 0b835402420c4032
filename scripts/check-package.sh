#!/usr/bin/env bash
# Checks what a user or packager gets from the release build (run by
# scripts/test.sh after the release build):
#   1. `cmake --install` into a scratch prefix: both programs in bin/, the
#      README and the licence in share/doc/howling-canceller/, the LV2
#      bundle in lib/lv2/howling-canceller.lv2/ and the PipeWire
#      filter-chain configuration in share/howling-canceller/pipewire/.
#   2. The Debian package from CPack: its runtime dependencies resolve on
#      this machine (apt asked to simulate the installation, nothing
#      installed), and it is unpacked into a throw-away root (dpkg-deb -x),
#      from which both programs run: `howl --version` and `--help`, `howl
#      process` on a short recording, `howling-canceller --help`, and the
#      live program's path without an audio server, and the plugin through
#      lv2apply.
# Nothing is installed on or removed from the machine: a howling-canceller
# package the user has installed stays exactly as it was, which the script
# checks at the end.
# Usage: scripts/check-package.sh [BUILD_FOLDER]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "package check: $*" >&2; exit 1; }

# What dpkg knows of an installed howling-canceller (empty when none).
installed_state() {
  dpkg-query -W -f='${Status} ${Version}' howling-canceller 2>/dev/null || true
}
state_before=$(installed_state)

echo "--- cmake --install"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
lv2_bundle=lib/lv2/howling-canceller.lv2
filter_chain=share/howling-canceller/pipewire/howling-canceller-filter-chain.conf
for f in bin/howling-canceller bin/howl share/doc/howling-canceller/README.md \
         share/doc/howling-canceller/LICENSE "$lv2_bundle"/manifest.ttl \
         "$lv2_bundle"/howling-canceller.ttl "$lv2_bundle"/howling-canceller.so "$filter_chain"; do
  [ -f "$scratch/prefix/$f" ] || fail "cmake --install did not install $f"
done
# The installed bundle, found by URI where a host looks.
LV2_PATH="$scratch/prefix/lib/lv2" lv2info urn:howl:howling-canceller >"$scratch/lv2info.log" 2>&1 ||
  fail "lv2info does not find the installed plugin: $(tail -n 3 "$scratch/lv2info.log")"
echo "installs bin/howling-canceller, bin/howl, share/doc/howling-canceller/{README.md,LICENSE}," \
  "$lv2_bundle/, $filter_chain"

echo "--- Debian package"
rm -f "$build"/howling-canceller_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(realpath "$build"/howling-canceller_*.deb)
echo "$(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -f "$deb" Depends | grep -q libportaudio2 || fail "the package does not depend on PortAudio"
# apt resolves the runtime dependencies as it would on a fresh machine, and
# only simulates: nothing on the machine changes.
apt-get install --simulate --no-install-recommends -qq "$deb" >"$scratch/apt.log" 2>&1 ||
  fail "the package's dependencies do not resolve: $(tail -n 3 "$scratch/apt.log")"
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in /usr/bin/howling-canceller /usr/bin/howl /usr/share/doc/howling-canceller/README.md \
         /usr/share/doc/howling-canceller/LICENSE /usr/"$lv2_bundle"/howling-canceller.so \
         /usr/"$lv2_bundle"/manifest.ttl /usr/"$lv2_bundle"/howling-canceller.ttl /usr/"$filter_chain"; do
  grep -qx "\.$f" <<<"$contents" || fail "the package lacks $f"
  [ -f "$root$f" ] || fail "$f is not in the unpacked package"
done

echo "--- the unpacked programs"
version=$("$root/usr/bin/howl" --version) || fail "howl --version failed"
[ "$version" = "howl $(dpkg-deb -f "$deb" Version)" ] || fail "howl --version says '$version'"
"$root/usr/bin/howl" --help | grep -q process || fail "howl --help does not list 'process'"
"$root/usr/bin/howling-canceller" --help | grep -q -- -d || fail "howling-canceller --help shows no usage"
echo "$version; howl --help and howling-canceller --help answer"

sox -n -r 48000 -c 2 -b 16 "$scratch/in.wav" synth 0.25 whitenoise vol 0.1
"$root/usr/bin/howl" process "$scratch/in.wav" "$scratch/out.wav" --taps "$scratch/taps.txt" \
  >"$scratch/process.log" 2>&1 || fail "howl process failed: $(cat "$scratch/process.log")"
[ "$(soxi -s "$scratch/out.wav" 2>/dev/null)" = "$(soxi -s "$scratch/in.wav" 2>/dev/null)" ] ||
  fail "howl process wrote $(soxi -s "$scratch/out.wav" 2>/dev/null) frames for $(soxi -s "$scratch/in.wav" 2>/dev/null)"
[ "$(wc -l < "$scratch/taps.txt")" = 2048 ] || fail "howl process --taps did not write 2048 taps"
echo "howl process: $(soxi -s "$scratch/out.wav" 2>/dev/null) frames out, 2048 taps"

# The packaged plugin in lilv's command-line host. A sanitizer build's
# plugin needs its sanitizer's runtime loaded first, which a plain host does
# not do; the plain build's package check runs it. RealtimeSanitizer's
# runtime is linked into the programs only: its plugin just leaves the
# runtime's symbols undefined.
plugin_binary=$(find "$root/usr/lib/lv2" -name '*.so' | head -n 1)
if readelf -d "$plugin_binary" | grep -Eq 'NEEDED.*lib(a|t|ub)san' ||
  nm -D --undefined-only "$plugin_binary" | grep -q '__rtsan_'; then
  echo "lv2apply with the packaged plugin: not run (a sanitizer build's plugin)"
else
  sox -n -r 48000 -c 1 -b 16 "$scratch/mono.wav" synth 0.25 whitenoise vol 0.1
  LV2_PATH="$root/usr/lib/lv2" lv2apply -i "$scratch/mono.wav" -o "$scratch/plugin.wav" \
    urn:howl:howling-canceller >"$scratch/lv2apply.log" 2>&1 ||
    fail "lv2apply with the packaged plugin failed: $(tail -n 3 "$scratch/lv2apply.log")"
  [ "$(soxi -s "$scratch/plugin.wav" 2>/dev/null)" = "$(soxi -s "$scratch/mono.wav" 2>/dev/null)" ] ||
    fail "the packaged plugin wrote $(soxi -s "$scratch/plugin.wav" 2>/dev/null) frames for 12000"
  echo "lv2apply with the packaged plugin: $(soxi -s "$scratch/plugin.wav" 2>/dev/null) frames out"
fi

# No display and no JACK server: the "!!! " line, the 3 s pause, exit code 0
# and no dump.
status=0
(cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY JACK_NO_START_SERVER=1 \
  JACK_DEFAULT_SERVER="howl-absent-$$" timeout 30 "$root/usr/bin/howling-canceller" \
  >/dev/null 2>"$scratch/live.err") || status=$?
[ "$status" = 0 ] || fail "howling-canceller without a server exited with $status: $(cat "$scratch/live.err")"
grep -q '^!!! no JACK device$' "$scratch/live.err" || fail "no '!!! no JACK device' line: $(cat "$scratch/live.err")"
[ ! -e "$scratch/out.txt" ] || fail "howling-canceller wrote out.txt after a failed start"
echo "howling-canceller without a server: '!!! no JACK device', exit 0"

[ "$(installed_state)" = "$state_before" ] ||
  fail "the installed howling-canceller package changed: '$state_before' became '$(installed_state)'"
echo "package check passed (the machine's packages untouched)"
