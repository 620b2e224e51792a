#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# each one for a bounded time on its seed corpus in fuzz/corpus/<name>/.
#   scripts/fuzz.sh            every target, 20 seconds each (what CI runs)
#   scripts/fuzz.sh 600 json   one target (name without _fuzz) for ten minutes
# New inputs found go to build-fuzz/corpus/<name>/, never into the repository's seeds; a crash
# leaves its input in build-fuzz/crashes/ and fails the run. The targets run side by side, one per
# processor (scripts/jobs.sh), each for the whole time given.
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
# One target for its whole time on each of KELVO_JOBS processors at once (each is a single
# process on one core); the results are reported in the targets' order.
fuzz_one() {
  local program=$1 name work
  name="$(basename "$program" _fuzz)"
  work="build-fuzz/corpus/$name"
  mkdir -p "$work" "fuzz/corpus/$name"
  if ! "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
       -print_final_stats=0 -artifact_prefix="build-fuzz/crashes/${name}-" \
       "$work" "fuzz/corpus/$name" > "build-fuzz/$name.log" 2>&1; then
    echo FAILED > "build-fuzz/$name.status"
  else
    echo passed > "build-fuzz/$name.status"
  fi
}
names=()
running=0
for program in build-fuzz/fuzz/*_fuzz; do
  name="$(basename "$program" _fuzz)"
  [ -n "$only" ] && [ "$only" != "$name" ] && continue
  names+=("$name")
  rm -f "build-fuzz/$name.status"
  if ((running >= KELVO_JOBS)); then
    wait -n || true
    running=$((running - 1))
  fi
  echo "fuzz: $name for ${seconds}s"
  fuzz_one "$program" &
  running=$((running + 1))
done
wait
status=0
for name in "${names[@]}"; do
  if [ "$(cat "build-fuzz/$name.status" 2>/dev/null)" != passed ]; then
    echo "fuzz: $name FAILED (log build-fuzz/$name.log)"
    tail -40 "build-fuzz/$name.log"
    status=1
  else
    echo "fuzz: $name: $(grep -E '^(#[0-9]+ +DONE|Done )' "build-fuzz/$name.log" | tail -1 || true)"
  fi
done
exit $status
