#!/usr/bin/env bash
# Configures and builds the debug preset (sanitizers on) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache (when present) keys objects by paths relative to the project, so clones share them.
export CCACHE_BASEDIR="$PWD"
scripts/setup.sh
source scripts/jobs.sh
cmake --preset debug >/dev/null
cmake --build --preset debug -j"$KELVO_JOBS" "$@"
