#!/usr/bin/env bash
# Faults under load: takers through two kelvo serve nodes on one PostgreSQL database, the
# database server restarted once and one node killed with SIGKILL in the middle; then the
# database is checked (bench/serve_faults.mjs). Loopback only, bounded in takers and time.
# Run under scripts/with-postgres.sh, which gives the throwaway server and its stop/start:
#   scripts/with-postgres.sh bench/serve-faults.sh KELVO_BIN [takers] [concurrency]
# For figures: taskset -c 6,7 scripts/with-postgres.sh bench/serve-faults.sh build-release/tools/kelvo/kelvo
# Exits 77 (skipped) without PostgreSQL, node or psql; 1 when an attempt is lost or half-stored.
set -euo pipefail
kelvo="$(realpath "$1")"; takers="${2:-2000}"; concurrency="${3:-64}"
here="$(cd "$(dirname "$0")" && pwd)"
if [ -z "${KELVO_TEST_PG:-}" ] || [ -z "${KELVO_TEST_PG_CTL:-}" ] || ! command -v node >/dev/null ||
   ! command -v psql >/dev/null; then
  echo "serve-faults: SKIPPED (needs scripts/with-postgres.sh, node and psql)" >&2
  exit 77
fi
folder="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$folder"
}
trap cleanup EXIT
database="faults$$"
psql "$KELVO_TEST_PG" -qc "CREATE DATABASE $database TEMPLATE template0 ENCODING 'UTF8'" >/dev/null
pg="$KELVO_TEST_PG dbname=$database"
"$kelvo" init --udl "$folder/Kelvo.udl" --provider postgres --data-source "$pg" >/dev/null
# Plain stored passwords, written straight in: the storm measures the service, not the hashing.
psql "$pg" -qc "INSERT INTO Users (Login, Password, Web)
  SELECT 'taker' || i, 'pw-' || i || '-faults', 'faults' FROM generate_series(0, $takers - 1) AS i" >/dev/null
urls=()
for n in 1 2; do
  "$kelvo" serve --udl "$folder/Kelvo.udl" --listen 127.0.0.1:0 --workers 4 --exempt-loopback 2>"$folder/serve$n.log" &
  pids+=($!)
  for _ in $(seq 200); do grep -q listening "$folder/serve$n.log" && break; sleep 0.05; done
  urls+=("http://$(sed -n 's/.*"listening":"\([^"]*\)".*/\1/p' "$folder/serve$n.log")")
done
status=0
timeout 600 node "$here/serve_faults.mjs" --urls "$(IFS=,; echo "${urls[*]}")" --pids "$(IFS=,; echo "${pids[*]}")" \
  --pg "$pg" --pg-ctl "$KELVO_TEST_PG_CTL" --takers "$takers" --concurrency "$concurrency" || status=$?
# The surviving node still answers, and its database work too, without having been restarted.
if ! curl -sf --max-time 10 "${urls[0]}/ready" >/dev/null; then
  echo "serve-faults: the surviving node is not ready after the faults" >&2
  status=1
fi
echo "surviving node peak memory: $(grep VmHWM "/proc/${pids[0]}/status" | awk '{print $2, $3}')"
exit $status
