#!/usr/bin/env bash
# Makes the Debian package from an optimised build folder, checks its dependencies, extracts it
# into a fresh root and runs the installed programs from there as a user would.
#   tests/package/install_test.sh build/optimised
set -euo pipefail
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "package test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb="$(ls "$work"/pkg/kelvo_*.deb)"
echo "package: $(basename "$deb")"

depends="$(dpkg-deb -f "$deb" Depends)"
echo "depends: $depends"
for lib in libsqlite3-0 libpq5 libsodium23 libstdc++6; do
  [[ "$depends" == *"$lib"* ]] || fail "the package does not depend on $lib"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
kelvo="$root/usr/bin/kelvo"
modules="$(cd "$root" && dirname "$(find usr/lib -name KelvoServer.so)")"
echo "modules: /$modules"
for f in usr/bin/kelvo usr/bin/kelvo-host "$modules/KelvoServer.so" "$modules/KelvoMenus.so" \
         usr/share/kelvo/schema/sqlite.sql usr/share/kelvo/schema/postgres.sql \
         usr/share/kelvo/attempt-road.sh usr/share/doc/kelvo/README.md; do
  [ -e "$root/$f" ] || fail "$f is not in the package"
done

# Nothing of the build folder may be needed: hide it from the installed programs.
export LD_LIBRARY_PATH=""
"$kelvo" --version | tee "$work/version"
grep -q '^SQLite [0-9]' "$work/version" || fail "--version names no SQLite version"

site="$work/site"
mkdir -p "$site"
"$kelvo" init --udl "$site/Kelvo.udl"
"$root/usr/share/kelvo/attempt-road.sh" "$kelvo" "$site/Kelvo.udl" >"$work/road.log" || { cat "$work/road.log"; fail "attempt road"; }
tail -1 "$work/road.log"

report="$("$kelvo" report --udl "$site/Kelvo.udl" GetTestUserResults 1 --csv)"
echo "$report"
[[ "$report" == *ann* ]] || fail "the report does not show ann's attempt"

# The installed kelvo finds the installed module, registers it and creates instances through it.
export KELVO_REGISTRY="$work/registry.json"
"$kelvo" register
echo '{"member":"CheckRDS"}' | "$kelvo" dispatch --progid KelvoServer.Database --udl "$site/Kelvo.udl" | tee "$work/rds"
grep -q '"result"' "$work/rds" || fail "instance through the registered module"
"$kelvo" register --unregister
"$root/usr/bin/kelvo-host" --hive "$work/menus.json" --register --unregister >/dev/null || fail "kelvo-host with the installed add-in"

# On a machine the test may change (CI sets KELVO_PACKAGE_SYSTEM_INSTALL=1 and runs as root),
# the package is also installed by apt, which resolves its dependencies from Debian's archive,
# run from /usr/bin and removed again.
if [ "${KELVO_PACKAGE_SYSTEM_INSTALL:-0}" = 1 ] && [ "$(id -u)" = 0 ]; then
  [ ! -e /usr/bin/kelvo ] || fail "/usr/bin/kelvo exists already; not replacing it"
  trap 'dpkg -r kelvo >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
  apt-get install -y -q "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt could not install the package"; }
  system_site="$work/system-site"
  mkdir -p "$system_site"
  (cd / && env -i PATH=/usr/bin:/bin HOME="$work" kelvo init --udl "$system_site/Kelvo.udl") \
    || fail "installed kelvo init"
  env -i PATH=/usr/bin:/bin HOME="$work" /usr/share/kelvo/attempt-road.sh /usr/bin/kelvo \
    "$system_site/Kelvo.udl" >"$work/system-road.log" || { cat "$work/system-road.log"; fail "attempt road with the installed package"; }
  tail -1 "$work/system-road.log"
  dpkg -r kelvo >/dev/null || fail "the package does not remove cleanly"
  [ ! -e /usr/bin/kelvo ] || fail "/usr/bin/kelvo left after removal"
  echo "package test: installed by apt, run from /usr/bin and removed"
fi
echo "package test: passed"
