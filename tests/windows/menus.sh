#!/usr/bin/env bash
# The add-in suite under Wine: registers the x64 KelvoMenus.dll with regsvr32, loads it in the
# test host (host/host.cpp) as the editor loads its add-ins, prints the menu tree, clicks each
# button with the wizard recorder (host/recorder.cpp) standing in for both wizards, and checks
# what was started and that unregistering leaves nothing. Prints "N passed, M failed" last.
# Run by run.sh, inside its Wine prefix (WINEPREFIX set).
#
#   tests/windows/menus.sh <build-win64 folder> <work folder>
set -uo pipefail
build="$1"
work="$2"
: "${WINEPREFIX:?run from tests/windows/run.sh}"
passed=0
failed=0
check() {
  if eval "$2"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $1"
  fi
}
winpath() { echo "Z:${1//\//\\}"; }

site="$work/menus"
mkdir -p "$site"
cp "$build/KelvoMenus.dll" "$build/kelvo_menus_host.exe" "$site/"
drive_c="$WINEPREFIX/drive_c"
# The recorder under every name the clicks may start.
question='C:\Kelvo\pages\kelvoquestionwizard.wiz\kelvoquestionwizard.exe'
test_wizard='C:\Kelvo\Webs\kelvotestwizard.wiz\kelvotestwizard.exe'
blank_question='C:\Program Files\Kelvo Quiz\pages\kelvoquestionwizard.wiz\kelvoquestionwizard.exe'
blank_test='C:\Program Files\Kelvo Quiz\Webs\kelvotestwizard.wiz\kelvotestwizard.exe'
other='C:\Kelvo\other\wizard.exe'
for w in "$question" "$test_wizard" "$blank_question" "$blank_test" "$other"; do
  unix="$drive_c/$(tr '\\' / <<<"${w#C:\\}")"
  mkdir -p "$(dirname "$unix")"
  cp "$build/kelvo_wizard_recorder.exe" "$unix"
done
echo "not a program" >"$drive_c/Kelvo/readme.txt"
record="$work/record.txt"
export KELVO_RECORD_FILE="$(winpath "$record")"

host() { (cd "$site" && wine kelvo_menus_host.exe "$@" 2>/dev/null | tr -d '\r'); }
set_path() { wine reg add 'HKLM\Software\Kelvo' /v QuestionInstallPath /t "${2:-REG_SZ}" /d "$1" /f >/dev/null 2>&1; }
# Waits (up to 20 s) until the recorder has written n lines, then prints them sorted.
recorded() {
  local n=$1
  for _ in $(seq 1 100); do
    [ "$(wc -l <"$record" 2>/dev/null || echo 0)" -ge "$n" ] && break
    sleep 0.2
  done
  sleep 0.5  # an unexpected extra instance would show up too
  tr -d '\r' <"$record" 2>/dev/null | sort
}
export_keys() {
  wine regedit /E "$(winpath "$1")" "$2" >/dev/null 2>&1 || true
  iconv -f UTF-16LE -t UTF-8 <"$1" | tr -d '\r' >"$1.txt"
}

echo "== Registration"
export_keys "$work/menus-before-hkcr.reg" 'HKEY_CLASSES_ROOT'
wine regsvr32 /s "$(winpath "$site/KelvoMenus.dll")" >/dev/null 2>&1
addin_key='HKCU\Software\Microsoft\Office\FrontPage\Addins\AddInProject1.KelvoMenus'
entry="$(wine reg query "$addin_key" 2>/dev/null | tr -d '\r')"
echo "$entry"
check "add-in entry FriendlyName" "grep -qE 'FriendlyName +REG_SZ +FrontPage 2000 Corvane\$' <<<\"\$entry\""
check "add-in entry Description" "grep -qE 'Description +REG_SZ +This Add-in loads the FrontPage 2000 Corvane menus in FrontPage 2000\\.\$' <<<\"\$entry\""
check "add-in entry LoadBehavior 3" "grep -qE 'LoadBehavior +REG_DWORD +0x3\$' <<<\"\$entry\""
check "add-in entry holds those three values only" "[ \$(grep -cE 'REG_' <<<\"\$entry\") = 3 ]"
check "ProgID names the connection class" \
  "wine reg query 'HKCR\\AddInProject1.KelvoMenus\\CLSID' 2>/dev/null | grep -q '{B397F708-8E65-4D00-9730-040451B60BCF}'"
for clsid in B397F708-8E65-4D00-9730-040451B60BCF 765B6CD2-3E2D-4A71-A383-18BDD79F8DF1 7BE99851-6C4A-4B38-8B9E-53CE99E6DF9A \
             EDC46F1A-0C80-49F2-A479-11CF4862C78E C1EABAAA-7DDB-4641-A189-4EA4281867C0 E45D3584-005D-41B4-8202-8BB2B48EBCDB \
             BCB36E58-6E1D-4987-AC9D-DD586F94D3A3; do
  check "class {$clsid} registered in process" "wine reg query 'HKCR\\CLSID\\{$clsid}\\InprocServer32' >/dev/null 2>&1"
done
check "type library registered" "wine reg query 'HKCR\\TypeLib\\{240A4E60-6EE0-466F-B899-16E18746F073}\\1.0\\409\\win64' >/dev/null 2>&1"

echo "== Menu tree, clicks with the path as stored, disconnection, release"
set_path "$question"
rm -f "$record"
buttons=("&New/&Test" "&New/&Question" "&Edit/&Test" "&Edit/&Question" "&Delete/&Test" "&Delete/&Question")
clicks=()
for b in "${buttons[@]}"; do clicks+=("click=&Corvane/$b"); done
out="$(host connect tree "${clicks[@]}" disconnect tree release)"
echo "$out"
standard="$(printf 'Menu Bar/%s type=10 temporary=False\n' '&File' '&Edit' '&View' '&Insert' '&Format' '&Tools' '&Window' '&Help')"
corvane="Menu Bar/&Corvane type=10 temporary=False
Menu Bar/&Corvane/&New type=10 temporary=False
Menu Bar/&Corvane/&New/&Test type=1 temporary=False
Menu Bar/&Corvane/&New/&Question type=1 temporary=False
Menu Bar/&Corvane/&Edit type=10 temporary=False
Menu Bar/&Corvane/&Edit/&Test type=1 temporary=False
Menu Bar/&Corvane/&Edit/&Question type=1 temporary=False
Menu Bar/&Corvane/&Delete type=10 temporary=False
Menu Bar/&Corvane/&Delete/&Test type=1 temporary=False
Menu Bar/&Corvane/&Delete/&Question type=1 temporary=False"
trees="$(grep '^tree: ' <<<"$out" | sed 's/^tree: //')"
check "connection returns success" "grep -qx 'connect AddInProject1.KelvoMenus: 0x00000000' <<<\"\$out\""
check "menu tree after connection: the editor's menus, then &Corvane with its six buttons" \
  "[ \"\$(head -n 18 <<<\"\$trees\")\" = \"\$standard
\$corvane\" ]"
check "disconnection returns success" "grep -qx 'disconnect AddInProject1.KelvoMenus: 0x00000000' <<<\"\$out\""
check "menu tree after disconnection: the editor's menus only" "[ \"\$(tail -n +19 <<<\"\$trees\")\" = \"\$standard\" ]"
for b in "${buttons[@]}"; do
  check "click &Corvane/$b succeeds" "grep -qx 'click &Corvane/$b: 0x00000000' <<<\"\$out\""
done
check "every reference released: DllCanUnloadNow S_OK" "grep -qx 'release: DllCanUnloadNow KelvoMenus.dll 0x00000000' <<<\"\$out\""
check "every command object unbound from its button" "grep -qx 'advised receivers left: 0' <<<\"\$out\""
expected="$(sort <<EOT
$test_wizard new
$question new
$test_wizard edit
$question edit
$test_wizard delete
$question delete
EOT
)"
got="$(recorded 6)"
echo "recorded:"
echo "$got"
check "the six buttons start the right wizard with the right verb" "[ \"\$got\" = \"\$expected\" ]"

