// The embedded SQLite provider: one database file, WAL mode, a busy timeout, prepared
// statements kept per session, values typed by the columns' declared types.
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <cctype>
#include <unordered_map>
#include <string_view>

#include "platform/automation/ascii.h"
#include "platform/automation/ole_date.h"
#include "platform/data/providers.h"
#include "platform/data/sqlite_busy_wait.h"
#include "platform/system/module_path.h"
#include "platform/system/path_text.h"
#include "platform/system/path_watch.h"

namespace kelvo::data {

namespace {

using automation::OleDate;

constexpr int busy_timeout_ms = 15000;
constexpr std::size_t statement_cache_limit = 128;

std::string upper(std::string s) {
  for (char& c : s) c = automation::ascii_upper(c);
  return s;
}

bool contains(const std::string& hay, const char* needle) { return hay.find(needle) != std::string::npos; }

enum class ColumnKind { ByValue, Bool, Date, I2, I4, Text, Real };

ColumnKind kind_of(const char* decltype_text) {
  if (!decltype_text) return ColumnKind::ByValue;
  std::string d = upper(decltype_text);
  if (contains(d, "BOOL")) return ColumnKind::Bool;
  if (contains(d, "DATE") || contains(d, "TIME")) return ColumnKind::Date;
  if (contains(d, "SMALLINT") || contains(d, "INT2")) return ColumnKind::I2;
  if (contains(d, "INT")) return ColumnKind::I4;
  if (contains(d, "CHAR") || contains(d, "CLOB") || contains(d, "TEXT")) return ColumnKind::Text;
  if (contains(d, "REAL") || contains(d, "FLOA") || contains(d, "DOUB")) return ColumnKind::Real;
  return ColumnKind::ByValue;
}

// The kind of a failure, from its extended result code.
FailureKind failure_kind(int rc) {
  if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY) return FailureKind::Duplicate;
  switch (rc & 0xFF) {
    case SQLITE_CONSTRAINT: return FailureKind::Constraint;
    case SQLITE_ERROR:
    case SQLITE_RANGE: return FailureKind::Statement;
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG: return FailureKind::Value;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return FailureKind::Busy;
    case SQLITE_CANTOPEN: return FailureKind::Connection;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_PROTOCOL: return FailureKind::Storage;
    default: return FailureKind::Other;
  }
}

// A refusal of the provider's own, before the engine saw the statement.
ProviderError refusal(FailureKind kind, const std::string& description, const std::string& statement) {
  return ProviderError(kind, EngineCode{}, description, statement);
}

class SqliteSession;

// The names and value kinds of a statement's result columns.
struct Columns {
  std::vector<std::string> names;
  std::vector<ColumnKind> kinds;
};

std::shared_ptr<const Columns> describe_columns(sqlite3_stmt* stmt) {
  auto columns = std::make_shared<Columns>();
  const int n = sqlite3_column_count(stmt);
  for (int i = 0; i < n; ++i) {
    columns->names.emplace_back(sqlite3_column_name(stmt, i));
    columns->kinds.push_back(kind_of(sqlite3_column_decltype(stmt, i)));
  }
  return columns;
}

// A prepared statement borrowed from the session's cache for the life of one cursor. Its
// columns are described when a cursor first needs them and again only after the engine has
// re-prepared the statement (another connection changed a table it reads), which the
// statement's re-prepare counter tells without a query.
struct CachedStatement {
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
  std::shared_ptr<const Columns> columns;
  int described_at = 0;  // the re-prepare count when `columns` was read
};

// The statement's columns as it stands now. Called after its first step: stepping is where
// the engine notices a changed schema and re-prepares, possibly with other columns.
std::shared_ptr<const Columns> current_columns(sqlite3_stmt* stmt, CachedStatement* entry) {
  if (!entry) return describe_columns(stmt);
  const int reprepared = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
  if (!entry->columns || entry->described_at != reprepared) {
    entry->columns = describe_columns(stmt);
    entry->described_at = reprepared;
  }
  return entry->columns;
}

class SqliteSession final : public Session {
 public:
  explicit SqliteSession(sqlite3* db) : db_(db) {}
  ~SqliteSession() override {
    for (auto& [sql, cached] : cache_) sqlite3_finalize(cached.stmt);
    sqlite3_close_v2(db_);
  }

