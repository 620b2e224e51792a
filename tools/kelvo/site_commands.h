// The administrator's commands around a site's data-link file: `kelvo link` (a data-link file for
// a database that already holds the site), `kelvo check` (does a data-link file lead to a working
// site), and the confirmation `kelvo init --force` asks before it deletes a site's rows.
#pragma once

#include <iosfwd>
#include <string>

namespace CLI {
class App;
}

namespace kelvo::tools {

// "Provider=SQLite;Data Source=..." or "Provider=PostgreSQL;Data Source=..." for `provider`
// (sqlite, postgres or postgresql) and its data source (SQLite's default: quiz.db). An unknown
// provider, or postgres without a data source, is written to `err` under `command`'s name and
// gives "".
std::string site_init_string(const std::string& command, const std::string& provider, std::string source,
                             std::ostream& err);

struct LinkOptions {
  std::string udl;
  std::string provider = "postgres";
  std::string source;
};

CLI::App* add_link_command(CLI::App& app, LinkOptions& options);

// Writes a new data-link file naming an existing site's database, once the database has been
// reached and found to hold the six quiz tables; nothing in the database is created, changed or
// dropped, and an existing file is never replaced. The file is owner-only when it holds a
// password. Prints what the site holds. The exit status: 0, 1 when the site cannot be used (and
// nothing was written), 2 for wrong options.
int run_link_command(const LinkOptions& options, std::ostream& out, std::ostream& err);

struct CheckOptions {
  std::string udl;
};

CLI::App* add_check_command(CLI::App& app, CheckOptions& options);

// Reads the data-link file as the data service does, opens its database, finds the six quiz
// tables and prints how many tests, users and attempts it holds. Exit 0 when all of that
// worked; otherwise 1 and one sentence on `err` saying what did not.
int run_check_command(const CheckOptions& options, std::ostream& out, std::ostream& err);

// Before `kelvo init --force` replaces the quiz tables of the database init_string names: when
// they hold rows, says on `err` what would be deleted and asks on `in` for "yes", unless `yes`
// was given; without a terminal to ask on (`in_terminal` false) it refuses. True when init may
// go on (nothing to delete, --yes, or the answer "yes").
bool confirm_replacing_site(const std::string& udl_path, const std::string& init_string, bool yes, std::istream& in,
                            bool in_terminal, std::ostream& err);

}  // namespace kelvo::tools
