#!/usr/bin/env bash
# Builds everything in the debug preset (AddressSanitizer, UndefinedBehaviorSanitizer), runs each
# fuzz target for a bounded time, then every test; the PostgreSQL half runs against a throwaway
# server started for the run. ctest's summary is the last thing printed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
scripts/fuzz.sh 20
if [ -x scripts/with-postgres.sh ]; then
  scripts/with-postgres.sh ctest --preset debug
else
  ctest --preset debug
fi