  // The engine's failure rc (an extended result code) while running `statement`.
  ProviderError failure(int rc, const char* statement) {
    int code = rc & 0xFF;
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_IOERR ||
        code == SQLITE_CANTOPEN || code == SQLITE_NOMEM)
      healthy_ = false;
    const FailureKind kind = failure_kind(rc);
    std::string message = sqlite3_errmsg(db_);
    if (kind == FailureKind::Duplicate) message = "duplicate key value violates unique constraint (" + message + ")";
    return ProviderError(kind, EngineCode{Engine::SQLite, rc, {}}, message, statement ? statement : "");
  }
  [[noreturn]] void raise(int rc, const char* statement) { throw failure(rc, statement); }
  [[noreturn]] void raise(int rc, const std::string& statement) { throw failure(rc, statement.c_str()); }

  // Takes a prepared statement for sql, from the cache when one is free. `entry` is its cache
  // entry (entries stay put while in use), or null for a statement of its own that release
  // finalizes.
  sqlite3_stmt* acquire(const std::string& sql, CachedStatement*& entry) {
    auto it = cache_.find(sql);
    if (it != cache_.end() && !it->second.in_use) {
      it->second.in_use = true;
      entry = &it->second;
      return it->second.stmt;
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail);
    count_statement_prepared();
    if (rc != SQLITE_OK) raise(rc, sql);
    if (tail && std::any_of(tail, sql.c_str() + sql.size(), [](char c) { return !automation::ascii_is_space(c) && c != ';'; })) {
      sqlite3_finalize(stmt);
      throw refusal(FailureKind::Statement, "Only one statement may be run at a time.", sql);
    }
    if (it == cache_.end()) {
      if (cache_.size() >= statement_cache_limit) evict_unused();
      entry = &cache_.emplace(sql, CachedStatement{stmt, true, nullptr}).first->second;
    } else {
      entry = nullptr;  // the cached one is busy (a nested query on the same text)
    }
    return stmt;
  }

