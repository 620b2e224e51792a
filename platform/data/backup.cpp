// Whole-database reading and copying: snapshots, streamed rows, the SQLite online backup, and
// a PostgreSQL connection string's settings without its secrets.
#include "platform/data/backup.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "platform/automation/hresult.h"

namespace kelvo::data {

namespace {

using automation::ComError;
namespace hr = automation::hr;

bool same_name(const std::string& a, const char* b) { return !KeyLess{}(a, b) && !KeyLess{}(b, a); }

// A server-side cursor read a batch at a time; closed when the reader goes.
class FetchingCursor final : public Cursor {
 public:
  FetchingCursor(Session& session, const std::string& select_sql, int batch_rows)
      : session_(session), batch_rows_(batch_rows < 1 ? 1 : batch_rows) {
    static std::atomic<unsigned> serial{0};
    name_ = "kelvo_stream_" + std::to_string(++serial);
    if (!session_.in_transaction())
      throw ComError(hr::fail, "Rows can be streamed from the database server only inside a transaction.");
    session_.execute("DECLARE " + name_ + " NO SCROLL CURSOR FOR " + select_sql, {});
    fetch();
  }
  ~FetchingCursor() override {
    try {
      if (session_.in_transaction()) session_.execute("CLOSE " + name_, {});
    } catch (...) {
      // The transaction that held the cursor is over; so is the cursor.
    }
  }

  int column_count() const override { return batch_->column_count(); }
  const std::string& column_name(int index) const override { return batch_->column_name(index); }
  Variant value(int index) const override { return batch_->value(index); }

  bool next() override {
    while (true) {
      if (batch_->next()) {
        ++in_batch_;
        return true;
      }
      // A short batch was the last one.
      if (in_batch_ < batch_rows_) return false;
      fetch();
    }
  }

 private:
  void fetch() {
    batch_.reset();
    batch_ = session_.query("FETCH FORWARD " + std::to_string(batch_rows_) + " FROM " + name_, {});
    in_batch_ = 0;
  }

  Session& session_;
  int batch_rows_;
  std::string name_;
  std::unique_ptr<Cursor> batch_;
  int in_batch_ = 0;
};

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

[[noreturn]] void raise_sqlite(sqlite3* db, const std::string& what) {
  throw ProviderError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

SqliteHandle open_sqlite(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  SqliteHandle handle(db);
  if (rc != SQLITE_OK) raise_sqlite(db, "Cannot open " + path);
  sqlite3_extended_result_codes(db, 1);
  return handle;
}

void run_sqlite(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) raise_sqlite(db, sql);
}

std::string sqlite_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) raise_sqlite(db, sql);
  std::string text;
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW && sqlite3_column_text(stmt, 0))
    text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) raise_sqlite(db, sql);
  return text;
}

// The engine waits this long for a lock before a step reports busy, as the provider does.
constexpr int busy_timeout_ms = 15000;

}  // namespace

EngineKind engine_of(const ConnectionTarget& target) {
  const std::string provider = target.provider();
  if (same_name(provider, "SQLite")) return EngineKind::SQLite;
  if (same_name(provider, "PostgreSQL")) return EngineKind::PostgreSQL;
  throw ComError(hr::fail, "The data-link file names no known provider (Provider=SQLite or Provider=PostgreSQL).");
}

std::string sqlite_database_path(const ConnectionTarget& target) {
  std::string path = target.data_source();
  if (path.empty()) throw ProviderError("The data-link file names no data source.");
  if (path[0] != '/' && !target.base_folder.empty()) path = target.base_folder + "/" + path;
  return path;
}