# Runs the six clicks with the stored path and compares the recorded command lines.
six_clicks() {
  local name=$1 stored=$2 expected_test=$3 expected_question=$4
  set_path "$stored"
  rm -f "$record"
  local out got want
  out="$(host connect "${clicks[@]}" disconnect release)"
  want="$(printf '%s\n' "$expected_test new" "$expected_question new" "$expected_test edit" "$expected_question edit" \
          "$expected_test delete" "$expected_question delete" | sort)"
  got="$(recorded 6)"
  echo "recorded ($name):"
  echo "$got"
  check "$name: all six clicks succeed" "[ \$(grep -c ': 0x00000000\$' <<<\"\$out\") = 8 ]"
  check "$name: command lines" "[ \"\$got\" = \"\$want\" ]"
}
echo "== The test wizard's path from a stored path in capitals, without the tail, with blanks"
upper='C:\KELVO\PAGES\KELVOQUESTIONWIZARD.WIZ\KELVOQUESTIONWIZARD.EXE'
six_clicks "stored in capitals" "$upper" 'C:\KELVO\Webs\kelvotestwizard.wiz\kelvotestwizard.exe' "$upper"
six_clicks "without the tail" "$other" "$other" "$other"
six_clicks "with blanks" "$blank_question" "\"$blank_test\"" "\"$blank_question\""