  void release(sqlite3_stmt* stmt, CachedStatement* entry) {
    if (!entry) {
      sqlite3_finalize(stmt);
      return;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    entry->in_use = false;
  }

  void bind(sqlite3_stmt* stmt, const std::vector<Variant>& params) {
    if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(stmt))
      throw refusal(FailureKind::Statement, "The number of parameters does not match the statement.", sqlite3_sql(stmt));
    for (std::size_t i = 0; i < params.size(); ++i) {
      int at = static_cast<int>(i) + 1;
      const Variant& v = params[i];
      int rc = SQLITE_OK;
      switch (v.type()) {
        case automation::VarType::Empty:
        case automation::VarType::Null: rc = sqlite3_bind_null(stmt, at); break;
        case automation::VarType::I2: rc = sqlite3_bind_int(stmt, at, v.as_i2()); break;
        case automation::VarType::I4: rc = sqlite3_bind_int(stmt, at, v.as_i4()); break;
        case automation::VarType::R8: rc = sqlite3_bind_double(stmt, at, v.as_r8()); break;
        // Yes/no columns hold -1 for true, as the quiz's queries expect.
        case automation::VarType::Bool: rc = sqlite3_bind_int(stmt, at, v.as_bool() ? -1 : 0); break;
        case automation::VarType::Date: {
          std::string text = automation::iso_date_text(v.as_date());
          text[10] = ' ';
          rc = sqlite3_bind_text(stmt, at, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
          break;
        }
        case automation::VarType::BStr:
          rc = sqlite3_bind_text64(stmt, at, v.as_text().data(), v.as_text().size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          break;
        default: throw automation::ComError(automation::hr::type_mismatch, "Type mismatch");
      }
      if (rc != SQLITE_OK) raise(rc, sqlite3_sql(stmt));
    }
  }

  std::unique_ptr<Cursor> query(const std::string& sql, const std::vector<Variant>& params) override;

  long long execute(const std::string& sql, const std::vector<Variant>& params) override {
    CachedStatement* entry = nullptr;
    sqlite3_stmt* stmt = acquire(sql, entry);
    struct Releaser {
      SqliteSession* s; sqlite3_stmt* st; CachedStatement* entry;
      ~Releaser() { s->release(st, entry); }
    } releaser{this, stmt, entry};
    bind(stmt, params);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) raise(sqlite3_extended_errcode(db_), sql);
    return sqlite3_changes64(db_);
  }

  void run(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    sqlite3_free(err);
    if (rc != SQLITE_OK) raise(sqlite3_extended_errcode(db_), sql);
  }

  void begin(bool will_write) override { run(will_write ? "BEGIN IMMEDIATE" : "BEGIN"); }
  void commit() override { run("COMMIT"); }
  void rollback() override {
    if (in_transaction()) run("ROLLBACK");
  }
  bool in_transaction() const override { return sqlite3_get_autocommit(db_) == 0; }
  // A database file deleted or replaced since it was opened makes a pooled session stale:
  // it would go on serving the old file. While a watch of the file's path reports no change,
  // the path still names the file the session checked last time, and it is not looked up.
  bool healthy() const override {
    if (!healthy_) return false;
    if (file_watch_ && file_watch_->unchanged()) return true;
    // Armed before the look, so that a change after the look is reported by the watch. A file
    // that cannot be watched is looked up on every check, without trying to watch it again.
    std::shared_ptr<system::PathWatch> watch;
    if (!watch_refused_) {
      watch = system::PathWatch::arm(sqlite3_db_filename(db_, "main"), system::PathWatch::Covers::name);
      watch_refused_ = watch == nullptr;
    }
    int moved = 0;
    // A file system layer that cannot tell whether the file moved (Windows') answers NOTFOUND:
    // the session is kept, as it would be with no such check.
    const int rc = sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved);
    const bool same_file = rc == SQLITE_NOTFOUND || (rc == SQLITE_OK && !moved);
    file_watch_ = same_file ? std::move(watch) : nullptr;
    return same_file;
  }
  // Whether the file moved is asked at checkout, not twice per call (each asks the file system).
  bool fit_to_keep() const override { return healthy_; }

  std::vector<std::string> primary_key(const std::string& table) override {
    if (auto it = keys_.find(table); it != keys_.end()) return it->second;
    std::vector<std::string> key;
    auto cursor = query("SELECT name FROM pragma_table_info(?) WHERE pk > 0 ORDER BY pk",
                        {Variant::text(table)});
    while (cursor->next()) key.push_back(cursor->value(0).as_text());
    keys_[table] = key;
    return key;
  }

  // RETURNING makes the engine build a temporary table for every row added, which costs
  // several times the insert itself; the new row is read back by its rowid instead.
  std::unique_ptr<Cursor> insert_returning(const std::string& table, const std::string& insert_sql,
                                           const std::vector<Variant>& params) override {
    if (!reads_back_by_rowid(table)) return Session::insert_returning(table, insert_sql, params);
    execute(insert_sql, params);
    return row_by_rowid(table, sqlite3_last_insert_rowid(db_));
  }

  sqlite3* db() { return db_; }

  void configure() {
    busy_wait_.limit = std::chrono::milliseconds(busy_timeout_ms);
    install_busy_wait(db_, busy_wait_);
    sqlite3_extended_result_codes(db_, 1);
    // Reading the mode first keeps the common case (already WAL, set by kelvo init) lock-free.
    auto mode = query("PRAGMA journal_mode", {});
    bool wal = mode->next() && upper(mode->value(0).as_text()) == "WAL";
    mode.reset();
    if (!wal) run("PRAGMA journal_mode=WAL");
    run("PRAGMA synchronous=FULL");
    run("PRAGMA foreign_keys=OFF");
  }

