#!/usr/bin/env bash
# Runs KelvoServer.dll and KelvoMenus.dll under Wine: checks the x64 and x86 DLLs' files, registers the x64 one in a
# fresh 64-bit Wine prefix beside a Kelvo.udl naming a quiz database made by the Linux `kelvo
# init`, runs the VBScript and JScript suites through cscript, checks that databases and
# password hashes pass between Linux and Windows both ways, and that unregistering leaves the
# registry as it was; then the add-in suite (menus.sh) in the same prefix. Wine's cscript exits 0 whatever happens, so every suite prints
# "N passed, M failed" last and this script reads that line. Ends with the totals.
#
#   tests/windows/run.sh [path/to/linux/kelvo]     (default build/kelvo)
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"
kelvo="${1:-$root/build/kelvo}"
dll64="$root/build-win64/KelvoServer.dll"
dll32="$root/build-win32/KelvoServer.dll"
menus64="$root/build-win64/KelvoMenus.dll"
menus32="$root/build-win32/KelvoMenus.dll"
for f in "$kelvo" "$dll64" "$dll32" "$menus64" "$menus32" "$root/build-win64/kelvo_com_check.exe" \
         "$root/build-win64/kelvo_menus_host.exe" "$root/build-win64/kelvo_wizard_recorder.exe" \
         "$root/build-win64/kelvo_menus_typelib_check.exe"; do
  [ -e "$f" ] || { echo "run.sh: $f is missing (scripts/windows/build.sh, scripts/build.sh)" >&2; exit 2; }
done

work="$(mktemp -d /tmp/kelvo-wine.XXXXXX)"
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

