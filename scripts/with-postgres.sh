#!/usr/bin/env bash
# Runs a command with a throwaway PostgreSQL server: a fresh cluster in a temporary folder,
# listening on a free port of 127.0.0.1 only, removed when the command ends, whatever happens.
#
#   scripts/with-postgres.sh build/tests/server_tests
#
# The command sees:
#   KELVO_TEST_PG      libpq connection string of the server's superuser (trusted locally)
#   KELVO_TEST_PG_CTL  a script taking "stop" or "start", for tests that take the server away
# Where the server programs are missing, the command still runs, without KELVO_TEST_PG, and
# the PostgreSQL half of the tests reports itself skipped; this script says so loudly.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 command [args...]" >&2
  exit 2
fi

pg_bin="${KELVO_PG_BIN:-}"
if [ -z "$pg_bin" ]; then
  for candidate in /usr/lib/postgresql/*/bin; do
    [ -x "$candidate/initdb" ] && pg_bin="$candidate"
  done
fi
if [ -z "$pg_bin" ] || [ ! -x "$pg_bin/initdb" ]; then
  echo "!!! with-postgres: no PostgreSQL server programs found (apt package postgresql);" >&2
  echo "!!! the PostgreSQL half of the tests is SKIPPED on this machine." >&2
  unset KELVO_TEST_PG KELVO_TEST_PG_CTL
  exec "$@"
fi

# initdb refuses to run as root: the cluster then belongs to the postgres user.
as_owner=()
if [ "$(id -u)" = 0 ]; then
  as_owner=(runuser -u postgres --)
fi

folder="$(mktemp -d /tmp/kelvo-pg-XXXXXX)"
data="$folder/data"
if [ ${#as_owner[@]} -gt 0 ]; then chown postgres "$folder"; fi
chmod 700 "$folder"

stop_server() {
  if [ -f "$data/postmaster.pid" ]; then
    "${as_owner[@]}" "$pg_bin/pg_ctl" -D "$data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$folder"
}
trap stop_server EXIT
trap 'exit 130' INT TERM

"${as_owner[@]}" "$pg_bin/initdb" -D "$data" -U postgres --auth=trust --encoding=UTF8 --locale=C \
  >"$folder/initdb.log" 2>&1 || { cat "$folder/initdb.log" >&2; exit 1; }

# Loopback only; the superuser is trusted, every other role must give its password, so a
# test can prove that a password from the data-link file works and is never shown.
cat >"$data/pg_hba.conf" <<'EOF'
local all postgres trust
host  all postgres 127.0.0.1/32 trust
host  all all      127.0.0.1/32 scram-sha-256
EOF

# A throwaway cluster needs no crash safety; durability settings only cost time here.
cat >>"$data/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$folder'
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 200
password_encryption = scram-sha-256
EOF

port_is_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

started=""
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  port=$(( 20000 + (RANDOM * 32768 + RANDOM) % 40000 ))
  port_is_free "$port" || continue
  if "${as_owner[@]}" "$pg_bin/pg_ctl" -D "$data" -o "-p $port" -l "$folder/server.log" -w -t 60 start \
      >/dev/null 2>&1; then
    started=yes
    break
  fi
done
if [ -z "$started" ]; then
  echo "with-postgres: the server did not start:" >&2
  cat "$folder/server.log" >&2 || true
  exit 1
fi

# Stopping and starting again on the same port, for the fault test.
cat >"$folder/pgctl" <<EOF
#!/usr/bin/env bash
set -eu
case "\$1" in
  stop)  ${as_owner[*]} "$pg_bin/pg_ctl" -D "$data" -m fast -w stop >/dev/null ;;
  start) ${as_owner[*]} "$pg_bin/pg_ctl" -D "$data" -o "-p $port" -l "$folder/server.log" -w -t 60 start >/dev/null ;;
  *) echo "usage: \$0 stop|start" >&2; exit 2 ;;
esac
EOF
chmod 755 "$folder/pgctl"

export KELVO_TEST_PG="host=127.0.0.1 port=$port user=postgres dbname=postgres"
export KELVO_TEST_PG_CTL="$folder/pgctl"
echo "with-postgres: PostgreSQL $("$pg_bin/postgres" --version | awk '{print $3}') on 127.0.0.1:$port" >&2

set +e
"$@"
status=$?
set -e
exit $status
