#!/usr/bin/env bash
# The main job on the embedded SQLite default: builds build/kelvo, creates a quiz database
# and its data-link file in work/, and shows the data service answering through kelvo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh --target kelvo

work=work/main-job
rm -rf "$work" && mkdir -p "$work"
udl="$work/Kelvo.udl"
build/kelvo init --udl "$udl"

step() {
  echo "> $1"
  echo "$1" | build/kelvo dispatch --udl "$udl"
}
step '{"member":"CheckADO"}'
step '{"member":"CheckRDS"}'
step '{"member":"ErrorMessage"}'

# The road of one whole test attempt on this fresh database, every step's reply printed.
scripts/attempt-road.sh build/kelvo "$udl"
