#!/usr/bin/env bash
# The start-of-exam storm through the site on SQLite: STUDENTS students with hashed passwords
# log in, take a 20-question test, submit and review, through the site's pages.
#   site-storm.sh KELVO_BIN [STUDENTS] [CONCURRENCY]
# The set-up (users added through AddUser, which hashes each password) runs first on the build
# cores and is kept in $STORM_CACHE (default: beside KELVO_BIN) for the next run. The timed part
# runs kelvo serve and the site pinned to $STORM_CORES (default 4,5) and the load generator to
# $GENERATOR_CORES (default the same cores). PROFILE=1 records the site's CPU profile
# (--cpu-prof) and kelvo serve's with perf into the run folder, kept as $STORM_KEEP.
set -euo pipefail
kelvo="$(realpath "$1")"; students="${2:-20000}"; concurrency="${3:-200}"
here="$(cd "$(dirname "$0")" && pwd)"
cores="${STORM_CORES:-4,5}"; generator_cores="${GENERATOR_CORES:-$cores}"; build_cores="${BUILD_CORES:-8-14}"
workers="${SERVE_WORKERS:-4}"
cache="${STORM_CACHE:-$(dirname "$kelvo")/site-storm-$students}"
run="${STORM_KEEP:-$(mktemp -d)}"; mkdir -p "$run"
pids=()
cleanup() { for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

# Starts kelvo serve on the given cores; sets $address and $serve_pid.
start_serve() {
  local on="$1" log="$2" udl="$3"; shift 3
  taskset -c "$on" "$kelvo" serve --udl "$udl" --listen 127.0.0.1:0 "$@" >/dev/null 2>"$log" &
  serve_pid=$!; pids+=($serve_pid)
  for _ in $(seq 200); do grep -q listening "$log" && break; sleep 0.05; done
  address="$(sed -n 's/.*"listening":"\([^"]*\)".*/\1/p' "$log" | head -1)"
}

if [ ! -f "$cache/setup.json" ]; then
  rm -rf "$cache"; mkdir -p "$cache"
  "$kelvo" init --udl "$cache/Kelvo.udl" >/dev/null
  start_serve "$build_cores" "$run/setup-serve.log" "$cache/Kelvo.udl" --workers 7
  taskset -c "$build_cores" node "$here/site-storm-setup.js" --url "http://$address" --students "$students" --web-root "$cache/web" --parallel 7 > "$cache/setup.json.part"
  kill -TERM "$serve_pid"; wait "$serve_pid" || true; pids=()
  mv "$cache/setup.json.part" "$cache/setup.json"
fi
echo "set-up: $(cat "$cache/setup.json")"
test_id="$(sed -n 's/.*"testId":\([0-9]*\).*/\1/p' "$cache/setup.json")"
cp "$cache/Kelvo.udl" "$cache/quiz.db" "$run/"

start_serve "$cores" "$run/serve.log" "$run/Kelvo.udl" --workers "$workers"
site_flags=()
[ "${PROFILE:-0}" = 1 ] && site_flags=(--cpu-prof --cpu-prof-dir "$run/site-profile")
KELVO_URL="http://$address" QUIZ_SECRET="site-storm-secret-$(head -c 24 /dev/urandom | base64)" QUIZ_WEB=storm \
  QUIZ_WEB_ROOT="$cache/web" PORT=0 HOST=127.0.0.1 \
  taskset -c "$cores" node "${site_flags[@]}" "$here/../server.js" > "$run/site.log" 2>&1 &
pids+=($!); site_pid=$!
for _ in $(seq 200); do grep -q listening "$run/site.log" && break; sleep 0.05; done
site_url="http://$(sed -n 's/.*"listening":"\([^"]*\)".*/\1/p' "$run/site.log")"
if [ "${PROFILE:-0}" = 1 ]; then
  perf record -F 499 -g -p "$serve_pid" -o "$run/serve.perf" 2>"$run/perf.log" &
  perf_pid=$!
fi
cpu() { awk '{print ($14 + $15) / 100}' "/proc/$1/stat"; }
status=0
taskset -c "$generator_cores" node "$here/site-storm.js" --url "$site_url" --students "$students" --concurrency "$concurrency" --test "$test_id" \
  > "$run/storm.json" || status=$?
cat "$run/storm.json"
echo "cpu seconds: site $(cpu "$site_pid"), kelvo serve $(cpu "$serve_pid")"
echo "kelvo serve threads (name: cpu seconds): $(for t in /proc/$serve_pid/task/*; do echo -n "$(cat "$t/comm"):$(awk '{print ($14 + $15) / 100}' "$t/stat") "; done)"
echo "peak memory: site $(grep VmHWM /proc/$site_pid/status | awk '{print $2, $3}'), kelvo serve $(grep VmHWM /proc/$serve_pid/status | awk '{print $2, $3}')"
if [ "${PROFILE:-0}" = 1 ]; then kill -INT "$perf_pid"; wait "$perf_pid" || true; fi
# The site writes its profile when it ends.
kill -TERM "$site_pid"; wait "$site_pid" || true
kill -TERM "$serve_pid"; wait "$serve_pid" || true
pids=()
node "$here/site-storm-check.js" "$run/quiz.db" "$test_id" "$students" || status=$?
echo "run folder: $run"
exit $status
