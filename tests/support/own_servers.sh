#!/usr/bin/env bash
# Runs a test program with servers of its own, so that tests on real servers
# run side by side without meeting:
#   own_servers.sh [--x] [--jack] -- PROGRAM ARGS...
# --x starts an Xvfb (DISPLAY), --jack a JACK server with the dummy backend
# (JACK_DEFAULT_SERVER); both stop, and their leftovers go, when the program
# ends. Listing a GoogleTest program's cases needs no server.
set -uo pipefail
x=0 jack=0
while [ $# -gt 0 ]; do
  case $1 in
    --x) x=1 ;;
    --jack) jack=1 ;;
    --) shift; break ;;
    *) echo "own_servers.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
for argument in "$@"; do
  [ "$argument" = --gtest_list_tests ] && exec "$@"
done
source "$(dirname "$0")/../../scripts/services.sh"
if [ "$x" = 1 ]; then start_x_server || exit 1; fi
if [ "$jack" = 1 ]; then start_jack || exit 1; fi
"$@"
