#!/usr/bin/env bash
# Starts `kelvo serve` and the quiz site on a demonstration web, for a newcomer to click
# through: a fresh SQLite database in a temporary folder, the sample web loaded (students ann
# and bob), the site on http://127.0.0.1:3000 (teacher login "admin"). Ctrl-C stops both.
#   site/demo.sh [path/to/kelvo]          (default: build/kelvo, else kelvo on the PATH)
# SERVE_PORT and SITE_PORT choose other ports.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
kelvo="${1:-$here/../build/kelvo}"
[ -x "$kelvo" ] || kelvo="$(command -v kelvo)"
folder="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done; wait || true; rm -rf "$folder"; }
trap cleanup EXIT INT TERM
"$kelvo" init --udl "$folder/Kelvo.udl" >/dev/null
"$kelvo" serve --udl "$folder/Kelvo.udl" --listen "127.0.0.1:${SERVE_PORT:-8080}" 2>"$folder/serve.log" &
pids+=($!)
for _ in $(seq 100); do grep -q listening "$folder/serve.log" && break; sleep 0.05; done
export KELVO_URL="http://127.0.0.1:${SERVE_PORT:-8080}"
# The site's libraries, installed when one of them is missing (an older install may lack a newer one).
for library in busboy cookie csv-parse; do
  [ -d "$here/node_modules/$library" ] || { (cd "$here" && npm ci --omit=dev --no-audit --no-fund --silent); break; }
done
node "$here/load.js"
admin_password="demo-$(head -c 9 /dev/urandom | base64 | tr -d '/+=')"
PORT="${SITE_PORT:-3000}" QUIZ_SECRET="$(head -c 32 /dev/urandom | base64)" QUIZ_ADMIN_PASSWORD="$admin_password" \
  node "$here/server.js" &
pids+=($!)
echo "Quiz site: http://127.0.0.1:${SITE_PORT:-3000}  students ann / ann-secret-1, bob / bob-secret-2; teachers (/admin) admin / $admin_password"
wait
