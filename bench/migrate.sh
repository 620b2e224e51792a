#!/usr/bin/env bash
# Moving the generated web from SQLite to PostgreSQL at two sizes: the kelvo program's own
# `kelvo migrate` under /usr/bin/time -v (wall-clock time and peak memory of the whole process),
# and bench_migrate's Google Benchmark figure of the copy (time, rows per second, the copy's own
# heap and engine peaks). Prints one Markdown table.
#
#   bench/migrate.sh                      2,500 and 10,000 users, 3 repetitions of the benchmark
#   SIZES="10000 20000" REPS=1 bench/migrate.sh
#
# Raw output stays in build-release/bench-results/migrate/. Needs the PostgreSQL server programs
# (scripts/with-postgres.sh starts a throwaway server on 127.0.0.1).
set -euo pipefail
cd "$(dirname "$0")/.."

SIZES=${SIZES:-"2500 10000"}
REPS=${REPS:-3}
bin=build-release
out=$bin/bench-results/migrate

if [ "${1:-}" != --with-server ]; then
  scripts/setup.sh
  # /usr/bin/time and jq are needed here only, so they are installed here.
  missing=()
  [ -x /usr/bin/time ] || missing+=(time)
  command -v jq >/dev/null || missing+=(jq)
  if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  cmake --preset release >&2
  cmake --build --preset release -j "${JOBS:-2}" --target kelvo bench_migrate >&2
  rm -rf "$out"
  mkdir -p "$out"
  exec scripts/with-postgres.sh "$0" --with-server
fi

[ -n "${KELVO_TEST_PG:-}" ] || { echo "no PostgreSQL server (apt package postgresql)" >&2; exit 1; }
work=$(mktemp -d /tmp/kelvo-migrate-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

field() { awk -F': ' -v k="$2" '$1 ~ k {print $2}' "$1"; }
group() { echo "$1" | sed -E ':a;s/([0-9])([0-9]{3})($|,)/\1,\2\3/;ta'; }

rows=()
for users in $SIZES; do
  echo "size: $users users" >&2
  built=$("$bin/bench_migrate" --make-web "$work/web$users" "$users")
  answers=$(echo "$built" | awk '{print $3}')
  db="kelvo_migrate_$users"
  psql "$KELVO_TEST_PG" -qc "CREATE DATABASE $db TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'"
  mkdir -p "$work/pg$users"
  "$bin/kelvo" init --udl "$work/pg$users/Kelvo.udl" --provider postgres \
    --data-source "$KELVO_TEST_PG dbname=$db" >/dev/null
  /usr/bin/time -v -o "$out/kelvo-$users.time" "$bin/kelvo" migrate --from "$work/web$users/Kelvo.udl" \
    --to "$work/pg$users/Kelvo.udl" >"$out/kelvo-$users.out" 2>&1
  wall=$(field "$out/kelvo-$users.time" "Elapsed \\(wall clock\\)")
  rss=$(field "$out/kelvo-$users.time" "Maximum resident set size" | awk '{printf "%.1f", $1 / 1024}')
  cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {printf "%.2f s", s}' "$out/kelvo-$users.time")
  psql "$KELVO_TEST_PG" -qc "DROP DATABASE $db WITH (FORCE)"

  "$bin/bench_migrate" --benchmark_filter="^BM_MigrateToPostgres/$users/" --benchmark_repetitions="$REPS" \
    --benchmark_format=json >"$out/bench-$users.json" 2>"$out/bench-$users.err"
  read -r ms rate heap engine < <(jq -r '[.benchmarks[] | select(.run_type == "iteration")] | min_by(.real_time)
      | "\(.real_time) \(.rows_per_second) \(.heap_peak_MB) \(.engine_peak_MB)"' "$out/bench-$users.json")
  rows+=("| $(group "$users") users, $(group "$answers") stored answers | $wall | $cpu | $rss MB |"\
" $(awk -v t="$ms" 'BEGIN {printf "%.2f s", t / 1000}') | $(group "$(awk -v r="$rate" 'BEGIN {printf "%.0f", r}')") |"\
" $(awk -v h="$heap" -v e="$engine" 'BEGIN {printf "%.1f MB + %.1f MB", h, e}') |")
done

echo
echo "| Site | kelvo migrate, wall clock | kelvo migrate, CPU (user + sys) | kelvo migrate, peak RSS | Copy in-process (fastest of $REPS) | Rows per second | Copy's own peak (heap + engine) |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores;" \
  "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
