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
  std::string to;   // the copy to write (SQLite) or the dump file to name (PostgreSQL)
};

// Registers the `backup` subcommand, filling `options` when it is parsed.
CLI::App* add_backup_command(CLI::App& app, BackupOptions& options);

// SQLite: copies the database named by options.udl into options.to while the site may go on
// writing (the copy is the state when the backup began), and writes the data-link file
// options.to + ".udl" naming the copy, so `kelvo migrate --from <that file>` restores it.
// Neither file may exist beforehand. PostgreSQL: writes nothing; prints the pg_dump command.
// With `terminal`, a progress line on `err` for a backup that takes more than a moment.
int run_backup_command(const BackupOptions& options, std::ostream& out, std::ostream& err, bool terminal);

// The pg_dump command line (custom format, into `file`) for a server with the given settings,
// every value quoted for a POSIX shell. The settings carry no password: pg_dump finds it where
// libpq does (~/.pgpass, PGPASSWORD).
std::string pg_dump_command(const std::vector<std::pair<std::string, std::string>>& settings, const std::string& file);

// A word for a POSIX shell: single-quoted, any single quote written as '\''.
std::string shell_quoted(const std::string& word);

}  // namespace kelvo::tools
