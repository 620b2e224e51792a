#!/usr/bin/env bash
# The cost of one late-bound call: N calls of GetTestFolderName from VBScript under Wine
# (IDispatch through KelvoServer.dll) beside the same N calls through `kelvo dispatch` on Linux,
# over one SQLite quiz database. Prints seconds and microseconds per call.
#
#   scripts/windows/bench-calls.sh [path/to/linux/kelvo] [N]   (default build-release/kelvo, 10000)
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"
kelvo="${1:-$root/build-release/kelvo}"
n="${2:-10000}"
work="$(mktemp -d /tmp/kelvo-bench.XXXXXX)"
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
winpath() { echo "Z:${1//\//\\}"; }

wineboot -i >/dev/null 2>&1
site="$work/site"
mkdir -p "$site"
cp build-win64/KelvoServer.dll "$site/"
"$kelvo" init --udl "$site/Kelvo.udl" >/dev/null
# The first line is the result; the in/out folder argument follows it.
id="$("$kelvo" call --udl "$site/Kelvo.udl" AddTest "Unit 1" true false quiz1 0 false web1 | head -n 1)"
wine regsvr32 /s "$(winpath "$site/KelvoServer.dll")" >/dev/null 2>&1

echo "VBScript under Wine, $n calls each:"
(cd "$site" && wine cscript //nologo "$(winpath "$root/tests/windows/late_bound.vbs")" "$id" "$n" | tr -d '\r')

requests="$work/requests.jsonl"
for ((i = 0; i < n; i++)); do echo "{\"member\":\"GetTestFolderName\",\"args\":[$id]}"; done >"$requests"
start=$EPOCHREALTIME
"$kelvo" dispatch --udl "$site/Kelvo.udl" <"$requests" >"$work/replies.jsonl"
end=$EPOCHREALTIME
echo "kelvo dispatch on Linux, $n GetTestFolderName lines: $(awk "BEGIN { print $end - $start }") s" \
     "($(grep -c '"result":{"v":"quiz1","vt":"BStr"}' "$work/replies.jsonl") replies with the folder)"
