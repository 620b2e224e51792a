#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# each one for a bounded time on its seed corpus in fuzz/corpus/<name>/.
#   scripts/fuzz.sh            every target, 20 seconds each (what CI runs)
#   scripts/fuzz.sh 600 json   one target (name without _fuzz) for ten minutes
# New inputs found go to build-fuzz/corpus/<name>/, never into the repository's seeds; a crash
# leaves its input in build-fuzz/crashes/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache (when present) keys objects by paths relative to the project, so clones share them.
export CCACHE_BASEDIR="$PWD"
seconds="${1:-20}"
only="${2:-}"
scripts/setup.sh
source scripts/jobs.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$KELVO_JOBS" --target fuzz_targets >/dev/null
mkdir -p build-fuzz/crashes
status=0
for program in build-fuzz/fuzz/*_fuzz; do
  name="$(basename "$program" _fuzz)"
  [ -n "$only" ] && [ "$only" != "$name" ] && continue
  work="build-fuzz/corpus/$name"
  mkdir -p "$work" "fuzz/corpus/$name"
  echo "fuzz: $name for ${seconds}s"
  if ! "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
       -print_final_stats=0 -artifact_prefix="build-fuzz/crashes/${name}-" \
       "$work" "fuzz/corpus/$name" > "build-fuzz/$name.log" 2>&1; then
    echo "fuzz: $name FAILED (log build-fuzz/$name.log)"
    tail -40 "build-fuzz/$name.log"
    status=1
  else
    grep -E '^(#[0-9]+ +DONE|Done )' "build-fuzz/$name.log" | tail -1 || true
  fi
done
exit $status
