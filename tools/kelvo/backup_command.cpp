// The backup subcommand: the SQLite online backup with its data-link file, or pg_dump's command.
#include "tools/kelvo/backup_command.h"

#include <CLI/CLI.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string_view>
#include <ostream>

#include "platform/data/backup.h"
#include "platform/data/udl.h"
#include "tools/kelvo/progress_line.h"

namespace kelvo::tools {

namespace {

namespace fs = std::filesystem;

// A libpq connection-string value: bare when it is a plain word of letters, digits and . _ - /
// : +, otherwise single-quoted with backslash escapes, as libpq reads it back (libpq takes a
// form feed or a vertical tab for a blank between settings, where a shell would not).
std::string conninfo_value(const std::string& value) {
  const bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("._-/:+").find(c) != std::string_view::npos;
  });
  if (plain) return value;
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// A file name the init string can carry as it is: no separator, quote or outer blank (which
// the init string would drop), no control character.
bool plain_init_value(const std::string& name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == ';' || c == '"' || c == '\'') return false;
  return true;
}

// The pg_dump that runs now, so a signal to kelvo reaches it as well.
volatile std::sig_atomic_t running_dump = 0;

void pass_signal_to_dump(int signal) {
  if (running_dump > 0) ::kill(static_cast<pid_t>(running_dump), signal);
}

// Runs `args` (the program found on PATH) with `environment`, standard streams shared with
// kelvo; SIGINT and SIGTERM given to kelvo meanwhile are passed to it. Its exit status, or 128 +
// the signal that ended it; -1 when it could not be started.
int run_program(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  struct sigaction pass {}, old_int {}, old_term {};
  pass.sa_handler = pass_signal_to_dump;
  sigemptyset(&pass.sa_mask);
  ::sigaction(SIGINT, &pass, &old_int);
  ::sigaction(SIGTERM, &pass, &old_term);
  pid_t child = 0;
  int status = -1;
  if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()) == 0) {
    running_dump = child;
    int waited;
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    running_dump = 0;
    if (waited < 0) status = -1;
    else status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGTERM, &old_term, nullptr);
  return status;
}

// kelvo's environment for pg_dump, the password (when the data-link file holds one) put in
// PGPASSWORD in place of any there: the environment of a process is open only to its own user,
// where a command line is open to every user of the machine.
std::vector<std::string> dump_environment(const std::string& password) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    if (!password.empty() && entry.starts_with("PGPASSWORD=")) continue;
    environment.emplace_back(entry);
  }
  if (!password.empty()) environment.push_back("PGPASSWORD=" + password);
  return environment;
}

int backup_postgres(const data::ConnectionTarget& site, const BackupOptions& options, std::ostream& out,
                    std::ostream& err) {
  const std::string dump = fs::absolute(options.to).string();
  const auto settings = data::postgres_public_settings(site.data_source());
  if (options.print_command) {
    err << "kelvo backup: the pg_dump command for the site (nothing was written). Its password, if it needs one, "
           "comes from ~/.pgpass or PGPASSWORD, never from this command:\n";
    out << pg_dump_command(settings, dump) << '\n';
    return 0;
  }
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dump, ec))) {
    err << "kelvo backup: " << dump << " exists already; a backup never replaces a file. Nothing was written.\n";
    return 1;
  }
  // pg_dump writes into a file made readable by its owner only (the dump holds the users'
  // password hashes), which gets its name only once the dump is whole.
  const std::string partial = data::create_private_file_beside(dump);
  std::vector<std::string> args = pg_dump_arguments(settings, partial);
  args.insert(args.begin() + 1, "--no-password");
  const int status = run_program(args, dump_environment(data::postgres_password(site.data_source())));
  const auto size = fs::file_size(partial, ec);
  if (status != 0 || ec || size == 0) {
    fs::remove(partial, ec);
    err << "kelvo backup: ";
    if (status < 0) err << "pg_dump could not be run (Debian package postgresql-client)";
    else if (status != 0) err << "pg_dump failed (exit status " << status << ", its reason above)";
    else err << "pg_dump wrote nothing";
    err << "; no dump was kept.\n";
    return 1;
  }
  data::publish_file(partial, dump);
  out << "Backed up the site's database on the PostgreSQL server to " << dump << " (" << grouped(static_cast<long long>(size))
      << " bytes, pg_dump's custom format, readable by its owner only).\nTo restore it into a database, with the "
         "site's writers stopped: pg_restore --clean --if-exists --no-owner --dbname=<connection string> "
      << shell_quoted(dump) << "\n";
  return 0;
}

