#!/usr/bin/env bash
# Installs what building and testing need from Debian's packages; fast when all is there.
set -euo pipefail

# python3 runs the independent check of the question statistics; postgresql-client gives the
# guide check its psql, pg_dump and pg_restore; lld links the sanitizer build (twice as fast as ld).
packages=(g++ cmake ninja-build pkg-config
          libsqlite3-dev libsodium-dev nlohmann-json3-dev libcli11-dev
          libgtest-dev libgmock-dev libbenchmark-dev libpq-dev postgresql
          clang libclang-rt-14-dev lld ccache dpkg-dev file locales
          libboost1.81-dev chromium wrk python3 postgresql-client)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The quiz site's browser tests need Node.js 18 or later with npm (Debian's nodejs and npm when
# no newer one is installed).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing nodejs npm"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

# The locale tests run conversions under a decimal comma and a Turkish dotted I; without these
# locales they are skipped. localedef writes the system's locale archive, so it needs root.
present="$(locale -a 2>/dev/null || true)"
for locale in de_DE tr_TR; do
  if ! grep -qi "^${locale}\.utf-\?8$" <<<"$present"; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "setup: generating ${locale}.UTF-8"
    $sudo localedef -i "$locale" -f UTF-8 "${locale}.UTF-8" || echo "setup: could not generate ${locale}.UTF-8; its tests will be skipped"
  fi
done
