#!/usr/bin/env bash
# Builds everything in the debug preset (AddressSanitizer, UndefinedBehaviorSanitizer) and
# runs every test; the PostgreSQL half runs against a throwaway server started for the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
if [ -x scripts/with-postgres.sh ]; then
  scripts/with-postgres.sh ctest --preset debug
else
  ctest --preset debug
fi
