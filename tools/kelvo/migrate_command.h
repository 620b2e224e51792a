// `kelvo migrate`: copying a quiz database from the database one data-link file names into the
// one another names, either engine to either engine, and checking the copy.
#pragma once

#include <csignal>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "tools/kelvo/migrate_rows.h"

namespace CLI {
class App;
}

namespace kelvo::tools {

struct MigrateOptions {
  std::string from_udl;
  std::string to_udl;
  bool force = false;  // replace the quiz rows the target holds
  // When given and set (by a signal handler), the copy stops at its next step: MigrateError
  // Interrupted, the target rolled back as for any failure.
  const volatile std::sig_atomic_t* interrupted = nullptr;
};

// Where a copy stands, reported after every batch: rows done of the table's rows, while
// copying and then while checking the copy.
enum class MigratePhase { Copy, Check };
using MigrateProgress =
    std::function<void(const std::string& table, MigratePhase phase, long long done, long long total)>;

struct TableResult {
  std::string table;
  TableChecksum checksum;  // of the source's rows, equal to the copy's
  long long next_id = 0;   // numbered tables: the ID the next insert gets on the target
};

// Copies the six tables. The source is read in one snapshot (other sessions may go on
// writing; what they write after the snapshot is not in the copy); the target is written in one
// transaction: its quiz rows must be none (MigrateError TargetNotEmpty) unless options.force,
// which deletes them; IDs, Booleans, dates and texts are kept exactly; each sequence is set so
// the next insert continues the source's numbering (never reusing an ID the source handed out);
// before the commit every table is read back and its row count and checksum compared with the
// source's (MigrateError Mismatch). Any failure rolls the target back whole. Memory is bounded
// by a batch of rows, whatever the size of the site.
std::vector<TableResult> migrate_quiz_database(const MigrateOptions& options, const MigrateProgress& progress = {});

// Registers the `migrate` subcommand, filling `options` when it is parsed.
CLI::App* add_migrate_command(CLI::App& app, MigrateOptions& options);

// Runs the copy, prints what was copied to `out` and failures to `err`; with `terminal`, a
// progress line on `err` for a copy that takes more than a moment. SIGINT or SIGTERM stop the
// copy: the target is rolled back and `err` says that nothing was copied (exit status 128 + the
// signal's number, as a shell reports it). The exit status.
int run_migrate_command(const MigrateOptions& options, std::ostream& out, std::ostream& err, bool terminal);

}  // namespace kelvo::tools
