#!/usr/bin/env bash
# The main job on the embedded SQLite default: builds the optimised build-release/kelvo, creates
# a quiz database and its data-link file in work/, and shows the data service answering.
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache (when present) keys objects by paths relative to the project, so clones share them.
export CCACHE_BASEDIR="$PWD"
scripts/setup.sh
cmake --preset release >/dev/null
source scripts/jobs.sh
cmake --build --preset release -j"$KELVO_JOBS" --target kelvo
kelvo=build-release/kelvo

work=work/main-job
rm -rf "$work" && mkdir -p "$work"
udl="$work/Kelvo.udl"
"$kelvo" init --udl "$udl"

step() {
  echo "> $1"
  echo "$1" | "$kelvo" dispatch --udl "$udl"
}
step '{"member":"CheckADO"}'
step '{"member":"CheckRDS"}'
step '{"member":"ErrorMessage"}'

# The road of one whole test attempt on this fresh database, every step's reply printed.
scripts/attempt-road.sh "$kelvo" "$udl"
