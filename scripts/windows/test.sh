#!/usr/bin/env bash
# The Windows part of the tests: installs the cross toolchain and Wine, builds KelvoServer.dll for
# x64 and x86 and runs tests/windows/run.sh against the Linux build's kelvo (build/kelvo).
# Set KELVO_SKIP_WINDOWS=1 to leave it out; without the packages it fails (a run that skipped the
# Windows suites must not pass as one that ran them).
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -n "${KELVO_SKIP_WINDOWS:-}" ]; then
  echo "windows: skipped (KELVO_SKIP_WINDOWS)"
  exit 0
fi
if ! scripts/windows/setup.sh; then
  echo "windows: the mingw-w64 and Wine packages could not be installed (KELVO_SKIP_WINDOWS=1 leaves this part out)" >&2
  exit 1
fi
scripts/windows/build.sh
tests/windows/run.sh "$PWD/build/kelvo"
