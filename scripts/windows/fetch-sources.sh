#!/usr/bin/env bash
# Fetches Debian's own source packages of SQLite and libsodium (the versions the Linux build
# links) into build-windows-deps/src, through a temporary source list that leaves the
# system's apt configuration untouched. Does nothing when they are there already.
set -euo pipefail
cd "$(dirname "$0")/../.."
deps="$PWD/build-windows-deps"
src="$deps/src"
mkdir -p "$src"

# The versions the Linux build runs with (Debian 12: SQLite 3.40.1, libsodium 1.0.18), taken from
# the installed libraries so both systems are built from one source revision.
source_version() { dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || true; }
sqlite_version=$(source_version libsqlite3-0)
sodium_version=$(source_version libsodium23)

have() { ls -d "$src"/"$1"-*/ >/dev/null 2>&1; }
if have sqlite3 && have libsodium; then exit 0; fi

apt_dir="$deps/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
cat > "$apt_dir/sources.list" <<LIST
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian-security bookworm-security main
LIST
opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=-"
      -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
apt-get "${opts[@]}" -qq update
cd "$src"
# --download-only and dpkg-source -x without its patches would leave Debian's fixes out; the
# full unpack applies them, which is what the Linux library is built from.
for pkg in "sqlite3${sqlite_version:+=$sqlite_version}" "libsodium${sodium_version:+=$sodium_version}"; do
  name=${pkg%%=*}
  have "$name" || apt-get "${opts[@]}" -qq source "$pkg" >/dev/null
done
case "$(ls -d sqlite3-*/)" in sqlite3-3.40.1*) ;; *) echo "fetch-sources: SQLite is not 3.40.1" >&2; exit 1 ;; esac
ls -d "$src"/sqlite3-*/ "$src"/libsodium-*/
