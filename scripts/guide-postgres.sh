#!/usr/bin/env bash
# Follows docs/guide-postgres.md from a clean machine, as an administrator would: a SQLite site
# moved to a PostgreSQL server that asks every role but the superuser for a password over TCP,
# a second machine linked, the site checked, backed up and restored both ways, and the careless
# cases (a password file others can read, a wrong password, no password, the server stopped,
# init --force without a terminal). Every step's exit status is checked; the script ends non-zero
# at the first step that does not do what the guide says.
#
#   scripts/with-postgres.sh scripts/guide-postgres.sh build/kelvo
#
# The server is the throwaway one of with-postgres.sh (its own for this script, so stopping it
# disturbs nothing else). Without server programs it reports itself skipped (exit 77).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 path/to/kelvo   (under scripts/with-postgres.sh)" >&2
  exit 2
fi
kelvo_bin="$(realpath "$1")"
if [ -z "${KELVO_TEST_PG:-}" ] || [ -z "${KELVO_TEST_PG_CTL:-}" ]; then
  echo "guide-postgres: SKIPPED: no throwaway server (run under scripts/with-postgres.sh)" >&2
  exit 77
fi
for program in psql pg_dump pg_restore; do
  if ! command -v "$program" >/dev/null; then
    echo "guide-postgres: SKIPPED: $program is not installed (Debian package postgresql-client)" >&2
    exit 77
  fi
done

# The server's port, from the superuser's connection string with-postgres.sh gives.
port="$(sed -n 's/.*port=\([0-9]*\).*/\1/p' <<<"$KELVO_TEST_PG")"

# A clean machine: an empty home (so ~/.pgpass is the guide's own) and /srv in a temporary folder.
root="$(mktemp -d /tmp/kelvo-guide-XXXXXX)"
trap 'rm -rf "$root"' EXIT
export HOME="$root/home"
mkdir -p "$HOME" "$root/srv/quiz" "$root/srv/backups" "$root/machine2"
unset PGPASSWORD PGPASSFILE PGHOST PGPORT PGUSER PGDATABASE
srv="$root/srv"
kelvo() { "$kelvo_bin" "$@"; }

step=0
say() {
  step=$((step + 1))
  echo "guide-postgres: $step. $*"
}
fail() {
  echo "guide-postgres: FAILED at step $step: $*" >&2
  exit 1
}
# With KELVO_GUIDE_SHOW=1, each command and what it printed, for the guide's examples.
show_output() {
  local output="$1"
  shift
  if [ "${KELVO_GUIDE_SHOW:-}" = 1 ]; then printf '$ %s\n%s\n' "$*" "$output"; fi
}
# Runs a command that must succeed and print text holding $1.
expect_ok() {
  local want="$1" output
  shift
  output="$("$@" 2>&1)" || fail "'$*' exited $?: $output"
  show_output "$output" "$@"
  grep -qF -- "$want" <<<"$output" || fail "'$*' did not say '$want': $output"
}
# Runs a command that must fail (non-zero) and say $1.
expect_refused() {
  local want="$1" output status=0
  shift
  output="$("$@" 2>&1)" || status=$?
  [ "$status" -ne 0 ] || fail "'$*' succeeded but should not: $output"
  show_output "$output" "$@"
  grep -qF -- "$want" <<<"$output" || fail "'$*' did not say '$want': $output"
}
mode_of() { stat -c %a "$1"; }

say "a SQLite site with tests, users and an attempt"
expect_ok "Created the quiz database" kelvo init --udl "$srv/quiz/Kelvo.udl"
expect_ok "1" kelvo call --udl "$srv/quiz/Kelvo.udl" AddTest "Unit 1" true false quiz1 0 false web1
expect_ok "" kelvo call --udl "$srv/quiz/Kelvo.udl" AddQuestion web1 quiz1 q1.htm 3 1
expect_ok "True" kelvo call --udl "$srv/quiz/Kelvo.udl" AddUser ann 's3cret pw' web1
expect_ok "True" kelvo call --udl "$srv/quiz/Kelvo.udl" AddUser bob 'other pw' web1
expect_ok "True" kelvo call --udl "$srv/quiz/Kelvo.udl" AssignTestsToUsers 1 "1, 2"
expect_ok "1 test, 2 users and 2 attempts" kelvo check --udl "$srv/quiz/Kelvo.udl"

