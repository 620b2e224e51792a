#!/usr/bin/env bash
# Builds everything in the debug preset (AddressSanitizer, UndefinedBehaviorSanitizer), checks the
# locking rules with Clang's thread-safety analysis, runs each
# fuzz target for a bounded time, the Windows DLL's tests under Wine, the quiz site in a browser,
# then every test; the PostgreSQL half runs against a throwaway server started for the run.
# ctest's summary is the last thing printed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
# The locking rules, checked by Clang (compiled only; fails on a lock not held where it is required).
scripts/thread-safety.sh
scripts/fuzz.sh 20
# KelvoServer.dll for Windows (x64 and x86) and its VBScript and JScript suites under Wine.
scripts/windows/test.sh
# The quiz site in a real browser (Debian's chromium), against build/kelvo serve.
(cd site && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent &&
 KELVO_BIN="$PWD/../build/kelvo" SCREENSHOT_DIR="$PWD/../build/site-screenshots" timeout 300 npm test --silent)
if [ -x scripts/with-postgres.sh ]; then
  scripts/with-postgres.sh ctest --preset debug
else
  ctest --preset debug
fi
