// A thin RAII layer over the engine's C API, for the data generator and the hand-written
// floors: one open database and the prepared statements it keeps.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kelvo::bench {

// One prepared statement; reset after each use so it can be run again.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int at, std::int64_t value);
  Statement& bind(int at, std::string_view text);
  Statement& bind_null(int at);
  // One step: true while it yields a row.
  bool step();
  // Runs to the end (a statement without rows) and resets.
  void run();
  void reset();

  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::string text(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// A statement in use: reset (bindings cleared, read lock let go) when the use ends, even
// after a partial read.
class StatementUse {
 public:
  explicit StatementUse(Statement& statement) : statement_(statement) {}
  ~StatementUse() { statement_.reset(); }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  Statement* operator->() { return &statement_; }
  Statement& operator*() { return statement_; }

 private:
  Statement& statement_;
};

// One connection with the provider's settings (WAL, full sync, busy timeout); statements are
// prepared once per text and reused.
class DirectDatabase {
 public:
  explicit DirectDatabase(const std::string& path);
  ~DirectDatabase();
  DirectDatabase(const DirectDatabase&) = delete;
  DirectDatabase& operator=(const DirectDatabase&) = delete;

  sqlite3* handle() { return db_; }
  void exec(const char* sql);
  // The prepared statement for sql, ready to bind; reset when the returned use ends.
  StatementUse prepared(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<Statement>> statements_;
};

// Raises std::runtime_error with the engine's message when rc is not a success code.
void check(sqlite3* db, int rc);

}  // namespace kelvo::bench