say "guide step 1 (TCP server with password logins): the role and the database, as the superuser"
# Step 1 as written for a server reached over TCP; the throwaway server trusts its superuser
# there, where a real one asks for the superuser's password.
export PGHOST=127.0.0.1 PGPORT="$port"
expect_ok "CREATE ROLE" psql -U postgres -d postgres -c "CREATE ROLE kelvo LOGIN PASSWORD 'change-me'"
expect_ok "CREATE DATABASE" psql -U postgres -d postgres -c "CREATE DATABASE quiz OWNER kelvo ENCODING 'UTF8' TEMPLATE template0"
unset PGHOST PGPORT

source_string="host=127.0.0.1 port=$port dbname=quiz user=kelvo"

say "before step 2: with no password anywhere, the failure says where one is looked for"
expect_refused "none was found" kelvo link --udl "$root/early.udl" --provider postgres --data-source "$source_string"
expect_refused "$HOME/.pgpass is missing" kelvo link --udl "$root/early.udl" --provider postgres --data-source "$source_string"
[ ! -e "$root/early.udl" ] || fail "a refused link wrote its data-link file"

say "guide step 2: the password in ~/.pgpass; one others can read is ignored, as libpq does"
echo "127.0.0.1:$port:quiz:kelvo:change-me" >>"$HOME/.pgpass"
chmod 644 "$HOME/.pgpass"
expect_refused "chmod 600 $HOME/.pgpass" kelvo link --udl "$root/early.udl" --provider postgres --data-source "$source_string"
chmod 600 "$HOME/.pgpass"

say "guide step 3: the tables"
expect_ok "Created the quiz database (tables on the PostgreSQL server)" \
  kelvo init --udl "$srv/quiz/Postgres.udl" --provider postgres --data-source "$source_string"

say "guide step 4: copying the site"
expect_ok "every table's row count and checksum match" kelvo migrate --from "$srv/quiz/Kelvo.udl" --to "$srv/quiz/Postgres.udl"
expect_refused "--force" kelvo migrate --from "$srv/quiz/Kelvo.udl" --to "$srv/quiz/Postgres.udl"

say "guide step 5: pointing the site at the server, and checking it"
cp "$srv/quiz/Kelvo.udl" "$srv/quiz/Kelvo-sqlite.udl"
cp "$srv/quiz/Postgres.udl" "$srv/quiz/Kelvo.udl"
expect_ok "1 test, 2 users and 2 attempts" kelvo check --udl "$srv/quiz/Kelvo.udl"
expect_ok "on the PostgreSQL server" kelvo check --udl "$srv/quiz/Kelvo.udl"

say "guide step 6: another machine of the site, linked (nothing in the database changes)"
expect_ok "1 test, 2 users and 2 attempts. Nothing in the database was changed." \
  kelvo link --udl "$root/machine2/Kelvo.udl" --provider postgres --data-source "$source_string"
expect_ok "1 test, 2 users and 2 attempts" kelvo check --udl "$root/machine2/Kelvo.udl"
expect_refused "exists already" \
  kelvo link --udl "$root/machine2/Kelvo.udl" --provider postgres --data-source "$source_string"

say "a machine without ~/.pgpass links with the password in the data-link file: owner-only"
expect_ok "Linked" kelvo link --udl "$root/machine2/Inline.udl" --provider postgres \
  --data-source "$source_string password=change-me"
