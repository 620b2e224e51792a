#!/usr/bin/env bash
# Clang's thread-safety analysis over the Linux code: compiles (does not link) every object of
# the fuzz preset's build, where every target of ours compiles with clang, -Wthread-safety and
# -Werror (cmake/warnings.cmake), so a guarded member read without its lock, or a function called
# without the lock it requires, fails the run. The fuzzers (scripts/fuzz.sh) then reuse these
# objects instead of a second Clang build compiling the same sources.
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache (when present) keys objects by paths relative to the project, so clones share them.
export CCACHE_BASEDIR="$PWD"
source scripts/jobs.sh
cmake --preset fuzz >/dev/null
# Every object file the build would make, and nothing that links them.
mapfile -t objects < <(ninja -C build-fuzz -t targets all | sed -n 's/^\(.*\.o\): .*/\1/p')
ninja -C build-fuzz -j"$KELVO_JOBS" "${objects[@]}"
# The check itself: a guarded member read with its lock compiles, and the same read without it
# is refused with the analysis's own message.
probe=(clang++ -std=c++20 -I. -Wthread-safety -Werror -fsyntax-only tests/thread_safety/guarded_counter.cpp)
"${probe[@]}" -DKELVO_TAKE_LOCK
if message=$("${probe[@]}" 2>&1) || ! grep -q "requires holding mutex" <<<"$message"; then
  echo "thread-safety.sh: an unguarded read was not refused; the annotations do not reach Clang:" >&2
  echo "$message" >&2
  exit 1
fi
echo "thread-safety: every object compiled with -Wthread-safety as an error; an unguarded read is refused"
