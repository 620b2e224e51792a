// The provider seam: an engine session and the cursor a query returns. Each engine
// (SQLite, PostgreSQL) implements these; Connection and Recordset are written once above them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/variant.h"
#include "platform/data/provider_error.h"

namespace kelvo::data {

using automation::Variant;

// Rows of one statement, read forward. Column names are known before the first row.
class Cursor {
 public:
  virtual ~Cursor() = default;
  virtual int column_count() const = 0;
  virtual const std::string& column_name(int index) const = 0;
  // Moves to the next row; false when there is none.
  virtual bool next() = 0;
  // The current row's value in the column's declared type (Null for NULL).
  virtual Variant value(int index) const = 0;
  // The current row's values, one per column, appended to out: one call per row.
  virtual void append_row(std::vector<Variant>& out) const {
    for (int i = 0; i < column_count(); ++i) out.push_back(value(i));
  }
};

// One open engine session. Statements use "?" placeholders; every caller-supplied value is a
// bound parameter. A session is used by one caller at a time.
class Session {
 public:
  virtual ~Session() = default;
  virtual std::unique_ptr<Cursor> query(const std::string& sql, const std::vector<Variant>& params) = 0;
  // Runs a statement that returns no rows; the number of rows it changed.
  virtual long long execute(const std::string& sql, const std::vector<Variant>& params) = 0;
  // begin(true) starts a transaction that will write (taking the write lock at once).
  virtual void begin(bool will_write) = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
  virtual bool in_transaction() const = 0;
  // Columns of the table's primary key, in key order; empty when the table has none.
  virtual std::vector<std::string> primary_key(const std::string& table) = 0;
  // Runs "INSERT INTO <table> ..." (insert_sql) and returns a cursor on the row as stored
  // (defaults filled in, the new ID). By default the statement with "RETURNING *"; an engine
  // may read the row back more cheaply.
  virtual std::unique_ptr<Cursor> insert_returning(const std::string& table, const std::string& insert_sql,
                                                   const std::vector<Variant>& params) {
    (void)table;
    return query(insert_sql + " RETURNING *", params);
  }
  // False once the session has failed in a way that makes it unfit for reuse.
  virtual bool healthy() const = 0;
  // Whether a session just given back may wait in the pool: false once it has failed. By
  // default the full check; an engine whose full check looks outside the session (has the
  // file moved, has the server gone) may answer from what the session itself saw, since the
  // full check runs again before the session serves another call.
  virtual bool fit_to_keep() const { return healthy(); }
};

// How many statements the engines have prepared in this process; a statement a session takes
// from its cache is not counted. A member whose statements are fixed texts prepares each once
// per session, whatever the values it binds.
std::uint64_t statements_prepared();
void count_statement_prepared();

// How many times the sessions of this process have waited for a database server's answer (one
// per message exchange, however many statements it carried). The embedded engine counts none.
std::uint64_t server_round_trips();
void count_server_round_trip();

}  // namespace kelvo::data