[ "$(mode_of "$root/machine2/Inline.udl")" = 600 ] || fail "the data-link file with a password is $(mode_of "$root/machine2/Inline.udl")"
install -m 644 "$root/machine2/Inline.udl" "$root/machine2/Copied.udl"
expect_refused "chmod 600 '$root/machine2/Copied.udl'" kelvo check --udl "$root/machine2/Copied.udl"
chmod 600 "$root/machine2/Copied.udl"
expect_ok "2 users" kelvo check --udl "$root/machine2/Copied.udl"

say "init --force on the live site without a terminal deletes nothing"
expect_refused "--yes" kelvo init --udl "$root/machine2/Kelvo.udl" --provider postgres --data-source "$source_string" --force </dev/null
expect_ok "1 test, 2 users and 2 attempts" kelvo check --udl "$srv/quiz/Kelvo.udl"

say "the server's refusals: a wrong password in ~/.pgpass, then the server stopped"
cp "$HOME/.pgpass" "$root/pgpass.right"
echo "127.0.0.1:$port:quiz:kelvo:wrong-pw" >"$HOME/.pgpass"
expect_refused "the server refused the password from the password file $HOME/.pgpass (SQLSTATE 28P01)" \
  kelvo check --udl "$srv/quiz/Kelvo.udl"
cp "$root/pgpass.right" "$HOME/.pgpass"
"$KELVO_TEST_PG_CTL" stop
expect_refused "no connection could be made" kelvo check --udl "$srv/quiz/Kelvo.udl"
"$KELVO_TEST_PG_CTL" start
expect_ok "2 attempts" kelvo check --udl "$srv/quiz/Kelvo.udl"

say "backups: pg_dump run by kelvo backup, owner-only; a failed one leaves nothing"
expect_ok "readable by its owner only" kelvo backup --udl "$srv/quiz/Kelvo.udl" --to "$srv/backups/quiz.dump"
[ "$(mode_of "$srv/backups/quiz.dump")" = 600 ] || fail "the dump is $(mode_of "$srv/backups/quiz.dump")"
expect_ok "readable by its owner only" kelvo backup --udl "$root/machine2/Inline.udl" --to "$srv/backups/inline.dump"
expect_refused "exists already" kelvo backup --udl "$root/machine2/Inline.udl" --to "$srv/backups/inline.dump"
mv "$HOME/.pgpass" "$root/pgpass.away"
expect_refused "no dump was kept" kelvo backup --udl "$srv/quiz/Kelvo.udl" --to "$srv/backups/failed.dump"
mv "$root/pgpass.away" "$HOME/.pgpass"
[ -z "$(ls "$srv/backups" | grep failed || true)" ] || fail "a failed backup left a file"

say "restoring the dump into the site's database"
expect_ok "" kelvo call --udl "$srv/quiz/Kelvo.udl" AddUser carol 'pw' web1
expect_ok "3 users" kelvo check --udl "$srv/quiz/Kelvo.udl"
pg_restore --clean --if-exists --no-owner --dbname="$source_string" "$srv/backups/quiz.dump" ||
  fail "pg_restore exited $?"
expect_ok "1 test, 2 users and 2 attempts" kelvo check --udl "$srv/quiz/Kelvo.udl"

say "the SQLite backup and the way back into one file"
expect_ok "Backed up" kelvo backup --udl "$srv/quiz/Kelvo-sqlite.udl" --to "$srv/backups/quiz.db"
[ "$(mode_of "$srv/backups/quiz.db")" = 600 ] || fail "the SQLite backup is $(mode_of "$srv/backups/quiz.db")"
mkdir -p "$srv/backups/copy"
expect_ok "Created the quiz database" kelvo init --udl "$srv/backups/copy/Kelvo.udl"
expect_ok "match the source's" kelvo migrate --from "$srv/quiz/Kelvo.udl" --to "$srv/backups/copy/Kelvo.udl"
expect_ok "1 test, 2 users and 2 attempts" kelvo check --udl "$srv/backups/copy/Kelvo.udl"

echo "guide-postgres: every step did what the guide says ($step steps)."
