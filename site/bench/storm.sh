#!/usr/bin/env bash
# The start-of-exam storm on SQLite (one kelvo serve) or, under scripts/with-postgres.sh, on
# PostgreSQL (two kelvo serve processes, requests round-robin); prints the storm's summary and
# each server's peak memory.
#   storm.sh KELVO_BIN sqlite|postgres [takers] [concurrency]
# PLAIN_USERS=1 writes the takers straight into the Users table with plain passwords (as another
# tool may), leaving the password hashing of AddUser and ValidateUser out of the figures.
set -euo pipefail
kelvo="$(realpath "$1")"; engine="$2"; takers="${3:-2000}"; concurrency="${4:-64}"
here="$(cd "$(dirname "$0")" && pwd)"
folder="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done; wait || true; rm -rf "$folder"; }
trap cleanup EXIT
if [ "$engine" = postgres ]; then
  : "${KELVO_TEST_PG:?run under scripts/with-postgres.sh}"
  psql "$KELVO_TEST_PG" -qc "CREATE DATABASE storm TEMPLATE template0 ENCODING 'UTF8'" >/dev/null
  "$kelvo" init --udl "$folder/Kelvo.udl" --provider postgres --data-source "$KELVO_TEST_PG dbname=storm" >/dev/null
  nodes=2
else
  "$kelvo" init --udl "$folder/Kelvo.udl" >/dev/null
  nodes=1
fi
extra=()
if [ "${PLAIN_USERS:-0}" = 1 ]; then
  rows="SELECT 'taker' || i, 'pw-' || i || '-storm', 'storm' FROM"
  if [ "$engine" = postgres ]; then
    psql "$KELVO_TEST_PG dbname=storm" -qc "INSERT INTO Users (Login, Password, Web) $rows generate_series(0, $takers - 1) AS i" >/dev/null
  else
    sqlite3 "$folder/quiz.db" "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < $takers - 1)
      INSERT INTO Users (Login, Password, Web) $rows c"
  fi
  extra=(--preloaded --web storm)
fi
urls=()
for n in $(seq "$nodes"); do
  "$kelvo" serve --udl "$folder/Kelvo.udl" --listen 127.0.0.1:0 2>"$folder/serve$n.log" &
  pids+=($!)
  for _ in $(seq 100); do grep -q listening "$folder/serve$n.log" && break; sleep 0.05; done
  urls+=("http://$(sed -n 's/.*"listening":"\([^"]*\)".*/\1/p' "$folder/serve$n.log")")
done
status=0
node "$here/storm.js" --urls "$(IFS=,; echo "${urls[*]}")" --takers "$takers" --concurrency "$concurrency" "${extra[@]}" || status=$?
for p in "${pids[@]}"; do
  echo "serve $p peak memory: $(grep VmHWM /proc/$p/status | awk '{print $2, $3}')"
done
exit $status
