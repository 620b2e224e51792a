// Prepared statements and the connection of the hand-written database work.
#include "bench/sqlite_direct.h"

#include <stdexcept>

namespace kelvo::bench {

// Wraps SQLite's C API so that error codes given to check become exceptions and handles are
// released by destructors. The connection keeps one Statement for each SQL text and prepares it on
// first use; callers bind, step and read columns, or use run for a statement whose rows they don't
// need.
void check(sqlite3* db, int rc) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  throw std::runtime_error(std::string("sqlite: ") + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

Statement::Statement(sqlite3* db, const std::string& sql) : db_(db) {
  check(db_, sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr));
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int at, std::int64_t value) {
  check(db_, sqlite3_bind_int64(stmt_, at, value));
  return *this;
}

Statement& Statement::bind(int at, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string may be bound.
  check(db_, sqlite3_bind_text64(stmt_, at, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_null(int at) {
  check(db_, sqlite3_bind_null(stmt_, at));
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  check(db_, rc);
  return false;
}

void Statement::run() {
  while (step()) {
  }
  reset();
}

void Statement::reset() {
  // Resetting does not clear bound values, so they are cleared separately. The return code only
  // repeats an earlier step's error.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::text(int column) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // The length comes from sqlite3_column_bytes, so zero bytes inside the text are kept; a null
  // column gives an empty string.
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

DirectDatabase::DirectDatabase(const std::string& path) {
  const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    // A failed open can still leave a handle, which must be closed after its message is copied.
    sqlite3_close_v2(db_);
    throw std::runtime_error("sqlite: " + message + ": " + path);
  }
  // The same durability and waiting as the data service's own sessions, so the floor pays
  // for the same fsyncs.
  sqlite3_busy_timeout(db_, 15000);
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=FULL");
}

DirectDatabase::~DirectDatabase() {
  statements_.clear();
  sqlite3_close_v2(db_);
}

void DirectDatabase::exec(const char* sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
  sqlite3_free(error);
  check(db_, rc);
}

StatementUse DirectDatabase::prepared(const std::string& sql) {
  auto& slot = statements_[sql];
  if (!slot) slot = std::make_unique<Statement>(db_, sql);
  return StatementUse(*slot);
}

}  // namespace kelvo::bench
