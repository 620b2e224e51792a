#!/usr/bin/env bash
# Configures and builds the debug preset (sanitizers on) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset debug >/dev/null
cmake --build --preset debug -j2 "$@"
