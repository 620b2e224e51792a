#!/usr/bin/env bash
# Clang's thread-safety analysis over the Linux code: compiles (does not link) every object of
# the thread-safety preset with -Wthread-safety as an error, so a guarded member read without
# its lock, or a function called without the lock it requires, fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache (when present) keys objects by paths relative to the project, so clones share them.
export CCACHE_BASEDIR="$PWD"
cmake --preset thread-safety >/dev/null
# Every object file the build would make, and nothing that links them.
mapfile -t objects < <(ninja -C build-thread-safety -t targets all | sed -n 's/^\(.*\.o\): .*/\1/p')
ninja -C build-thread-safety -j2 "${objects[@]}"