total_passed=0
total_failed=0
# One named check of the harness itself.
check() {
  if eval "$2"; then
    total_passed=$((total_passed + 1))
  else
    total_failed=$((total_failed + 1))
    echo "FAIL: $1"
  fi
}
# Reads a suite's last line, "N passed, M failed", into the totals.
count_suite() {
  local name=$1 output=$2 last
  last="$(tr -d '\r' <<<"$output" | grep -v '^$' | tail -n 1)"
  if [[ "$last" =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
    total_passed=$((total_passed + BASH_REMATCH[1]))
    total_failed=$((total_failed + BASH_REMATCH[2]))
    echo "$name: $last"
  else
    total_failed=$((total_failed + 1))
    echo "FAIL: $name ended without its count line:"
    tr -d '\r' <<<"$output" | tail -n 20
  fi
  tr -d '\r' <<<"$output" | grep '^FAIL' || true
}
winpath() { echo "Z:${1//\//\\}"; }

echo "== The DLLs' files"
objdump=x86_64-w64-mingw32-objdump
for pair in "$dll64:x86-64:pei-x86-64" "$dll32:i386:pei-i386" "$menus64:x86-64:pei-x86-64" "$menus32:i386:pei-i386"; do
  IFS=: read -r dll arch format <<<"$pair"
  headers="$($objdump -p "$dll")"
  check "$(basename "$(dirname "$dll")"): PE format $format" "$objdump -f '$dll' | grep -q 'file format $format'"
  for export in DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer; do
    check "$dll exports $export undecorated" "grep -qE '\] $export\$' <<<\"\$headers\""
  done
  check "$dll needs no mingw runtime DLL" "! grep -iqE 'DLL Name: (libstdc|libgcc|libwinpthread)' <<<\"\$headers\""
  # A resource type named TYPELIB (its name is UTF-16 in the resource directory) holding a type
  # library (which starts with "MSFT").
  check "$dll carries a TYPELIB resource" "LC_ALL=C grep -qa 'T.Y.P.E.L.I.B' '$dll' && LC_ALL=C grep -qa 'MSFT' '$dll'"
  check "$dll is self-registering" "LC_ALL=C grep -qa 'O.L.E.S.e.l.f.R.e.g.i.s.t.e.r' '$dll'"
done

echo "== A fresh Wine prefix"
wineboot -i >/dev/null 2>&1
site="$work/site"
mkdir -p "$site"
cp "$dll64" "$site/"
"$kelvo" init --udl "$site/Kelvo.udl" >/dev/null
check "kelvo init wrote the data-link file" "[ -f '$site/Kelvo.udl' ]"

# HKEY_CLASSES_ROOT as text (regedit writes UTF-16).
reg_export() {
  wine regedit /E "$(winpath "$1")" 'HKEY_CLASSES_ROOT' >/dev/null 2>&1 || true
  iconv -f UTF-16LE -t UTF-8 <"$1" | tr -d '\r' >"$1.txt"
}
# The script host registers its own type library the first time it runs; one empty run first
# keeps that out of the comparison below.
echo "" >"$work/empty.js"
wine cscript //nologo "$(winpath "$work/empty.js")" >/dev/null 2>&1 || true
reg_export "$work/before.reg"
wine regsvr32 /s "$(winpath "$site/KelvoServer.dll")" >/dev/null 2>&1 || true
reg_export "$work/registered.reg"
for key in 'KelvoServer.Database\\CLSID' 'CLSID\\{C62F38CC-598A-4791-81A4-D9B04FD0BE07}\\InprocServer32' \
           'TypeLib\\{E755F763-039F-4DE4-8DE2-8D19AD4EF47D}\\62.0\\409\\win64' \
           'Interface\\{3C577EE1-3DA4-47F8-8F55-25B84141A58E}'; do
  check "regsvr32 wrote HKCR\\$key" "wine reg query 'HKCR\\$key' >/dev/null 2>&1"
done
check "ThreadingModel Apartment" "wine reg query 'HKCR\\CLSID\\{C62F38CC-598A-4791-81A4-D9B04FD0BE07}\\InprocServer32' /v ThreadingModel 2>/dev/null | grep -q Apartment"

echo "== Type library, vtable, lifetime and VARIANT bridge (kelvo_com_check)"
cp "$root/build-win64/kelvo_com_check.exe" "$site/"
count_suite kelvo_com_check "$(wine "$site/kelvo_com_check.exe" "$(winpath "$site/KelvoServer.dll")" 2>&1 || true)"

echo "== A database written by Linux, read by Windows"
"$kelvo" call --udl "$site/Kelvo.udl" AddTest "Linux test" true false linuxquiz 0 false linuxweb >/dev/null
linux_password="p$(printf '\xc3\xa4')sswort"
"$kelvo" call --udl "$site/Kelvo.udl" AddUser "lin" "$linux_password" linuxweb >/dev/null

echo "== The suites"
# The non-ASCII texts reach the scripts as arguments: a test name with a snowman and a character
# outside the BMP, a folder, a login and a password.
u() { printf "$1"; }
texts=("Pr$(u '\xc3\xbc')fung $(u '\xe2\x98\x83') $(u '\xf0\x9d\x84\x9e')" "$(u '\xc3\xbc')bung" "zo$(u '\xc3\xab')"
       "p$(u '\xc3\xa4')ssw$(u '\xc3\xb6')rd$(u '\xf0\x9d\x84\x9e')")
suite() {
  local script=$1
  shift
  count_suite "$script" "$(cd "$site" && wine cscript //nologo "$(winpath "$root/tests/windows/$script")" "$@" 2>&1 || true)"
}
suite road.vbs web_road_vbs "${texts[@]}"
suite road.js web_road_js "${texts[@]}"
suite cross.vbs linuxweb lin "$linux_password" linuxquiz

echo "== A database written by Windows, read by Linux"
# road.vbs added the user "zoë" with a non-ASCII password (hashed on Windows).
login="${texts[2]}" password="${texts[3]}"
uid="$("$kelvo" call --udl "$site/Kelvo.udl" ValidateUser "$login" "$password" web_road_vbs)"
check "Linux verifies the password hash Windows wrote (got '$uid')" "[[ '$uid' =~ ^[1-9][0-9]*\$ ]]"
# A refusal leaves its reason in ErrorMessage, so kelvo call ends with status 1.
status=0
wrong="$("$kelvo" call --udl "$site/Kelvo.udl" ValidateUser "$login" wrong web_road_vbs 2>/dev/null)" || status=$?
check "Linux refuses a wrong password for it (got '$wrong', status $status)" "[ '$wrong' = 0 ] && [ $status = 1 ]"

echo "== Unregistering"
wine regsvr32 /s /u "$(winpath "$site/KelvoServer.dll")" >/dev/null 2>&1 || true
reg_export "$work/after.reg"
check "registration added keys" "! diff -q '$work/before.reg.txt' '$work/registered.reg.txt' >/dev/null"
ours='C62F38CC-598A-4791-81A4-D9B04FD0BE07|E755F763-039F-4DE4-8DE2-8D19AD4EF47D|3C577EE1-3DA4-47F8-8F55-25B84141A58E|KelvoServer'
check "the registered export names our class, library and interface" "[ \$(grep -cE '$ours' '$work/registered.reg.txt') -ge 10 ]"
check "no key naming them after regsvr32 /u" "! grep -qE '$ours' '$work/after.reg.txt'"
if diff "$work/before.reg.txt" "$work/after.reg.txt" >"$work/leftover.diff"; then
  check "no key left after regsvr32 /u" true
else
  check "no key left after regsvr32 /u" false
  head -n 40 "$work/leftover.diff"
fi

echo "== KelvoMenus type libraries, x64 and x86 (read as data)"
typelib_check="$root/build-win64/kelvo_menus_typelib_check.exe"
count_suite "KelvoMenus x64 type library" "$(wine "$typelib_check" "$(winpath "$menus64")" 8 2>&1 || true)"
count_suite "KelvoMenus x86 type library" "$(wine "$typelib_check" "$(winpath "$menus32")" 4 2>&1 || true)"

echo "== The add-in (menus.sh)"
# Its full output is the record of a run: the registry entry, the menu tree, the command lines.
menus_output="$("$root/tests/windows/menus.sh" "$root/build-win64" "$work" 2>&1 || true)"
tr -d '\r' <<<"$menus_output" | sed '$d'
count_suite menus.sh "$menus_output"

echo "windows: $total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
