#!/usr/bin/env bash
# The Windows part of the tests: installs the cross toolchain and Wine, builds KelvoServer.dll for
# x64 and x86 and runs tests/windows/run.sh against the Linux build's kelvo (build/kelvo).
# Set KELVO_SKIP_WINDOWS=1 to leave it out; without the packages it says so and stops with 0.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -n "${KELVO_SKIP_WINDOWS:-}" ]; then
  echo "windows: skipped (KELVO_SKIP_WINDOWS)"
  exit 0
fi
if ! scripts/windows/setup.sh; then
  echo "windows: skipped, the mingw-w64 and Wine packages could not be installed"
  exit 0
fi
scripts/windows/build.sh
tests/windows/run.sh "$PWD/build/kelvo"
