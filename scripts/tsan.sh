#!/usr/bin/env bash
# Builds the ThreadSanitizer preset into build-tsan/ and runs the tests of the code that threads
# share (the session pool, the registry and class registry, the load tests), with a throwaway
# PostgreSQL server for their PostgreSQL half. Any data race report fails the run.
#
#   scripts/tsan.sh                 # build, then every test the tsan preset selects
#   scripts/tsan.sh -R Pool         # extra ctest arguments narrow the run
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
start=$(date +%s)
cmake --preset tsan >/dev/null
source scripts/jobs.sh
# The load tests drive the optimised kelvo of the Release external project.
cmake --build --preset tsan -j"$KELVO_JOBS" --target all kelvo_optimised
built=$(date +%s)

# A report makes the test program exit non-zero (66) even when every assertion passed.
export TSAN_OPTIONS="exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
set +e
if [ -x scripts/with-postgres.sh ]; then
  scripts/with-postgres.sh ctest --preset tsan "$@"
else
  ctest --preset tsan "$@"
fi
status=$?
set -e
echo "tsan: build $((built - start)) s, tests $(($(date +%s) - built)) s" >&2
exit $status