 private:
  void evict_unused() {
    for (auto it = cache_.begin(); it != cache_.end();) {
      if (!it->second.in_use) {
        sqlite3_finalize(it->second.stmt);
        it = cache_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Whether the table has a rowid to find a new row by: not a WITHOUT ROWID table, and no
  // column of its own called rowid.
  bool reads_back_by_rowid(const std::string& table) {
    if (auto it = rowid_tables_.find(table); it != rowid_tables_.end()) return it->second;
    bool usable = false;
    {
      sqlite3_stmt* probe = nullptr;
      const std::string sql = "SELECT rowid FROM " + table + " WHERE 0";
      if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &probe, nullptr) == SQLITE_OK) usable = true;
      sqlite3_finalize(probe);
    }
    if (usable) {
      auto columns = query("SELECT name FROM pragma_table_info(?)", {Variant::text(table)});
      while (columns->next())
        if (upper(columns->value(0).as_text()) == "ROWID") usable = false;
    }
    rowid_tables_[table] = usable;
    return usable;
  }

  std::unique_ptr<Cursor> row_by_rowid(const std::string& table, sqlite3_int64 rowid);
  // Takes the statement's first step and hands it to a cursor; a failure releases it first.
  std::unique_ptr<Cursor> first_step(sqlite3_stmt* stmt, CachedStatement* entry);

  sqlite3* db_;
  BusyWait busy_wait_;  // installed on db_, which is closed first
  bool healthy_ = true;
  mutable std::shared_ptr<system::PathWatch> file_watch_;  // of the database file's path
  mutable bool watch_refused_ = false;
  std::unordered_map<std::string, bool> rowid_tables_;
  std::unordered_map<std::string, CachedStatement> cache_;
  std::unordered_map<std::string, std::vector<std::string>> keys_;
};

// Rows of a statement whose first step has been taken (first_rc), so that its columns are
// those of the statement as the engine runs it.
class SqliteCursor final : public Cursor {
 public:
  SqliteCursor(SqliteSession& session, sqlite3_stmt* stmt, CachedStatement* entry, int first_rc)
      : session_(session), stmt_(stmt), entry_(entry), columns_(current_columns(stmt, entry)),
        pending_first_(first_rc == SQLITE_ROW), done_(first_rc != SQLITE_ROW) {}
  ~SqliteCursor() override { session_.release(stmt_, entry_); }

  int column_count() const override { return static_cast<int>(columns_->names.size()); }
  const std::string& column_name(int index) const override { return columns_->names.at(index); }

  bool next() override {
    if (pending_first_) {
      pending_first_ = false;
      return true;
    }
    if (done_) return false;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    done_ = true;
    if (rc != SQLITE_DONE) session_.raise(sqlite3_extended_errcode(session_.db()), sqlite3_sql(stmt_));
    return false;
  }

  void append_row(std::vector<Variant>& out) const override {
    const int n = column_count();
    for (int i = 0; i < n; ++i) out.push_back(typed(i));
  }

  Variant value(int index) const override { return typed(index); }

