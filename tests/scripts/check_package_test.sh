#!/usr/bin/env bash
# scripts/check-package.sh on a machine where howling-canceller is installed
# must leave the machine's packages alone. apt-get, apt and dpkg are put
# behind stand-ins that pass read-only calls (a simulation, a query) to the
# real tools and record and refuse every call that would install, upgrade
# or remove a package; dpkg-query reports an installed howling-canceller.
# The check must pass with nothing recorded.
# Usage: check_package_test.sh SOURCE_FOLDER BUILD_FOLDER
set -euo pipefail
source_folder=$1
build_folder=$2
stand_ins=$(mktemp -d)
trap 'rm -rf "$stand_ins"' EXIT
changes="$stand_ins/changes.log"
: >"$changes"

# $1: the tool; $2: a pattern of the arguments that only read.
stand_in() {
  local real
  real=$(command -v "$1")
  cat >"$stand_ins/$1" <<EOF
#!/usr/bin/env bash
for argument in "\$@"; do
  case "\$argument" in $2) exec "$real" "\$@" ;; esac
done
echo "$1 \$*" >>"$changes"
exit 100
EOF
  chmod +x "$stand_ins/$1"
}
stand_in apt-get '-s|--simulate|--dry-run|--just-print|--no-act|--recon|check|source'
stand_in apt '-s|--simulate|--dry-run|list|show|search|policy'
stand_in dpkg '-l|--list|-L|--listfiles|-s|--status|-S|--search|--print-architecture|--print-foreign-architectures|--compare-versions|-c|--contents|-I|--info|-f|--field'
cat >"$stand_ins/dpkg-query" <<'EOF'
#!/usr/bin/env bash
# An installed howling-canceller, whatever the question.
case "$*" in
  *howling-canceller*) printf 'install ok installed 0.0.9' ;;
  *) exec /usr/bin/dpkg-query "$@" ;;
esac
EOF
chmod +x "$stand_ins/dpkg-query"

status=0
PATH="$stand_ins:$PATH" bash "$source_folder/scripts/check-package.sh" "$build_folder" || status=$?
if [ -s "$changes" ]; then
  echo "FAIL: the package check tried to change the machine's packages:" >&2
  cat "$changes" >&2
  exit 1
fi
[ "$status" = 0 ] || { echo "FAIL: the package check failed ($status)" >&2; exit 1; }
echo "PASS: the package check ran without touching the installed package"
