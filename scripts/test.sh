#!/usr/bin/env bash
# The test command.
#
#   scripts/test.sh        the sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer) and every
#                          test case on both engines, SQLite and PostgreSQL (a throwaway server
#                          started for the run), Clang's thread-safety analysis, and the quiz site
#                          in a real browser
#   scripts/test.sh --all  also (CI): the optimised build with the load tests and the package test,
#                          the fuzzers (built from the thread-safety analysis's objects), the
#                          Windows DLLs and their Wine suites
#
# Builds and ctest run one job per processor (fewer when memory is short; scripts/jobs.sh).
# Each phase's seconds are written to build/test-times.txt. ctest's summary is the last line
# printed.
set -euo pipefail
cd "$(dirname "$0")/.."
all=""
case "${1:-}" in
  "") ;;
  --all) all=yes ;;
  *) echo "usage: $0 [--all]" >&2; exit 2 ;;
esac
# ccache (when present) keys objects by paths relative to the project, so clones share them.
export CCACHE_BASEDIR="$PWD"
scripts/setup.sh
source scripts/jobs.sh

times="$PWD/build/test-times.txt"
mkdir -p build
: >"$times"
# Runs one phase and records its wall-clock seconds.
phase() {
  local name=$1 start=$EPOCHREALTIME status=0
  shift
  "$@" || status=$?
  printf '%-14s %7.1f s\n' "$name" "$(awk "BEGIN { print $EPOCHREALTIME - $start }")" >>"$times"
  return $status
}

phase configure cmake --preset debug >/dev/null
phase build cmake --build --preset debug -j"$KELVO_JOBS"
# The locking rules, checked by Clang on every object of the fuzz build, which the fuzzers reuse.
phase thread-safety scripts/thread-safety.sh
if [ -n "$all" ]; then
  # What a user installs, built as a user's build configures it: the load tests drive its kelvo
  # and the package test packages it.
  phase optimised cmake --build build --target kelvo_optimised
  phase fuzz scripts/fuzz.sh 20
  # KelvoServer.dll and KelvoMenus.dll for Windows (x64 and x86) and their suites under Wine.
  phase windows scripts/windows/test.sh
fi
# The quiz site in a real browser (Debian's chromium), against build/kelvo serve.
(cd site && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent)
phase site bash -c 'cd site && KELVO_BIN="$PWD/../build/kelvo" SCREENSHOT_DIR="$PWD/../build/site-screenshots" timeout 300 npm test --silent'

# Every ctest case; without --all, all but the load tests and the package test (their labels).
selection=(-LE '^(load|package)$')
[ -z "$all" ] || selection=()
phase ctest scripts/with-postgres.sh ctest --preset debug -j"$KELVO_JOBS" "${selection[@]}"