void begin_snapshot(Session& session, EngineKind engine) {
  if (engine == EngineKind::PostgreSQL) {
    session.execute("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {});
  } else {
    session.begin(false);
  }
  // Both engines take the snapshot at the first read, not at BEGIN: read now, so the snapshot
  // is the state of this moment (SQLite only when a statement reads the file).
  try {
    auto first = session.query(engine == EngineKind::SQLite ? "SELECT COUNT(*) FROM sqlite_master" : "SELECT 1", {});
    first->next();
  } catch (...) {
    try {
      session.rollback();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
}

std::unique_ptr<Cursor> stream_rows(Session& session, EngineKind engine, const std::string& select_sql,
                                    int batch_rows) {
  if (engine == EngineKind::PostgreSQL) return std::make_unique<FetchingCursor>(session, select_sql, batch_rows);
  return session.query(select_sql, {});
}

void sqlite_online_backup(const std::string& source_path, const std::string& dest_path, int pages_per_step,
                          const std::function<void(const BackupProgress&)>& on_step) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dest_path, ec)))
    throw ComError(hr::fail, "The backup file " + dest_path + " exists already; nothing was written.");
  if (!fs::is_regular_file(source_path, ec))
    throw ComError(hr::fail, "The database file " + source_path + " does not exist.");

  SqliteHandle source = open_sqlite(source_path, SQLITE_OPEN_READWRITE);
  sqlite3_busy_timeout(source.get(), busy_timeout_ms);
  // In WAL mode a reader never blocks a writer, so the snapshot can be held for the whole
  // copy; every session of the service puts the file in WAL mode, and so does this one.
  if (sqlite_text(source.get(), "PRAGMA journal_mode") != "wal") run_sqlite(source.get(), "PRAGMA journal_mode=WAL");
  // The read transaction fixes the snapshot the copy is made of; held across every step, the
  // backup never sees a change and never starts over.
  run_sqlite(source.get(), "BEGIN");
  sqlite_text(source.get(), "SELECT COUNT(*) FROM sqlite_master");

  const std::string temp = create_private_file_beside(dest_path);
  try {
    {
      SqliteHandle dest = open_sqlite(temp, SQLITE_OPEN_READWRITE);
      sqlite3_busy_timeout(dest.get(), busy_timeout_ms);
      sqlite3_backup* backup = sqlite3_backup_init(dest.get(), "main", source.get(), "main");
      if (!backup) raise_sqlite(dest.get(), "Cannot start the backup");
      int rc = SQLITE_OK;
      while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        rc = sqlite3_backup_step(backup, pages_per_step < 1 ? 1 : pages_per_step);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(10);
        if (on_step && (rc == SQLITE_OK || rc == SQLITE_DONE)) {
          BackupProgress progress;
          progress.pages_total = sqlite3_backup_pagecount(backup);
          progress.pages_done = progress.pages_total - sqlite3_backup_remaining(backup);
          on_step(progress);
        }
      }
      const int finished = sqlite3_backup_finish(backup);
      if (rc != SQLITE_DONE || finished != SQLITE_OK) raise_sqlite(dest.get(), "The backup failed");
      // The copy must stand alone: a check of its own pages before it gets its name.
      const std::string check = sqlite_text(dest.get(), "PRAGMA quick_check");
      if (check != "ok") throw ProviderError("The backup copy failed its check: " + check);
    }
    run_sqlite(source.get(), "COMMIT");
    publish_file(temp, dest_path);
  } catch (...) {
    fs::remove(temp, ec);
    fs::remove(temp + "-journal", ec);
    throw;
  }
}

namespace {

// Every setting a libpq connection string gives, in libpq's keyword order.
std::vector<std::pair<std::string, std::string>> conninfo_settings(const std::string& conninfo) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (!options) {
    PQfreemem(error);
    throw ProviderError("The PostgreSQL connection string in the data-link file is not valid.");
  }
  std::vector<std::pair<std::string, std::string>> settings;
  for (PQconninfoOption* o = options; o->keyword; ++o)
    if (o->val && *o->val) settings.emplace_back(o->keyword, o->val);
  PQconninfoFree(options);
  return settings;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> postgres_public_settings(const std::string& conninfo) {
  std::vector<std::pair<std::string, std::string>> settings = conninfo_settings(conninfo);
  std::erase_if(settings, [](const auto& s) { return s.first == "password" || s.first == "sslpassword"; });
  return settings;
}

std::string postgres_password(const std::string& conninfo) {
  for (const auto& [key, value] : conninfo_settings(conninfo))
    if (key == "password") return value;
  return "";
}

}  // namespace kelvo::data