int backup_sqlite(const data::ConnectionTarget& site, const BackupOptions& options, std::ostream& out,
                  std::ostream& err, bool terminal) {
  const fs::path copy = fs::absolute(options.to);
  const std::string copy_udl = copy.string() + ".udl";
  if (!plain_init_value(copy.filename().string())) {
    err << "kelvo backup: choose a backup file name without ';', quotes, control characters or outer blanks: "
           "its data-link file must be able to name it.\n";
    return 2;
  }
  std::error_code ec;
  for (const std::string& path : {copy.string(), copy_udl})
    if (fs::exists(fs::symlink_status(path, ec))) {
      err << "kelvo backup: " << path << " exists already; a backup never replaces a file. Nothing was written.\n";
      return 1;
    }
  const std::string source = data::sqlite_database_path(site);
  ProgressLine line(err);
  std::function<void(const data::BackupProgress&)> on_step;
  if (terminal)
    on_step = [&](const data::BackupProgress& p) {
      line.update("Backing up: " + grouped(p.pages_done) + " of " + grouped(p.pages_total) + " pages",
                  p.pages_done >= p.pages_total);
    };
  data::sqlite_online_backup(source, copy.string(), 256, on_step);
  data::write_udl_file(copy_udl, "Provider=SQLite;Data Source=" + copy.filename().string());
  out << "Backed up " << source << "\n  to " << copy.string() << " (checked), with the data-link file "
      << copy_udl << ".\nTo restore it into a site: kelvo migrate --from " << shell_quoted(copy_udl)
      << " --to <the site's data-link file> --force\n";
  return 0;
}

}  // namespace

std::string shell_quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::vector<std::string> pg_dump_arguments(const std::vector<std::pair<std::string, std::string>>& settings,
                                           const std::string& file) {
  std::string conninfo;
  for (const auto& [key, value] : settings) conninfo += (conninfo.empty() ? "" : " ") + key + "=" + conninfo_value(value);
  std::vector<std::string> args{"pg_dump", "--format=custom", "--file=" + file};
  if (!conninfo.empty()) args.push_back("--dbname=" + conninfo);
  return args;
}

std::string pg_dump_command(const std::vector<std::pair<std::string, std::string>>& settings, const std::string& file) {
  std::string command;
  for (const std::string& arg : pg_dump_arguments(settings, file))
    command += command.empty() ? arg : " " + shell_quoted(arg);
  return command;
}

CLI::App* add_backup_command(CLI::App& app, BackupOptions& options) {
  auto* backup = app.add_subcommand(
      "backup", "Copy a running SQLite site's database into a new file (with a data-link file beside it); "
                "for PostgreSQL, run pg_dump into a new file readable by its owner only");
  backup->add_option("--udl", options.udl, "Data-link file of the site")->required();
  backup->add_option("--to", options.to, "The new backup file (it must not exist)")->required();
  backup->add_flag("--print-command", options.print_command,
                   "PostgreSQL: print the pg_dump command instead of running it (it carries no password)");
  return backup;
}

int run_backup_command(const BackupOptions& options, std::ostream& out, std::ostream& err, bool terminal) {
  try {
    data::ConnectionTarget site;
    const std::string udl = fs::absolute(options.udl).string();
    site.init_string = data::read_udl_file(udl);
    site.properties = data::parse_init_string(site.init_string);
    site.base_folder = data::parent_folder(udl);
    if (data::engine_of(site) == data::EngineKind::SQLite) return backup_sqlite(site, options, out, err, terminal);
    return backup_postgres(site, options, out, err);
  } catch (const automation::ComError& e) {
    err << "kelvo backup: " << e.description() << '\n';
    return 1;
  }
}

}  // namespace kelvo::tools
