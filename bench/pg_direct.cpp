// The connection and prepared statements of the hand-written PostgreSQL work.
#include "bench/pg_direct.h"

#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "platform/data/session.h"

namespace kelvo::bench {

// Runs SQL over one libpq connection and turns failed statuses into std::runtime_error. Statements
// with values are prepared on first use and found again by their text; the others go out as plain
// text, and bulk rows go through COPY. A result handed back is owned by PgRows, while other
// results are cleared here, before any throw.
void pg_fail(PGconn* conn, const std::string& what) {
  throw std::runtime_error("postgres: " + what + ": " + (conn ? PQerrorMessage(conn) : "no connection"));
}

long long PgRows::affected() const {
  // libpq gives an empty string for commands that have no row count, which becomes 0.
  const char* n = PQcmdTuples(result_.get());
  return n && *n ? std::atoll(n) : 0;
}

PgDirect::PgDirect(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
  if (PQstatus(conn_) != CONNECTION_OK) pg_fail(conn_, "connect");
  // The same session settings as the provider's: ISO dates.
  exec("SET DateStyle = ISO, YMD");
}

PgDirect::~PgDirect() { PQfinish(conn_); }

void PgDirect::exec(const std::string& sql) {
  data::count_server_round_trip();
  PGresult* r = PQexec(conn_, sql.c_str());
  const ExecStatusType s = PQresultStatus(r);
  // The status is taken before the result is freed; the error text belongs to the connection and
  // is still readable afterwards.
  PQclear(r);
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) pg_fail(conn_, sql);
}

PgRows PgDirect::run(const std::string& sql, std::initializer_list<PgParam> params) {
  auto it = prepared_.find(sql);
  if (it == prepared_.end()) {
    // "?" marks become $1..$n; the floors' statements hold no literal question marks.
    std::string translated;
    int n = 0;
    for (char c : sql) {
      // "a = ? AND b = ?" becomes "a = $1 AND b = $2", leaving n at 2 for PQprepare.
      if (c == '?') translated += '$' + std::to_string(++n);
      else translated += c;
    }
    // The first text gets floor_1, the second floor_2. A failed prepare stores nothing, so its
    // number is used again.
    std::string name = "floor_" + std::to_string(prepared_.size() + 1);
    data::count_server_round_trip();
    PGresult* made = PQprepare(conn_, name.c_str(), translated.c_str(), n, nullptr);
    const bool ok = PQresultStatus(made) == PGRES_COMMAND_OK;
    PQclear(made);
    if (!ok) pg_fail(conn_, sql);
    it = prepared_.emplace(sql, std::move(name)).first;
  }
  const char* values[16];
  if (params.size() > std::size(values)) throw std::runtime_error("postgres: too many values for " + sql);
  int n = 0;
  // These pointers lead into the caller's list, number buffers included, which lives until the
  // call returns. A null pointer is sent as NULL.
  for (const PgParam& p : params) values[n++] = p.text();
  data::count_server_round_trip();
  PGresult* r = PQexecPrepared(conn_, it->second.c_str(), n, values, nullptr, nullptr, 0);
  const ExecStatusType s = PQresultStatus(r);
  if (s != PGRES_TUPLES_OK && s != PGRES_COMMAND_OK) {
    // This message belongs to the result, so it is copied before PQclear.
    std::string message = PQresultErrorMessage(r);
    PQclear(r);
    throw std::runtime_error("postgres: " + sql + ": " + message);
  }
  return PgRows(r);
}

PgRows PgDirect::query_text(const std::string& sql) {
  data::count_server_round_trip();
  PGresult* r = PQexec(conn_, sql.c_str());
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    PQclear(r);
    pg_fail(conn_, sql);
  }
  return PgRows(r);
}

void PgDirect::copy_in(const std::string& copy_statement, std::string_view rows) {
  PGresult* started = PQexec(conn_, copy_statement.c_str());
  const bool ready = PQresultStatus(started) == PGRES_COPY_IN;
  PQclear(started);
  if (!ready) pg_fail(conn_, copy_statement);
  // Rows of 2.5 MiB go out as 1, 1 and 0.5 MiB. A piece may end in the middle of a row, since COPY
  // ignores message boundaries.
  constexpr std::size_t chunk = 1 << 20;
  for (std::size_t at = 0; at < rows.size(); at += chunk) {
    const std::string_view part = rows.substr(at, chunk);
    if (PQputCopyData(conn_, part.data(), static_cast<int>(part.size())) != 1) pg_fail(conn_, "COPY data");
  }
  if (PQputCopyEnd(conn_, nullptr) != 1) pg_fail(conn_, "COPY end");
  bool failed = false;
  // Results are read until null even after a failure, because libpq accepts no new command before
  // that.
  while (PGresult* r = PQgetResult(conn_)) {
    failed = failed || PQresultStatus(r) != PGRES_COMMAND_OK;
    PQclear(r);
  }
  if (failed) pg_fail(conn_, copy_statement);
}

}  // namespace kelvo::bench
