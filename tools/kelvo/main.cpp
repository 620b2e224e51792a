// The kelvo command: set up a quiz database and call the data service from a shell or a script.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <iostream>

#include "platform/automation/ascii.h"
#include "platform/automation/hresult.h"
#include "platform/data/providers.h"
#include "platform/data/setup.h"
#include "platform/data/udl.h"
#include "server/connection_string.h"
#include "server/database_dispatch.h"
#include "server/passwords.h"
#include "server/quiz_setup.h"
#include "server/schema.h"
#include "tools/kelvo/backup_command.h"
#include "tools/kelvo/call_command.h"
#include "tools/kelvo/members_command.h"
#include "tools/kelvo/dispatch_loop.h"
#include "tools/kelvo/module_command.h"
#include "tools/kelvo/json_variant.h"
#include "tools/kelvo/migrate_command.h"
#include "tools/kelvo/progress_line.h"
#include "tools/kelvo/report_command.h"
#include "tools/kelvo/stats_command.h"
#include "tools/kelvo/serve_options.h"
#include "tools/kelvo/serve_server.h"
#include "tools/kelvo/site_commands.h"

namespace {

using namespace kelvo;

// A non-empty progid wins: the instance then comes from the class registry, and the data-link path
// reaches it only through this process's environment, replacing a KELVO_UDL that was already set.
// With an empty udl that variable is left as it was. Without a progid the database object is made
// directly and the path is handed over as an argument. The caller shares ownership, so it must
// hold the result for as long as it uses the target.
std::shared_ptr<automation::Dispatch> make_target(const std::string& udl, const std::string& progid = "") {
  if (!progid.empty()) {
    // An instance made by the registered module finds its data-link file as any caller's
    // would: beside the module, or where KELVO_UDL points.
    if (!udl.empty()) ::setenv("KELVO_UDL", std::filesystem::absolute(udl).c_str(), 1);
    return tools::create_registered_dispatch(progid);
  }
  // An empty path is passed on as "no file named", which leaves the choice of data-link file to
  // the factory; it must not go through absolute(), which is for real paths only.
  if (udl.empty()) return server::make_database_dispatch();
  return server::make_database_dispatch(std::filesystem::absolute(udl).string());
}

// Creates an empty file readable and writable by its owner alone, unless one is there: the
// database engine then writes into it, and makes its journal files with the same mode.
void make_owner_only_file(const std::filesystem::path& file) {
  // O_EXCL makes the open fail when the file exists, so an existing database keeps its contents
  // and its mode here. Giving 0600 in the creating call means a new file is at no moment open to
  // other accounts.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

// Returns the exit code: 2 when no init string could be made from the options, 1 when the
// replacement was not confirmed, 0 once the database and data-link file exist. Failures further on
// are thrown and become exit code 1 in main. The order matters: both early returns come before any
// folder or file is made, so they leave the disk as it was.
int run_init(const std::string& udl_path, const std::string& provider, const std::string& source, bool force,
             bool yes) {
  namespace fs = std::filesystem;
  const std::string init_string = tools::site_init_string("init", provider, source, std::cerr);
  if (init_string.empty()) return 2;
  // The engine is read from the finished init string, not from the --provider text, so the schema
  // chosen below always agrees with the connection that is opened.
  const bool postgres = init_string.starts_with("Provider=PostgreSQL");
  fs::path udl = fs::absolute(udl_path);
  if (force && !tools::confirm_replacing_site(udl.string(), init_string, yes, std::cin, ::isatty(STDIN_FILENO) == 1,
                                              std::cerr))
    return 1;
  // A site's folder may not exist yet: it is made, as the database file's own folder is.
  fs::create_directories(udl.parent_path());
  fs::path database;
  if (!postgres) {
    // A relative source is taken from the data-link file's folder, not the working directory:
    // --udl /srv/quiz/site.udl with --data-source data/a.db gives /srv/quiz/data/a.db, and no
    // source gives /srv/quiz/quiz.db.
    const fs::path file = source.empty() ? fs::path("quiz.db") : fs::path(source);
    database = file.is_absolute() ? file : udl.parent_path() / file;
    fs::create_directories(database.parent_path());
    // Must come before create_quiz_database, which would otherwise have the engine create the file
    // with its own default mode. A file that was already there is narrowed only by the permissions
    // call after the schema is in.
    make_owner_only_file(database);
  }
  server::create_quiz_database(udl.string(), init_string,
                               postgres ? server::postgres_schema_sql() : server::sqlite_schema_sql(), force);
  // The database holds password hashes: only its owner (the service's account) may read it.
  if (!postgres) fs::permissions(database, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  // A server's connection string may hold a password: it is written to the file, which is then
  // readable by its owner only, and never shown.
  std::cout << "Created the quiz database ("
            << (postgres ? std::string("tables on the PostgreSQL server") : (source.empty() ? "quiz.db" : source))
            << ") and the data-link file " << udl.string() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kelvo: the quiz data service's command"};
  // Zero subcommands are accepted so that --version works by itself; the bare command is dealt
  // with after parsing. The limit of one means that at most one branch of the chain below can run.
  app.require_subcommand(0, 1);
  bool show_version = false;
  app.add_flag("--version", show_version, "Print the version and those of the libraries linked");

  // CLI11 keeps references to these variables and to the option structs below, and fills them
  // while parsing, so they have to stay in scope until then and hold only their defaults before
  // it.
  std::string udl, provider = "sqlite", source;
  bool force = false;
  auto* init = app.add_subcommand("init", "Create a quiz database and its data-link file");
  init->add_option("--udl", udl, "Path of the data-link file to write")->required();
  init->add_option("--provider", provider, "Database engine: sqlite or postgres")->capture_default_str();
  init->add_option("--data-source", source,
                   "sqlite: database file (default quiz.db beside the data-link file); "
                   "postgres: libpq connection string of an existing database");
  init->add_flag("--force", force,
                 "Replace the quiz tables if the database already has them (asks first when they hold rows)");
  bool yes = false;
  init->add_flag("--yes", yes, "With --force: delete the rows without asking (needed without a terminal)");

  tools::LinkOptions link_options;
  auto* link = tools::add_link_command(app, link_options);
  tools::CheckOptions check_options;
  auto* check = tools::add_check_command(app, check_options);

  std::string dispatch_udl;
  auto* dispatch = app.add_subcommand(
      "dispatch", "Serve one Database instance: a JSON request per input line, a JSON reply per output line");
  dispatch->add_option("--udl", dispatch_udl, "Data-link file to use instead of Kelvo.udl beside the program");
  std::string dispatch_progid;
  dispatch->add_option("--progid", dispatch_progid,
                       "Create the instance through the class registry (e.g. KelvoServer.Database; "
                       "register the module first with kelvo register)");
  tools::DispatchLimits dispatch_limits;
  tools::add_dispatch_limit_options(*dispatch, dispatch_limits);

  std::string module_path;
  bool unregister = false;
  auto* reg = app.add_subcommand("register", "Register the KelvoServer module in the class registry");
  reg->add_option("--module", module_path, "Module file (default: KelvoServer.so beside kelvo)");
  reg->add_flag("--unregister", unregister, "Remove the registration instead");
  bool set_aside = false;
  reg->add_flag("--set-aside-unusable-hive", set_aside,
                "First move a corrupt or unreadable registry hive to <hive>.bad.<n> and start a new one");

  tools::CallOptions call_options;
  auto* call = app.add_subcommand("call", "Call one member and print its result as text or a table");
  call->add_option("--udl", call_options.udl, "Data-link file to use instead of Kelvo.udl beside the program");
  call->add_flag("--json-args", call_options.json_args,
                 "Read each argument as a JSON value (typed form {\"vt\":...} or plain), e.g. arrays");
  call->add_flag("--json", call_options.json_reply, "Print the typed JSON reply");
  call->add_option("member", call_options.member, "Member name, e.g. CheckADO")->required();
  call->add_option("args", call_options.args,
                   "Arguments as typed: text exactly as given, converted for a number or Boolean parameter");
  call->footer(tools::member_summary(server::database_members()));
  auto* members = app.add_subcommand("members", "List every member with its parameters, result and columns");

  tools::ReportOptions report_options;
  auto* report = tools::add_report_command(app, report_options);
  tools::StatsOptions stats_options;
  auto* stats = tools::add_stats_command(app, stats_options);
  tools::MigrateOptions migrate_options;
  auto* migrate = tools::add_migrate_command(app, migrate_options);
  tools::BackupOptions backup_options;
  auto* backup = tools::add_backup_command(app, backup_options);
  tools::ServeOptions serve_options;
  auto* serve = tools::add_serve_command(app, serve_options);

  // On a parse error or a request for help this macro prints the message and returns from main
  // with CLI11's exit code, so nothing below runs on half-read options.
  CLI11_PARSE(app, argc, argv);
  // Tested before the subcommands: when both are given, the version is printed and the subcommand
  // is not run.
  if (show_version) {
    std::cout << "kelvo " << KELVO_VERSION << "\nSQLite " << data::sqlite_library_version()
              << "\nlibpq " << data::postgres_library_version() << "\nlibsodium "
              << server::password_library_version() << "\n";
    return 0;
  }
  if (app.get_subcommands().empty()) {
    std::cerr << app.help();
    return 2;
  }

  try {
    // A subcommand converts to true when it was named on the command line.
    if (*init) return run_init(udl, provider, source, force, yes);
    if (*link) return tools::run_link_command(link_options, std::cout, std::cerr);
    if (*check) return tools::run_check_command(check_options, std::cout, std::cerr);
    if (*reg) {
      if (module_path.empty()) module_path = tools::default_server_module_path();
      if (set_aside)
        if (std::string kept = tools::set_aside_unusable_hive(); !kept.empty())
          std::cout << "Kept the unusable registry hive as " << kept << "\n";
      // Runs after the optional set-aside, so the registration is written once the unusable hive
      // is out of the way.
      tools::register_server_module(module_path, unregister);
      std::cout << (unregister ? "Unregistered " : "Registered ") << module_path << "\n";
      return 0;
    }
    if (*dispatch) {
      // One instance answers every line, so what one request leaves in it is there for the next.
      auto target = make_target(dispatch_udl, dispatch_progid);
      // Failed requests become error replies inside the loop, so the exit code is 0 at the end of
      // input even if some of them failed.
      tools::run_dispatch_loop(*target, std::cin, std::cout, dispatch_limits);
      return 0;
    }
    if (*members) {
      tools::print_members(server::database_members(), std::cout);
      return 0;
    }
    // The temporary pointer lives until the whole call expression ends, which keeps the target
    // alive while the command runs.
    if (*call) return tools::run_call_command(*make_target(call_options.udl), call_options, std::cout, std::cerr);
    if (*report) return tools::run_report_command(*make_target(report_options.udl), report_options, std::cout, std::cerr);
    if (*stats) return tools::run_stats_command(stats_options, std::cout, std::cerr);
    if (*migrate) return tools::run_migrate_command(migrate_options, std::cout, std::cerr, tools::stderr_is_terminal());
    if (*serve) {
      // One fresh instance per request: nothing of one request is seen by another.
      const std::string udl = serve_options.udl;
      serve_options.connection = server::connection_string_for(udl.empty() ? udl : std::filesystem::absolute(udl).string());
      // The lambda holds its own copy of the path and builds a new target at each call.
      return tools::run_serve_command(serve_options, [udl] { return make_target(udl); }, std::cerr);
    }
    if (*backup) return tools::run_backup_command(backup_options, std::cout, std::cerr, tools::stderr_is_terminal());
  } catch (const automation::ComError& e) {
    std::cerr << "kelvo: " << e.description() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "kelvo: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