echo "== Clicks that cannot start anything fail back to the host"
fails() {
  local name=$1
  rm -f "$record"
  local out
  out="$(host connect "click=&Corvane/&New/&Test" "click=&Corvane/&Edit/&Question" disconnect release)"
  echo "$out" | grep '^click'
  check "$name: both clicks fail with the start's failure" \
    "[ \$(grep -cE '^click .*: 0x80020009 scode 0x8007[0-9A-F]{4} ' <<<\"\$out\") = 2 ]"
  sleep 1
  check "$name: nothing started" "[ ! -s '$record' ]"
  check "$name: every reference released" "grep -qx 'release: DllCanUnloadNow KelvoMenus.dll 0x00000000' <<<\"\$out\""
}
wine reg delete 'HKLM\Software\Kelvo' /v QuestionInstallPath /f >/dev/null 2>&1
fails "no registry value"
set_path "$question" REG_EXPAND_SZ
fails "an expandable-text value"
set_path 'C:\Kelvo\nothing\here.exe'
fails "a path naming no file"
set_path 'C:\Kelvo\readme.txt'
fails "a path naming a file that is no program"

echo "== Two clicks, two instances"
set_path "$question"
rm -f "$record"
out="$(host connect "click=&Corvane/&New/&Question" "click=&Corvane/&New/&Question" disconnect release)"
got="$(recorded 2)"
check "two clicks start two instances" "[ \"\$got\" = \"$question new
$question new\" ]"

echo "== Connection calls by name through IDispatch (the embedded type library)"
out="$(host --late-bound connect tree disconnect tree release)"
trees="$(grep '^tree: ' <<<"$out" | sed 's/^tree: //')"
check "late-bound OnConnection returns success" "grep -qx 'connect AddInProject1.KelvoMenus: 0x00000000' <<<\"\$out\""
check "late-bound: the same menu tree, removed again" "[ \"\$trees\" = \"\$standard
\$corvane
\$standard\" ]"
check "late-bound OnDisconnection returns success" "grep -qx 'disconnect AddInProject1.KelvoMenus: 0x00000000' <<<\"\$out\""

echo "== A menu left from an earlier run"
out="$(host '--leftover=&Corvane' tree connect tree release)"
trees="$(grep '^tree: ' <<<"$out" | sed 's/^tree: //')"
before="$(head -n 11 <<<"$trees")"
after="$(tail -n +12 <<<"$trees")"
check "the leftover menu is there before connection" "[ \$(grep -cx 'Menu Bar/&Corvane type=10 temporary=False' <<<\"\$before\") = 1 ]"
check "after connection exactly one &Corvane menu, at the end of the bar" \
  "[ \"\$after\" = \"\$standard
\$corvane\" ]"

echo "== No application object"
out="$(host --no-application connect tree release)"
echo "$out"
check "connection without the application object returns success" \
  "grep -qx 'connect AddInProject1.KelvoMenus: 0x00000000' <<<\"\$out\""
check "and adds nothing" "[ \"\$(grep '^tree: ' <<<\"\$out\" | sed 's/^tree: //')\" = \"\$standard\" ]"
check "and releases everything" "grep -qx 'release: DllCanUnloadNow KelvoMenus.dll 0x00000000' <<<\"\$out\""

echo "== Unregistering"
wine reg export "$addin_key" "$(winpath "$work/addin-entry.reg")" /y >/dev/null 2>&1
echo "add-in entry as registered:"
iconv -f UTF-16LE -t UTF-8 <"$work/addin-entry.reg" 2>/dev/null | tr -d '\r' || true
wine reg delete 'HKLM\Software\Kelvo' /f >/dev/null 2>&1
wine regsvr32 /s /u "$(winpath "$site/KelvoMenus.dll")" >/dev/null 2>&1
export_keys "$work/menus-after-hkcr.reg" 'HKEY_CLASSES_ROOT'
echo "after regsvr32 /u, reg query of the add-in entry and of HKCU\\Software\\Microsoft\\Office:"
wine reg query "$addin_key" 2>&1 | tr -d '\r'
wine reg query 'HKCU\Software\Microsoft\Office' 2>&1 | tr -d '\r'
echo "lines that differ in HKEY_CLASSES_ROOT from before registering: $(diff "$work/menus-before-hkcr.reg.txt" "$work/menus-after-hkcr.reg.txt" | grep -c '^[<>]')"
check "the add-in entry is gone" "! wine reg query '$addin_key' >/dev/null 2>&1"
check "the editor keys made for it are gone" "! wine reg query 'HKCU\\Software\\Microsoft\\Office' >/dev/null 2>&1"
if diff "$work/menus-before-hkcr.reg.txt" "$work/menus-after-hkcr.reg.txt" >"$work/menus-leftover.diff"; then
  check "HKEY_CLASSES_ROOT as before registration" true
else
  check "HKEY_CLASSES_ROOT as before registration" false
  head -n 40 "$work/menus-leftover.diff"
fi

echo "$passed passed, $failed failed"