 private:
  // Each value is looked up once with sqlite3_column_value and read with the sqlite3_value_*
  // calls, which are what the sqlite3_column_* calls run after their own lookup and exit
  // checks; a sqlite3_column_* call for its type and another for its contents would pay those
  // twice. The value is "unprotected" (the engine holds no mutex for it), and the engine
  // documents reading such a value with sqlite3_value_* as not threadsafe. It is safe here:
  // this connection is opened with SQLITE_OPEN_NOMUTEX (it has no mutex to hold in any case)
  // and serves one caller, on one thread, at a time, and the value is read before the
  // statement steps on.
  Variant typed(int index) const {
    sqlite3_value* value = sqlite3_column_value(stmt_, index);
    const int storage = sqlite3_value_type(value);
    if (storage == SQLITE_NULL) return Variant::null();
    switch (columns_->kinds.at(index)) {
      case ColumnKind::Bool: return Variant::boolean(sqlite3_value_int64(value) != 0);
      case ColumnKind::I2: {
        auto v = sqlite3_value_int64(value);
        if (storage == SQLITE_INTEGER && v >= -32768 && v <= 32767)
          return Variant::i2(static_cast<std::int16_t>(v));
        break;
      }
      case ColumnKind::Date:
        if (storage == SQLITE_TEXT) {
          try {
            return Variant::date(automation::parse_iso_date(text(value)));
          } catch (const automation::ComError&) {
          }
        }
        break;
      case ColumnKind::Text: return text_value(value);
      case ColumnKind::Real: return Variant::r8(sqlite3_value_double(value));
      default: break;
    }
    switch (storage) {
      case SQLITE_INTEGER: {
        auto v = sqlite3_value_int64(value);
        if (v >= INT32_MIN && v <= INT32_MAX) return Variant::i4(static_cast<std::int32_t>(v));
        return Variant::r8(static_cast<double>(v));
      }
      case SQLITE_FLOAT: return Variant::r8(sqlite3_value_double(value));
      default: return text_value(value);
    }
  }

  // The value as text; its length is asked for after the text, so it is the converted text's.
  static std::string_view text_of(sqlite3_value* value) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(value))) : std::string_view("");
  }
  static std::string text(sqlite3_value* value) { return std::string(text_of(value)); }
  static Variant text_value(sqlite3_value* value) {
    const std::string_view t = text_of(value);
    return Variant::text(t.data(), t.size());
  }

  SqliteSession& session_;
  sqlite3_stmt* stmt_;
  CachedStatement* entry_;
  std::shared_ptr<const Columns> columns_;
  bool pending_first_;  // the first step found a row that next() has not yet reported
  bool done_;
};

std::unique_ptr<Cursor> SqliteSession::first_step(sqlite3_stmt* stmt, CachedStatement* entry) {
  const int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    ProviderError error = failure(sqlite3_extended_errcode(db_), sqlite3_sql(stmt));
    release(stmt, entry);
    throw error;
  }
  return std::make_unique<SqliteCursor>(*this, stmt, entry, rc);
}

std::unique_ptr<Cursor> SqliteSession::query(const std::string& sql, const std::vector<Variant>& params) {
  CachedStatement* entry = nullptr;
  sqlite3_stmt* stmt = acquire(sql, entry);
  try {
    bind(stmt, params);
  } catch (...) {
    release(stmt, entry);
    throw;
  }
  return first_step(stmt, entry);
}

std::unique_ptr<Cursor> SqliteSession::row_by_rowid(const std::string& table, sqlite3_int64 rowid) {
  CachedStatement* entry = nullptr;
  sqlite3_stmt* stmt = acquire("SELECT * FROM " + table + " WHERE rowid = ?", entry);
  const int rc = sqlite3_bind_int64(stmt, 1, rowid);
  if (rc != SQLITE_OK) {
    ProviderError error = failure(rc, sqlite3_sql(stmt));
    release(stmt, entry);
    throw error;
  }
  return first_step(stmt, entry);
}

}  // namespace

std::unique_ptr<Session> open_sqlite_session(const ConnectionTarget& target) {
  std::string path = target.data_source();
  if (path.empty())
    throw ProviderError(FailureKind::Connection, EngineCode{}, "The data-link file names no data source.");
  if (!system::is_absolute_path(path) && !target.base_folder.empty())
    path = target.base_folder + system::path_separator + path;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX |
                                 (target.create_if_missing ? SQLITE_OPEN_CREATE : 0),
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    sqlite3_close_v2(db);
    throw ProviderError(failure_kind(code), EngineCode{Engine::SQLite, code, {}}, message + ": " + path);
  }
  auto session = std::make_unique<SqliteSession>(db);
  session->configure();
  return session;
}

}  // namespace kelvo::data
