#!/usr/bin/env bash
# The bundle as Debian's LV2 tools see it: its Turtle valid against the LV2
# schemas Debian ships (sord_validate), and read by lilv (lv2ls, lv2info)
# with the ports and the latency a host relies on.
#   plugin_bundle_test.sh LV2_PATH
set -uo pipefail
export LV2_PATH=$1
bundle=$LV2_PATH/howling-canceller.lv2
uri=urn:howl:howling-canceller
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for tool in sord_validate lv2ls lv2info; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh)"; exit 1; }
done

schemas=(/usr/lib/lv2/*.lv2/*.ttl)
validation=$(sord_validate "${schemas[@]}" "$bundle"/*.ttl 2>&1)
grep -q "Found 0 errors" <<<"$validation" || fail "sord_validate: $validation"
# A schema the plugin's Turtle uses but the check did not load would let
# its terms through unchecked.
for schema in core port-props units state worker log urid; do
  [ -f "/usr/lib/lv2/$schema.lv2/manifest.ttl" ] || fail "LV2 schema $schema is not installed"
done

lv2ls | grep -qx "$uri" || fail "lv2ls does not list $uri"
info=$(lv2info "$uri" 2>&1)
grep -q "Has latency: *yes, reported by port 2" <<<"$info" || fail "latency port: $info"
for symbol in microphone loudspeaker latency enabled adapt reset algorithm margin howling restarts ring; do
  grep -q "Symbol: *$symbol\$" <<<"$info" || fail "no port $symbol"
done
grep -q "http://lv2plug.in/ns/lv2core#enabled" <<<"$info" || fail "no bypass designation"
grep -q "http://lv2plug.in/ns/ext/state#interface" <<<"$info" || fail "no state interface"

# The check does catch an error: a misspelt property.
broken=$(mktemp -d /tmp/howl-lv2bundle.XXXXXX)
trap 'rm -rf "$broken"' EXIT
sed 's/lv2:index 9 ;/lv2:indx 9 ;/' "$bundle/howling-canceller.ttl" >"$broken/howling-canceller.ttl"
sord_validate "${schemas[@]}" "$bundle/manifest.ttl" "$broken/howling-canceller.ttl" 2>&1 |
  grep -q "Found 0 errors" && fail "sord_validate missed a misspelt property"

if ((failures > 0)); then exit 1; fi
echo "bundle valid and readable"
