#!/usr/bin/env bash
# Builds the release preset and runs every benchmark figure next to its floor, on SQLite and on
# PostgreSQL (a throwaway server from scripts/with-postgres.sh); prints one table with both.
#
# Per figure, one process times the member and its floor together, their repetitions
# interleaved in random order, so both see the same machine; then the member and the floor
# each run once more in a process of their own under /usr/bin/time -v for peak memory.
#
#   bench/run.sh                 all figures, 6 repetitions each (the fastest is shown)
#   REPS=3 bench/run.sh          fewer repetitions
#   FILTER=GetUsers bench/run.sh only the figures whose label contains the text
#   ENGINES=postgres bench/run.sh one engine only ("sqlite postgres" by default)
#
# On PostgreSQL the road figures run (not the reports bench nor the login storm, whose time is
# the password hash); each process builds the generated web in a database of its own.
#
# Raw results (JSON and time -v output per process) stay in build-release/bench-results/.
set -euo pipefail
cd "$(dirname "$0")/.."

REPS=${REPS:-6}
FILTER=${FILTER:-}
JOBS=${JOBS:-2}
ENGINES=${ENGINES:-sqlite postgres}

# The PostgreSQL figures need a server: the whole run goes under a throwaway one. Where the
# server programs are missing (with-postgres.sh then runs the command without one), the run
# goes on with SQLite alone.
if [[ " $ENGINES " == *" postgres "* ]] && [ -z "${KELVO_TEST_PG:-}" ]; then
  if [ -z "${KELVO_BENCH_SERVER_TRIED:-}" ]; then
    KELVO_BENCH_SERVER_TRIED=1 exec scripts/with-postgres.sh "$0" "$@"
  fi
  echo "bench/run.sh: no PostgreSQL server; the PostgreSQL figures are left out" >&2
  ENGINES=${ENGINES//postgres/}
fi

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

# Build output goes to stderr, so stdout carries the table alone.
cmake --preset release >&2
targets=(bench_road)
[ -f bench/reports_bench.cpp ] && targets+=(bench_reports)
cmake --build --preset release -j "$JOBS" --target "${targets[@]}" >&2

bin=build-release
out=$bin/bench-results
rm -rf "$out"
mkdir -p "$out"

# label | member benchmark | floor benchmark | program (road or reports) [| repetitions]. An
# empty floor means the figure stands alone; a name ending in "/" is a prefix (the reports bench
# adds suffixes). A figure that names its repetitions runs that many whatever REPS says.
figures=(
  "Generated web only (baseline)|BM_Baseline_WebOnly/||road"
  "GetQuestionsForTest, all 50, + AnswersForTest|BM_GetQuestionsForTest_All50|BM_GetQuestionsForTest_All50_Floor|road"
  "GetQuestionsForTest, random 20 of 50, + AnswersForTest|BM_GetQuestionsForTest_Random20|BM_GetQuestionsForTest_Random20_Floor|road"
  "SaveResults, 50-question sheet|BM_SaveResults_50|BM_SaveResults_50_Floor|road"
  "SaveResults floor committing every row (for comparison)|BM_SaveResults_50_FloorCommitPerRow||road"
  "GetQuestionsForReview + ReviewAnswers + ReviewCorrectAnswers|BM_GetQuestionsForReview|BM_GetQuestionsForReview_Floor|road"
  "GetUserTests (5 assigned tests)|BM_GetUserTests|BM_GetUserTests_Floor|road"
  "GetUserTests floor with the ID written into its SQL (for comparison)|BM_GetUserTests_FloorFormattedID||road"
  "GetTests (200 tests of the web)|BM_GetTests|BM_GetTests_Floor|road"
  "GetUsers (10,000 users of the web)|BM_GetUsers|BM_GetUsers_Floor|road"
  "ValidateUser, hashed password, with test ID|BM_ValidateUser_Hashed|BM_ValidateUser_Hashed_Floor|road"
  "Password hash check alone (Argon2id verify)|BM_PasswordHashVerify||road"
  "ValidateUser, plain stored password, with test ID|BM_ValidateUser_Plain|BM_ValidateUser_Plain_Floor|road"
  "AssignTestsToUsers, 20 tests x 500 users|BM_AssignTestsToUsers_20x500|BM_AssignTestsToUsers_20x500_Floor|road"
  "Attempt road in one process: deliver 50 + SaveResults 50 + review (no password check)|BM_AttemptRoad||road"
  "Attempt road, two callers at once (one per core), attempts per second over both|BM_AttemptRoad_TwoCallers/||road"
  "Login storm: 2,000 logins with hashed passwords, 16 callers at once (whole storm)|BM_LoginStorm/||road|1"
  "GetUserTestResults (reports bench, 10,000 users)|BM_GetUserTestResults/10000/|BM_GetUserTestResults_Floor/10000/|reports"
  "GetTestUserResults (reports bench, 10,000 users)|BM_GetTestUserResults/10000/|BM_GetTestUserResults_Floor/10000/|reports"
  "GetTestQuestionResults (reports bench, 10,000 users)|BM_GetTestQuestionResults/10000/|BM_GetTestQuestionResults_Floor/10000/|reports"
)

# The filter's form of a name: exact, or a prefix when it ends in "/".
pattern() { if [[ $1 == */ ]]; then echo "$1"; else echo "$1\$"; fi; }

# Runs the named benchmarks of one program in one process; leaves <tag>.json (and <tag>.time
# when memory is watched) in $out.
run() {
  local program=$1 regex=$2 tag=$3 reps=$4 watch=$5 engine=$6
  local exe=$bin/bench_$program
  if [ ! -x "$exe" ]; then
    echo "{\"missing\": \"$exe\"}" >"$out/$tag.json"
    return
  fi
  local cmd=(env KELVO_BENCH_ENGINE="$engine" "$exe" --benchmark_filter="$regex" --benchmark_repetitions="$reps"
             --benchmark_enable_random_interleaving=true --benchmark_format=json
             --benchmark_out_format=json --benchmark_out="$out/$tag.json")
  if [ "$watch" = yes ]; then
    /usr/bin/time -v -o "$out/$tag.time" "${cmd[@]}" >/dev/null 2>"$out/$tag.err" || true
  else
    "${cmd[@]}" >/dev/null 2>"$out/$tag.err" || true
  fi
}

# The fastest repetition of one benchmark as "<µs wall> <µs cpu> <commits> <heap KB> <engine KB>",
# or "ERR <text>". On a shared machine other work only ever adds time, so the fastest is the
# best estimate of each; the two being interleaved, their ratio compares like with like.
summary() {
  local json=$1 name=$2
  jq -r --arg name "$name" '
    def mine: if ($name | endswith("/")) then (.name | startswith($name)) else .name == $name end;
    if has("missing") then "ERR not built: " + .missing
    elif ([.benchmarks[]? | select(mine and .error_occurred == true)] | length) > 0 then
      "ERR " + ([.benchmarks[] | select(mine and .error_occurred == true)][0].error_message)
    else
      ([.benchmarks[]? | select(mine and .run_type == "iteration")] | min_by(.real_time)) as $b
      | if $b == null then "ERR no result" else
        ({"ns": 0.001, "us": 1, "ms": 1000, "s": 1000000}[$b.time_unit]) as $f
        | [($b.real_time * $f), ($b.cpu_time * $f), ($b.commits_per_call // $b.round_trips_per_call // "-"),
           ($b.heap_peak_KB // (($b.heap_peak_MB // null) | if . == null then "-" else . * 1024 end)),
           ($b.engine_peak_KB // (($b.engine_peak_MB // null) | if . == null then "-" else . * 1024 end)),
           ($b.items_per_second // "-")]
        | map(tostring) | join(" ") end
    end' "$json" 2>/dev/null || echo "ERR unreadable result"
}

peak_mb() {
  awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$1" 2>/dev/null || echo "?"
}

fmt_us() {
  awk -v t="$1" 'BEGIN { if (t >= 10000000) printf "%.1f s", t / 1000000; else if (t >= 100000) printf "%.1f ms", t / 1000; else if (t >= 1000) printf "%.2f ms", t / 1000; else printf "%.1f µs", t }'
}

ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'
}

# A per-call count: whole numbers as they are, others to one decimal.
count() {
  awk -v c="$1" 'BEGIN { if (c == "-") print "-"; else if (c == int(c)) printf "%d", c; else printf "%.1f", c }'
}

kb() {
  [ "$1" = "-" ] && { echo "-"; return; }
  awk -v k="$1" 'BEGIN { if (k >= 1024) printf "%.1f MB", k / 1024; else printf "%.0f KB", k }'
}

rows=()
i=0
for f in "${figures[@]}"; do
for engine in $ENGINES; do
  IFS='|' read -r label member floor program reps <<<"$f"
  # The server runs the road figures but the storm, whose time is the password hash.
  if [ "$engine" = postgres ] && { [ "$program" != road ] || [ "$member" = BM_LoginStorm/ ]; }; then continue; fi
  name=$([ "$engine" = postgres ] && echo PostgreSQL || echo SQLite)
  reps=${reps:-$REPS}
  if [ -n "$FILTER" ] && [[ $label != *"$FILTER"* ]] && [[ $label != *baseline* ]]; then continue; fi
  i=$((i + 1))
  echo "running on $name: $label" >&2

  if [ "$member" = BM_Baseline_WebOnly/ ]; then
    run "$program" "^$(pattern "$member")" "$i-member" 1 yes "$engine"
    built=$(jq -r '[.benchmarks[]? | select(.run_type == "iteration")][0].build_s // empty' "$out/$i-member.json" 2>/dev/null |
      awk '{printf "%.1f", $1}')
    rows+=("| $label | $name | built in ${built:-?} s | | | | | $(peak_mb "$out/$i-member.time") MB | |")
    continue
  fi

  # Timing: member and floor interleaved in one process. Memory: each alone, briefly.
  if [ -n "$floor" ]; then
    run "$program" "^($(pattern "$member")|$(pattern "$floor"))" "$i-time" "$reps" no "$engine"
    run "$program" "^$(pattern "$floor")" "$i-floor" 1 yes "$engine"
  else
    run "$program" "^$(pattern "$member")" "$i-time" "$reps" no "$engine"
  fi
  run "$program" "^$(pattern "$member")" "$i-member" 1 yes "$engine"

  read -r m_wall m_cpu m_commits m_heap m_engine m_items <<<"$(summary "$out/$i-time.json" "$member")"
  if [ "$m_wall" = "ERR" ]; then
    rows+=("| $label | $name | skipped: $(summary "$out/$i-time.json" "$member" | cut -c5-) | | | | | | |")
    continue
  fi
  m_rss=$(peak_mb "$out/$i-member.time")
  m_commits=$(count "$m_commits")
  if [ -z "$floor" ]; then
    # Figures of several callers count what they did over all of them (items per second).
    if [ "${m_items:--}" != "-" ]; then
      rows+=("| $label | $name | $(awk -v n="$m_items" 'BEGIN { printf "%.0f/s", n }') | | | | $m_commits | $m_rss MB | $(kb "$m_heap") + $(kb "$m_engine") |")
      continue
    fi
    rows+=("| $label | $name | $(fmt_us "$m_wall") | | | | $m_commits | $m_rss MB | $(kb "$m_heap") + $(kb "$m_engine") |")
    continue
  fi
  read -r f_wall f_cpu f_commits _ _ _ <<<"$(summary "$out/$i-time.json" "$floor")"
  if [ "$f_wall" = "ERR" ]; then
    rows+=("| $label | $name | $(fmt_us "$m_wall") | floor failed | | | $m_commits | $m_rss MB | $(kb "$m_heap") + $(kb "$m_engine") |")
    continue
  fi
  f_commits=$(count "$f_commits")
  f_rss=$(peak_mb "$out/$i-floor.time")
  rows+=("| $label | $name | $(fmt_us "$m_wall") | $(fmt_us "$f_wall") | **$(ratio "$m_wall" "$f_wall")** | $(ratio "$m_cpu" "$f_cpu") | $m_commits / $f_commits | $m_rss / $f_rss MB | $(kb "$m_heap") + $(kb "$m_engine") |")
done
done

echo
echo "Fastest of $REPS interleaved repetitions; wall-clock time per call. Ratio = member / floor."
echo "Peak RSS = /usr/bin/time -v of a process running that benchmark alone (generated web"
echo "included, see the baseline row). Per-call peak = C++ heap + engine memory above what was"
echo "in use before the call."
echo
echo "| Figure | Engine | Member | Floor | Ratio (wall) | Ratio (CPU) | Commits (SQLite) or round trips (PostgreSQL) per call, member / floor | Peak RSS (member / floor) | Per-call peak (heap + engine) |"
echo "|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores," \
  "$(awk '/MemTotal/ {printf "%.0f GB", $2 / 1048576}' /proc/meminfo) RAM; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
