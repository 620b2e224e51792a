// `kelvo backup`: a consistent copy of a running SQLite site with a data-link file beside it,
// or, for a PostgreSQL site, the pg_dump command that makes one.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
}

namespace kelvo::tools {

struct BackupOptions {
  std::string udl;  // the site's data-link file
  std::string to;   // the copy (SQLite) or the dump (PostgreSQL) to write
  bool print_command = false;  // PostgreSQL: print pg_dump's command instead of running it
};

// Registers the `backup` subcommand, filling `options` when it is parsed.
CLI::App* add_backup_command(CLI::App& app, BackupOptions& options);

// SQLite: copies the database named by options.udl into options.to while the site may go on
// writing (the copy is the state when the backup began), and writes the data-link file
// options.to + ".udl" naming the copy, so `kelvo migrate --from <that file>` restores it.
// Neither file may exist beforehand. PostgreSQL: runs pg_dump (custom format) into options.to,
// which must not exist, is readable by its owner only, and gets its name only when pg_dump
// succeeded and wrote something (a failed or empty dump is removed); a password the data-link
// file holds reaches pg_dump through its environment, never its command line. With
// options.print_command it writes nothing and prints the pg_dump command instead.
// With `terminal`, a progress line on `err` for a SQLite backup that takes more than a moment.
int run_backup_command(const BackupOptions& options, std::ostream& out, std::ostream& err, bool terminal);

// pg_dump's arguments (the program name first; custom format, into `file`) for a server with the
// given settings, which carry no password.
std::vector<std::string> pg_dump_arguments(const std::vector<std::pair<std::string, std::string>>& settings,
                                           const std::string& file);

// The pg_dump command line (custom format, into `file`) for a server with the given settings,
// every value quoted for a POSIX shell. The settings carry no password: pg_dump finds it where
// libpq does (~/.pgpass, PGPASSWORD).
std::string pg_dump_command(const std::vector<std::pair<std::string, std::string>>& settings, const std::string& file);

// A word for a POSIX shell: single-quoted, any single quote written as '\''.
std::string shell_quoted(const std::string& word);

}  // namespace kelvo::tools
