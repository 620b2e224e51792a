// Reading a whole database while it stays in use, and copying one: a read-only snapshot, rows
// streamed in batches, the embedded engine's online backup, and a server's connection
// parameters without its secrets.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/data/connection.h"

namespace kelvo::data {

enum class EngineKind { SQLite, PostgreSQL };

// The engine a target's provider names; an unknown provider raises ComError.
EngineKind engine_of(const ConnectionTarget& target);

// The database file an embedded target names, its relative Data Source taken from the
// data-link file's folder.
std::string sqlite_database_path(const ConnectionTarget& target);

// Starts a read-only transaction that sees one snapshot of the whole database until it ends,
// so tables read one after another belong together while other sessions go on writing.
// SQLite: a read transaction, taken at once; PostgreSQL: REPEATABLE READ, READ ONLY.
void begin_snapshot(Session& session, EngineKind engine);

// The rows of one SELECT, read forward with memory bounded by a batch rather than by the
// table: SQLite steps the statement; PostgreSQL reads a server-side cursor `batch_rows` rows
// at a time and needs an open transaction (begin_snapshot, or a writing one). One streamed
// cursor per session at a time.
std::unique_ptr<Cursor> stream_rows(Session& session, EngineKind engine, const std::string& select_sql,
                                    int batch_rows = 2000);

// Where an online backup stands: pages copied of the source's pages.
struct BackupProgress {
  long long pages_done = 0;
  long long pages_total = 0;
};

// Copies the SQLite database at source_path into a new database file at dest_path while
// other connections go on writing. The copy is the snapshot of the moment the backup began
// (a read transaction is held on the source throughout, so writers are never blocked in WAL
// mode and the copy never starts over), taken `pages_per_step` pages at a time; on_step, when
// given, is called after every step. The copy is written beside dest_path under a temporary
// name, synced, and renamed into place, so dest_path never holds half a copy. Refuses
// (ComError) when dest_path exists.
void sqlite_online_backup(const std::string& source_path, const std::string& dest_path, int pages_per_step = 256,
                          const std::function<void(const BackupProgress&)>& on_step = {});

// The settings a libpq connection string gives (in libpq's keyword order), without the secrets
// it may hold (password, sslpassword). A malformed string raises ProviderError without quoting
// it.
std::vector<std::pair<std::string, std::string>> postgres_public_settings(const std::string& conninfo);

// The password a libpq connection string holds ("" when none), for handing to a program run for
// the site (in its environment, never on its command line). A malformed string raises as above.
std::string postgres_password(const std::string& conninfo);

// The file steps of a backup, one source file per system (backup_posix.cpp).
// A new empty file readable by its owner only, in the folder of `beside`; its path.
std::string create_private_file_beside(const std::string& beside);
// Gives the finished file `temp` the name `dest`, refusing (ComError) when dest exists, and
// makes the new name durable.
void publish_file(const std::string& temp, const std::string& dest);

}  // namespace kelvo::data
