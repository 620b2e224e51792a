// `kelvo link`, `kelvo check`, and the question `kelvo init --force` asks before deleting rows.
#include "tools/kelvo/site_commands.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <istream>
#include <ostream>

#include "platform/automation/hresult.h"
#include "platform/data/backup.h"
#include "platform/data/udl.h"
#include "server/quiz_setup.h"

namespace kelvo::tools {

namespace {

namespace fs = std::filesystem;

// The longest answer read from the terminal; anything longer is not "yes".
constexpr std::size_t longest_answer = 64;

// What survey_site found, kept after its session is gone; link, check and the init question all
// judge a site by it.
struct Survey {
  std::vector<server::QuizTableState> tables;
};

// Opens the database the target names (creating nothing) and surveys its quiz tables.
Survey survey_site(const data::ConnectionTarget& target) {
  // The session is destroyed on return, so none stays open while confirm_replacing_site waits for
  // someone to type.
  std::unique_ptr<data::Session> session = data::open_session(target);
  return Survey{server::survey_quiz_tables(*session)};
}

// "on the PostgreSQL server" or "in /srv/quiz/quiz.db": where the site's database is, without
// the connection string, which may hold a password.
std::string where(const data::ConnectionTarget& target) {
  if (data::engine_of(target) == data::EngineKind::PostgreSQL) return "on the PostgreSQL server";
  return "in " + data::sqlite_database_path(target);
}

}  // namespace

// The empty string can stand for failure because every good result begins with "Provider=".
// run_link_command turns it into exit status 2, with the message already on `err`.
std::string site_init_string(const std::string& command, const std::string& provider, std::string source,
                             std::ostream& err) {
  const bool postgres = provider == "postgres" || provider == "postgresql";
  if (provider != "sqlite" && !postgres) {
    err << "kelvo " << command << ": unknown provider '" << provider << "' (use sqlite or postgres)\n";
    return "";
  }
  if (postgres && source.empty()) {
    err << "kelvo " << command << ": --provider postgres needs --data-source '<libpq connection string>'\n";
    return "";
  }
  // Only SQLite gets here without a source; postgres was turned away above.
  if (source.empty()) source = "quiz.db";
  // The source is quoted because a libpq string has equals signs of its own and may hold a
  // semicolon, which separates the properties here.
  return std::string(postgres ? "Provider=PostgreSQL" : "Provider=SQLite") + ";Data Source=" +
         data::quote_init_value(source);
}

CLI::App* add_link_command(CLI::App& app, LinkOptions& options) {
  auto* link = app.add_subcommand(
      "link", "Write a data-link file for a database that already holds the site (another machine of the site); "
              "creates, changes and drops nothing in the database");
  // CLI11 keeps references to these fields and fills them during the parse, so `options` must live
  // until then. The provider's default, shown in the help, is the value the field has at this
  // moment.
  link->add_option("--udl", options.udl, "Path of the new data-link file (it must not exist)")->required();
  link->add_option("--provider", options.provider, "Database engine: postgres or sqlite")->capture_default_str();
  link->add_option("--data-source", options.source,
                   "postgres: libpq connection string of the site's database; sqlite: its database file")
      ->required();
  return link;
}

// Goes from the cheapest check to the dearest: the options, then the target path, then the
// database. The write comes after all of them.
int run_link_command(const LinkOptions& options, std::ostream& out, std::ostream& err) {
  const std::string init_string = site_init_string("link", options.provider, options.source, err);
  if (init_string.empty()) return 2;
  const std::string udl = fs::absolute(options.udl).string();
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link whose target is gone still counts as
  // an existing file and is left alone.
  if (fs::exists(fs::symlink_status(udl, ec))) {
    err << "kelvo link: " << udl << " exists already; link never replaces a data-link file. Nothing was written.\n";
    return 1;
  }
  try {
    const data::ConnectionTarget target = server::quiz_target(udl, init_string);
    const Survey survey = survey_site(target);
    // An empty text means that no table is missing.
    if (const std::string missing = server::missing_tables(survey.tables); !missing.empty()) {
      err << "kelvo link: the database " << where(target) << " lacks the quiz table(s) " << missing
          << ", so it is not a site's database; nothing was written (kelvo init makes a new site).\n";
      return 1;
    }
    // Reached only when the survey found every table, so a database that cannot be opened or lacks
    // a table leaves no data-link file behind.
    data::write_udl_file(udl, init_string);
    out << "Linked " << udl << " to the site's database " << where(target) << ": the six quiz tables hold "
        << server::site_summary(survey.tables) << ". Nothing in the database was changed.\n";
    return 0;
  } catch (const automation::ComError& e) {
    err << "kelvo link: " << e.description() << " Nothing was written.\n";
    return 1;
  }
}

CLI::App* add_check_command(CLI::App& app, CheckOptions& options) {
  auto* check = app.add_subcommand(
      "check", "Prove that a data-link file leads to a working site: open its database, find the six quiz "
               "tables, count tests, users and attempts");
  check->add_option("--udl", options.udl, "The data-link file to check")->required();
  return check;
}

// Makes the same survey as link, but takes the init string from the data-link file itself, so a
// pass covers both the file and the database behind it.
int run_check_command(const CheckOptions& options, std::ostream& out, std::ostream& err) {
  const std::string udl = fs::absolute(options.udl).string();
  try {
    // The file is read inside the try block, so a ComError from reading it ends like one from the
    // database: one line on `err` and status 1.
    const data::ConnectionTarget target = server::quiz_target(udl, data::read_udl_file(udl));
    const Survey survey = survey_site(target);
    if (const std::string missing = server::missing_tables(survey.tables); !missing.empty()) {
      err << "kelvo check: the database that " << udl << " names " << where(target) << " lacks the quiz table(s) "
          << missing << ".\n";
      return 1;
    }
    out << udl << ": the site's database " << where(target) << " answers; its six quiz tables hold "
        << server::site_summary(survey.tables) << ".\n";
    return 0;
  } catch (const automation::ComError& e) {
    err << "kelvo check: " << e.description() << '\n';
    return 1;
  }
}

bool confirm_replacing_site(const std::string& udl_path, const std::string& init_string, bool yes, std::istream& in,
                            bool in_terminal, std::ostream& err) {
  // Built outside the try block on purpose of meaning: a ComError thrown here reaches the caller,
  // while one from the survey below counts as nothing to delete.
  const data::ConnectionTarget target = server::quiz_target(fs::absolute(udl_path).string(), init_string);
  Survey survey;
  try {
    survey = survey_site(target);
  } catch (const automation::ComError&) {
    // A database that cannot be opened (a SQLite file not made yet) holds nothing to delete;
    // init itself reports any other failure.
    return true;
  }
  std::string rows;
  long long total = 0;
  for (const auto& t : survey.tables) {
    // Missing and empty tables are left out of the list. Row counts of 12, 0 and 3 give two
    // entries, "12 ..., 3 ...", and a total of 15.
    if (!t.present || t.rows == 0) continue;
    rows += (rows.empty() ? "" : ", ") + std::to_string(t.rows) + " " + t.name;
    total += t.rows;
  }
  // With no rows there is no question, so init goes on even without --yes or a terminal.
  if (total == 0) return true;
  err << "kelvo init --force deletes every row of the site's database " << where(target) << ": " << rows
      << " (" << server::site_summary(survey.tables) << ").\n";
  // Tested after the message, so a run with --yes still shows which rows go.
  if (yes) return true;
  if (!in_terminal) {
    err << "Nothing was changed: without a terminal to ask on, init --force goes on only with --yes.\n";
    return false;
  }
  // The prompt ends without a newline, so it is flushed to be seen before the read blocks.
  err << "Type yes to delete them, anything else to keep them: " << std::flush;
  // Reading stops at a newline, at the end of input or after 65 characters, so the string stays
  // small and an overlong line cannot equal "yes". End of input with nothing typed leaves it
  // empty, which keeps the rows.
  std::string answer;
  char c;
  while (answer.size() <= longest_answer && in.get(c) && c != '\n') answer += c;
  // A line ending in "\r\n" leaves "yes\r" here. The comparison is otherwise exact: "Yes", "y" and
  // "yes " all keep the rows.
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  if (answer == "yes") return true;
  err << "Nothing was changed.\n";
  return false;
}

}  // namespace kelvo::tools
