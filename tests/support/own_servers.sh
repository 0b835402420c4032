#!/usr/bin/env bash
# Runs a test program with servers of its own, so that tests on real servers
# run side by side without meeting:
#   own_servers.sh [--x] [--jack | --pipewire QUANTUM] -- PROGRAM ARGS...
# --x starts an Xvfb (DISPLAY), --jack a JACK server with the dummy backend
# (JACK_DEFAULT_SERVER), --pipewire a PipeWire daemon with its dummy driver
# at QUANTUM frames a period, the program's JACK clients going through
# PipeWire's JACK library; they stop, and their leftovers go, when the program
# ends. With none of them, the program only gets the shared memory of its
# own below. Listing a GoogleTest program's cases needs no server.
set -uo pipefail
# JACK names a client's socket in /dev/shm by the client's name alone, not
# its server's: two programs of one name on two servers at once take each
# other's socket, and one of them finds no server. So each test gets a
# shared-memory folder (and System V IPC, where JACK locks its table of
# servers) of its own, in namespaces of its own: as root directly, as
# another user in a user namespace; where neither is allowed, it shares the
# machine's.
if [ -z "${HOWL_OWN_SHARED_MEMORY:-}" ]; then
  export HOWL_OWN_SHARED_MEMORY=1
  for user in "" --map-root-user; do
    if unshare $user --mount --ipc --propagation private true 2>/dev/null; then
      exec unshare $user --mount --ipc --propagation private bash -c \
        'mount -t tmpfs -o mode=1777,nosuid,nodev howl-shm /dev/shm && exec bash "$0" "$@"' \
        "$0" "$@"
    fi
  done
fi
x=0 jack=0 pipewire=""
while [ $# -gt 0 ]; do
  case $1 in
    --x) x=1 ;;
    --jack) jack=1 ;;
    --pipewire) pipewire=$2; shift ;;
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
if [ -n "$pipewire" ]; then start_pipewire "$pipewire" || exit 1; fi
"$@"
