#!/usr/bin/env bash
# Prepares what the Windows DLL links besides the project's own code, from Debian's sources
# (fetch-sources.sh): SQLite's single-file amalgamation, generated once on Linux (it needs a
# native compiler and tclsh); the Windows build compiles it and libsodium's sources itself.
set -euo pipefail
cd "$(dirname "$0")/../.."
deps="$PWD/build-windows-deps"
source scripts/jobs.sh
scripts/windows/fetch-sources.sh >/dev/null
if [ ! -f "$deps/sqlite/sqlite3.c" ]; then
  gen="$deps/sqlite-gen"
  rm -rf "$gen" && mkdir -p "$gen"
  (cd "$gen" && "$(ls -d "$deps"/src/sqlite3-*/)configure" --disable-tcl --disable-readline >configure.log 2>&1 &&
     make -j"$KELVO_JOBS" sqlite3.c >make.log 2>&1) || { echo "build-deps: SQLite amalgamation failed; see $gen" >&2; exit 1; }
  mkdir -p "$deps/sqlite"
  cp "$gen/sqlite3.c" "$gen/sqlite3.h" "$deps/sqlite/"
fi
