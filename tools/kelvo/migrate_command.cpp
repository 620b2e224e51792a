// The migrate subcommand: a snapshot of the source copied in batches into one transaction on
// the target, sequences carried over, and the copy read back and compared before the commit.
#include "tools/kelvo/migrate_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <random>

#include <signal.h>

#include "platform/automation/convert.h"
#include "platform/data/setup.h"
#include "platform/data/udl.h"
#include "tools/kelvo/progress_line.h"

namespace kelvo::tools {

namespace {

using automation::VarType;
using data::EngineKind;

// One side of the copy: its data-link file, the engine and an open session.
struct Side {
  std::string udl;
  data::ConnectionTarget target;
  EngineKind engine = EngineKind::SQLite;
  std::unique_ptr<data::Session> session;
};

// Reads and parses the data-link file but leaves session null; the caller opens it, so both files
// are read before either database is connected to. The path is made absolute first, which gives
// error messages a full path and parent_folder a real folder even for a bare file name.
Side open_side(const std::string& udl_path) {
  Side side;
  side.udl = std::filesystem::absolute(udl_path).string();
  side.target.init_string = data::read_udl_file(side.udl);
  side.target.properties = data::parse_init_string(side.target.init_string);
  side.target.base_folder = data::parent_folder(side.udl);
  side.engine = data::engine_of(side.target);
  return side;
}

// The four-iterator std::equal returns false for names of different lengths instead of reading
// past the shorter one. The casts are needed because std::tolower is undefined for a negative
// char.
bool same_name(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Null and empty count as 0, so a query without a row, which first_value turns into null, reads as
// zero. A double is cast straight to long long, dropping any fraction, so a number past 32 bits
// can get through to the range test in set_target_sequence.
long long whole_number(const Variant& v) {
  if (v.is_null() || v.is_empty()) return 0;
  if (v.type() == VarType::R8) return static_cast<long long>(v.as_r8());
  return automation::to_i4(v);
}

// A result without rows and a null in the first column both come back as null. Callers that test
// for a row's existence therefore select a constant. It also serves to run statements wanted for
// their effect, such as taking a lock or setting a sequence.
Variant first_value(data::Session& session, const std::string& sql, const std::vector<Variant>& params = {}) {
  auto cursor = session.query(sql, params);
  return cursor->next() ? cursor->value(0) : Variant::null();
}

// A name read from a database, safe to show: letters, digits and underscores, at most 64 of
// them, anything else as '?', so a hostile schema cannot send escape sequences to a terminal.
std::string shown_name(const std::string& name) {
  std::string shown;
  for (char c : name.substr(0, 64))
    shown += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '?';
  // The original length decides: a name of 64 bytes is shown whole, one of 65 as its first 64
  // followed by "...".
  return name.size() > 64 ? shown + "..." : shown;
}

// Every quiz table present, each with exactly the quiz columns: a column the copy does not
// know would be left behind.
void require_quiz_tables(Side& side, const char* role) {
  // The missing tables are gathered before anything is thrown, so one message names them all.
  std::vector<std::string> names;
  for (const TableSpec& t : quiz_tables()) names.emplace_back(t.name);
  std::vector<std::string> present = data::existing_tables(*side.session, names);
  std::string missing;
  for (const auto& n : names)
    if (std::find(present.begin(), present.end(), n) == present.end()) missing += (missing.empty() ? "" : ", ") + n;
  if (!missing.empty())
    throw MigrateError(MigrateFailure::MissingTables,
                       std::string("The ") + role + " database (" + side.udl + ") lacks the quiz table(s) " + missing +
                           "; create them with kelvo init first.");
  for (const TableSpec& t : quiz_tables()) {
    // The condition matches no row, yet the cursor still describes the columns, so the check costs
    // the same on a large table.
    auto cursor = side.session->query(std::string("SELECT * FROM ") + t.name + " WHERE 1 = 0", {});
    std::vector<std::string> columns;
    for (int i = 0; i < cursor->column_count(); ++i) columns.push_back(cursor->column_name(i));
    // The comparison runs both ways, ignoring case: first for expected columns the table lacks,
    // then for columns it has beyond the expected ones.
    for (const ColumnSpec& c : t.columns)
      if (std::none_of(columns.begin(), columns.end(), [&](const std::string& n) { return same_name(n, c.name); }))
        throw MigrateError(MigrateFailure::ColumnsDiffer, std::string("The ") + role + " table " + t.name +
                                                              " lacks the column " + c.name + "; nothing was copied.");
    for (const std::string& n : columns)
      if (std::none_of(t.columns.begin(), t.columns.end(), [&](const ColumnSpec& c) { return same_name(n, c.name); }))
        throw MigrateError(MigrateFailure::ColumnsDiffer,
                           std::string("The ") + role + " table " + t.name + " has a column " + shown_name(n) +
                               " that the quiz tables do not; it would not be copied, so nothing was.");
  }
}

// Refuses a copy of a database onto itself. Files are compared by identity; on the server, the
// source's snapshot holds a shared advisory lock under a random key, which a session of the same
// database cannot then take exclusively.
struct SameDatabaseProbe {
  // The keys stay 0 when the source is not PostgreSQL; check() uses them just when both sides are.
  std::int32_t key1 = 0, key2 = 0;
  // The source's transaction must already be open: the lock is a transaction-level one, held until
  // that transaction ends. Taken outside one, it would be released as soon as the statement
  // finished, and check() would find nothing.
  explicit SameDatabaseProbe(Side& source) {
    if (source.engine != EngineKind::PostgreSQL) return;
    std::random_device entropy;
    key1 = static_cast<std::int32_t>(entropy());
    key2 = static_cast<std::int32_t>(entropy());
    first_value(*source.session, "SELECT pg_advisory_xact_lock_shared(?, ?)", {Variant::i4(key1), Variant::i4(key2)});
  }
  void check(const Side& source, Side& target) const {
    bool same = false;
    if (source.engine == EngineKind::SQLite && target.engine == EngineKind::SQLite) {
      // With an error code, equivalent() returns false instead of throwing when the paths cannot
      // be compared, so such a pair counts as different.
      std::error_code ec;
      same = std::filesystem::equivalent(data::sqlite_database_path(source.target),
                                         data::sqlite_database_path(target.target), ec);
    } else if (source.engine == EngineKind::PostgreSQL && target.engine == EngineKind::PostgreSQL) {
      // The "try" form answers at once. A waiting lock would hang here on the same database, since
      // the holder is the source session of this same thread. An answer of false means the lock is
      // held, hence the same database.
      Variant taken = first_value(*target.session, "SELECT pg_try_advisory_xact_lock(?, ?)",
                                  {Variant::i4(key1), Variant::i4(key2)});
      same = taken.type() == VarType::Bool && !taken.as_bool();
    }
    if (same)
      throw MigrateError(MigrateFailure::SameDatabase,
                         "--from and --to name the same database; nothing was copied.");
  }
};

// The largest ID the source's sequence has handed out (0 when none), read in the snapshot.
long long source_sequence(Side& source, const TableSpec& table) {
  // The server gives null for a sequence that has not been used yet, and whole_number turns that
  // into 0.
  if (source.engine == EngineKind::PostgreSQL)
    return whole_number(first_value(*source.session,
                                    "SELECT pg_sequence_last_value(pg_get_serial_sequence(?, 'id')::regclass)",
                                    {Variant::text(table.name)}));
  // SQLite creates sqlite_sequence when the first AUTOINCREMENT table is made. Without this test,
  // the query below would fail on a database that has none.
  if (whole_number(first_value(*source.session,
                               "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'")) == 0)
    return 0;
  return whole_number(first_value(*source.session, "SELECT seq FROM sqlite_sequence WHERE name = ? COLLATE NOCASE",
                                  {Variant::text(table.name)}));
}

// Sets the target's sequence so the next insert gets last + 1.
void set_target_sequence(Side& target, const TableSpec& table, long long last) {
  data::Session& s = *target.session;
  // Tested before the sequence is touched, and it makes the narrowing casts below lossless.
  if (last > INT32_MAX)
    throw MigrateError(MigrateFailure::UnfitValue,
                       std::string(table.name) + ": the source's numbering has passed the largest 32-bit ID.");
  if (target.engine == EngineKind::PostgreSQL) {
    // The third argument of setval tells whether the value has been handed out. With last 41 the
    // call is (41, true) and the next ID is 42; with last 0 it is (1, false) and the next ID is 1,
    // because 0 lies below the default minimum of a sequence.
    const bool used = last >= 1;
    first_value(s, "SELECT setval(pg_get_serial_sequence(?, 'id'), ?, ?)",
                {Variant::text(table.name), Variant::i4(used ? static_cast<std::int32_t>(last) : 1), Variant::boolean(used)});
    return;
  }
  // The engine keeps the largest ID handed out per table, under the table's own spelling.
  Variant name = first_value(s, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE",
                             {Variant::text(table.name)});
  // sqlite_sequence has no unique key on name, so inserting without deleting could leave two rows
  // for one table. With last 0 no row is written back, and an empty table then starts at 1.
  s.execute("DELETE FROM sqlite_sequence WHERE name = ? COLLATE NOCASE", {Variant::text(table.name)});
  if (last >= 1) s.execute("INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)", {name, Variant::i4(static_cast<std::int32_t>(last))});
}

// Rows gathered into multi-row INSERT statements: a bounded number of parameters and of text
// bytes per statement, so memory stays the same whatever the table's size. The server gets
// larger statements: each one costs round trips, while the embedded engine's inserts are calls.
class BatchInserter {
 public:
  // A threshold rather than a hard cap: it is tested after a row has been added, so a statement
  // can exceed it by up to one row's text.
  static constexpr std::size_t max_text_bytes = 1 << 20;

  // The parameter budget is divided by the column count: a table of 10 columns gets 99 rows per
  // statement on SQLite (999 / 10) and 800 on PostgreSQL. The lower bound of 1 keeps a very wide
  // table from getting zero rows. The session and table are held by reference and must outlive the
  // inserter.
  BatchInserter(data::Session& session, const TableSpec& table, EngineKind engine)
      : session_(session), table_(table),
        rows_per_statement_(std::max<std::size_t>(1, (engine == EngineKind::PostgreSQL ? 8000 : 999) /
                                                         table.columns.size())) {
    head_ = std::string("INSERT INTO ") + table.name + " (";
    for (std::size_t i = 0; i < table.columns.size(); ++i) head_ += (i ? ", " : "") + std::string(table.columns[i].name);
    head_ += ") VALUES ";
    // Built once, as every full batch reuses the same text; head_ must be complete by now because
    // statement() starts from it.
    full_statement_ = statement(rows_per_statement_);
  }

  // Moves the values out of the row, so the caller must assign every element again before the next
  // call. The text size is taken before the move, while the value is still there.
  void add(std::vector<Variant>& row) {
    for (Variant& v : row) {
      if (v.type() == VarType::BStr) text_bytes_ += v.as_text().size();
      params_.push_back(std::move(v));
    }
    if (++rows_ == rows_per_statement_ || text_bytes_ >= max_text_bytes) flush();
  }

  // Must be called once more after the last row: there is no destructor to send a partial batch,
  // and those rows would otherwise never reach the target. With nothing gathered it does nothing,
  // so an empty table is no special case.
  void flush() {
    if (rows_ == 0) return;
    // A batch cut short by its text size or by the end of the table needs its own statement, with
    // as many placeholder groups as it has rows.
    session_.execute(rows_ == rows_per_statement_ ? full_statement_ : statement(rows_), params_);
    params_.clear();
    rows_ = 0;
    text_bytes_ = 0;
  }

 private:
  // For 3 columns and 2 rows the text after VALUES is "(?, ?, ?), (?, ?, ?)", in the order in
  // which add() appends the parameters.
  std::string statement(std::size_t rows) const {
    std::string one = "(";
    for (std::size_t i = 0; i < table_.columns.size(); ++i) one += i ? ", ?" : "?";
    one += ")";
    std::string sql = head_;
    for (std::size_t r = 0; r < rows; ++r) sql += (r ? ", " : "") + one;
    return sql;
  }

  data::Session& session_;
  const TableSpec& table_;
  std::size_t rows_per_statement_;
  std::string head_, full_statement_;
  std::vector<Variant> params_;
  std::size_t rows_ = 0, text_bytes_ = 0;
};

// "Users row 17" or "UserQuestion row 412 (UserID 3, TestID 5)": where a bad value was found.
std::string row_place(const TableSpec& table, long long ordinal, const std::vector<Variant>& raw) {
  // Other types show as "?" because the row being described may hold the very value that failed,
  // and converting it here could fail again.
  auto number = [](const Variant& v) {
    return v.type() == VarType::I4 || v.type() == VarType::I2 ? std::to_string(automation::to_i4(v)) : std::string("?");
  };
  // Relies on the column order of the table specs: a numbered table has its ID first, any other
  // has at least two columns that help to find the row.
  if (table.numbered) return std::string(table.name) + " row with ID " + number(raw.at(0));
  return std::string(table.name) + " row " + std::to_string(ordinal) + " (" + table.columns[0].name + " " +
         number(raw.at(0)) + ", " + table.columns[1].name + " " + number(raw.at(1)) + ")";
}

// Reads every row of one table as canonical values, calling on_row(canonical, raw, ordinal).
template <typename OnRow>
void read_table(Side& side, const TableSpec& table, OnRow on_row) {
  auto cursor = data::stream_rows(*side.session, side.engine, select_sql(table));
  const std::size_t n = table.columns.size();
  // Both vectors are reused for each row, so a callback must copy whatever it wants to keep beyond
  // its call.
  std::vector<Variant> raw(n), canonical(n);
  for (long long ordinal = 1; cursor->next(); ++ordinal) {
    // The whole row is fetched before any value is converted, so row_place can name the row
    // whichever column turns out bad.
    for (std::size_t i = 0; i < n; ++i) raw[i] = cursor->value(static_cast<int>(i));
    try {
      for (std::size_t i = 0; i < n; ++i) canonical[i] = canonical_value(raw[i], table.columns[i]);
      on_row(canonical, raw, ordinal);
    } catch (const MigrateError& e) {
      // Just a value that does not fit gains the row's place, including one found inside on_row.
      // Other kinds, such as an interruption raised by the progress report, pass through
      // unchanged.
      if (e.kind() != MigrateFailure::UnfitValue) throw;
      throw MigrateError(e.kind(), row_place(table, ordinal, raw) + ", " + e.description() + "; nothing was copied.");
    }
  }
}

}  // namespace

std::vector<TableResult> migrate_quiz_database(const MigrateOptions& options, const MigrateProgress& progress) {
  Side source = open_side(options.from_udl);
  Side target = open_side(options.to_udl);
  source.session = data::open_session(source.target);
  target.session = data::open_session(target.target);
  require_quiz_tables(source, "source");
  require_quiz_tables(target, "target");
  // Interruption is noticed here and nowhere else in the copy, so the loops must call this even
  // when no progress function was given.
  auto report = [&](const TableSpec& t, MigratePhase phase, long long done, long long total) {
    if (options.interrupted && *options.interrupted)
      throw MigrateError(MigrateFailure::Interrupted, "The copy was interrupted.");
    if (progress) progress(t.name, phase, done, total);
  };

  // Comes before the probe and the counts: the probe's lock needs the open transaction, and the
  // totals must describe the same view of the data as the rows read later.
  data::begin_snapshot(*source.session, source.engine);
  SameDatabaseProbe probe(source);
  std::vector<long long> totals;
  for (const TableSpec& t : quiz_tables())
    totals.push_back(whole_number(first_value(*source.session, std::string("SELECT COUNT(*) FROM ") + t.name)));

  // The target's writer lock is taken first, so nothing the service writes interleaves.
  target.session->begin(true);
  try {
    probe.check(source, target);
    std::string occupied;
    for (const TableSpec& t : quiz_tables())
      if (!first_value(*target.session, std::string("SELECT 1 FROM ") + t.name + " LIMIT 1").is_null())
        occupied += (occupied.empty() ? "" : ", ") + std::string(t.name);
    if (!occupied.empty() && !options.force)
      throw MigrateError(MigrateFailure::TargetNotEmpty,
                         "The target database (" + target.udl + ") already holds rows in " + occupied +
                             "; nothing was copied (use --force to replace them).");
    // Runs inside the target's transaction, so a later failure brings the replaced rows back.
    // Without force the tables are known to be empty by now.
    for (const TableSpec& t : quiz_tables()) target.session->execute(std::string("DELETE FROM ") + t.name, {});

    std::vector<TableResult> results;
    for (std::size_t k = 0; k < quiz_tables().size(); ++k) {
      const TableSpec& table = quiz_tables()[k];
      TableResult result;
      result.table = table.name;
      BatchInserter inserter(*target.session, table, target.engine);
      long long max_id = 0;
      std::vector<Variant> params(table.columns.size());
      read_table(source, table, [&](const std::vector<Variant>& canonical, const std::vector<Variant>&, long long done) {
        // The checksum is taken over the canonical values, before they are turned into the target
        // engine's own form, so that the two engines' rows can be compared.
        result.checksum.add_row(canonical);
        if (table.numbered && canonical[0].type() == VarType::I4) max_id = std::max<long long>(max_id, canonical[0].as_i4());
        for (std::size_t i = 0; i < canonical.size(); ++i)
          params[i] = target_parameter(canonical[i], target.engine, table.columns[i]);
        inserter.add(params);
        // A table of 2500 rows reports at 1000 and 2000 here, and at 2500 after the loop.
        if (done % 1000 == 0) report(table, MigratePhase::Copy, done, totals[k]);
      });
      // Sends the last partial batch before the sequence is set and the table is read back.
      inserter.flush();
      if (result.checksum.rows() != totals[k])
        throw MigrateError(MigrateFailure::Mismatch, std::string(table.name) + ": the snapshot counted " +
                                                         std::to_string(totals[k]) + " rows but " +
                                                         std::to_string(result.checksum.rows()) + " were read.");
      report(table, MigratePhase::Copy, totals[k], totals[k]);
      if (table.numbered) {
        // Either number can be ahead. If the highest row is 40 but the sequence reached 57 before
        // rows were deleted, the next ID is 58; if rows were inserted with explicit IDs, the
        // highest row may lead instead.
        const long long last = std::max(max_id, source_sequence(source, table));
        set_target_sequence(target, table, last);
        result.next_id = std::max(last, 0LL) + 1;
      }
      results.push_back(std::move(result));
    }

    // The copy as the target engine gives it back, compared before anything is committed.
    for (std::size_t k = 0; k < quiz_tables().size(); ++k) {
      const TableSpec& table = quiz_tables()[k];
      TableChecksum copy;
      // The same session reads its own uncommitted rows, so the check sees what the commit would
      // make permanent.
      read_table(target, table, [&](const std::vector<Variant>& canonical, const std::vector<Variant>&, long long done) {
        copy.add_row(canonical);
        if (done % 1000 == 0) report(table, MigratePhase::Check, done, totals[k]);
      });
      // For the last table, this is the final point at which a signal can stop the copy; one that
      // arrives later no longer prevents the commit.
      report(table, MigratePhase::Check, totals[k], totals[k]);
      if (!(copy == results[k].checksum))
        throw MigrateError(MigrateFailure::Mismatch,
                           std::string(table.name) + ": the copy read back (" + std::to_string(copy.rows()) +
                               " rows, checksum " + copy.short_text() + ") differs from the source (" +
                               std::to_string(results[k].checksum.rows()) + " rows, checksum " +
                               results[k].checksum.short_text() + "); nothing was copied.");
    }
    // The target's commit comes first, while the source's transaction is still open. The source
    // was just read, so a rollback is enough to end its snapshot.
    target.session->commit();
    source.session->rollback();
    return results;
  } catch (...) {
    // The failure that got here is the one to report, not a second one while undoing.
    for (data::Session* s : {target.session.get(), source.session.get()}) {
      // Each rollback has its own try, so a failure on the target does not keep the source from
      // being rolled back.
      try {
        s->rollback();
      } catch (...) {
      }
    }
    throw;
  }
}

// The options are bound by reference and filled during parsing, so they must outlive it. No
// callback is attached: the caller tests the returned subcommand, which the app owns, and starts
// the copy itself.
CLI::App* add_migrate_command(CLI::App& app, MigrateOptions& options) {
  auto* migrate = app.add_subcommand(
      "migrate", "Copy the quiz tables from one database into another (SQLite or PostgreSQL, either way), "
                 "keeping every ID, and check the copy");
  migrate->add_option("--from", options.from_udl, "Data-link file of the database to copy")->required();
  migrate->add_option("--to", options.to_udl,
                      "Data-link file of the database to copy into (its tables made by kelvo init)")->required();
  migrate->add_flag("--force", options.force, "Replace the quiz rows the target already holds");
  return migrate;
}

namespace {

// Holds the number of the signal that arrived, 0 for none. The type is one that a signal handler
// may write while the main code reads it.
volatile std::sig_atomic_t stop_signal = 0;

// Does nothing but store the number, since little else is allowed in a handler. A second signal
// overwrites the first.
void note_stop_signal(int signal) { stop_signal = signal; }

// SIGINT and SIGTERM noted rather than ending the process while it lives, so a stopped copy is
// rolled back and says so; the earlier handlers come back after.
class StopSignals {
 public:
  StopSignals() {
    // Cleared before the handlers go in, so a signal noted by an earlier run does not stop this
    // one.
    stop_signal = 0;
    struct sigaction note {};
    note.sa_handler = note_stop_signal;
    note.sa_flags = SA_RESTART;  // a read under way goes on; the copy stops at its next step
    sigemptyset(&note.sa_mask);
    ::sigaction(SIGINT, &note, &old_int_);
    ::sigaction(SIGTERM, &note, &old_term_);
  }
  ~StopSignals() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
  }
  // A copy would put the earlier handlers back when it was destroyed, while the original still
  // counted on its own.
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction old_int_ {}, old_term_ {};
};

}  // namespace

int run_migrate_command(const MigrateOptions& given, std::ostream& out, std::ostream& err, bool terminal) {
  // Declared first and so destroyed last: the handlers stay in place until the result or the
  // failure has been printed.
  StopSignals signals;
  // The caller's options are const, so a copy carries the pointer to the stop flag.
  MigrateOptions options = given;
  options.interrupted = &stop_signal;
  ProgressLine line(err);
  MigrateProgress progress;
  if (terminal)
    progress = [&](const std::string& table, MigratePhase phase, long long done, long long total) {
      line.update(std::string(phase == MigratePhase::Copy ? "Copying " : "Checking ") + table + ": " + grouped(done) +
                      " of " + grouped(total) + " rows",
                  done >= total);
    };
  try {
    std::vector<TableResult> results = migrate_quiz_database(options, progress);
    out << "Copied the quiz tables of " << std::filesystem::absolute(options.from_udl).string() << " into "
        << std::filesystem::absolute(options.to_udl).string() << ":\n";
    for (const TableResult& r : results) {
      std::string name = r.table;
      // Pads a short name to 13 characters; a longer one keeps its full length instead of being
      // cut.
      name.resize(std::max<std::size_t>(name.size(), 13), ' ');
      std::string rows = grouped(r.checksum.rows());
      // Right-aligns the count in 9 characters: a text of 5 gets 4 leading spaces, one of 9 or
      // more gets none.
      rows.insert(0, rows.size() < 9 ? 9 - rows.size() : 0, ' ');
      out << "  " << name << rows << " rows  checksum " << r.checksum.short_text();
      // Numbered tables have a next ID of at least 1, so 0 marks a table without numbering.
      if (r.next_id) out << "  next ID " << r.next_id;
      out << '\n';
    }
    out << "Read back from the target, every table's row count and checksum match the source's.\n";
    return 0;
  } catch (const MigrateError& e) {
    // Ends the progress line before the message is written, as both go to err.
    line.end();
    if (e.kind() != MigrateFailure::Interrupted) {
      err << "kelvo migrate: " << e.description() << '\n';
      return 1;
    }
    err << "kelvo migrate: interrupted (" << (stop_signal == SIGTERM ? "SIGTERM" : "SIGINT")
        << "); nothing was copied: the target " << std::filesystem::absolute(options.to_udl).string()
        << " is as it was.\n";
    // SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
    return 128 + stop_signal;
  } catch (const automation::ComError& e) {
    line.end();
    err << "kelvo migrate: " << e.description() << '\n';
    return 1;
  }
}

}  // namespace kelvo::tools
