// The backup subcommand: the SQLite online backup with its data-link file, or pg_dump's command.
#include "tools/kelvo/backup_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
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

std::string pg_dump_command(const std::vector<std::pair<std::string, std::string>>& settings, const std::string& file) {
  std::string conninfo;
  for (const auto& [key, value] : settings) conninfo += (conninfo.empty() ? "" : " ") + key + "=" + conninfo_value(value);
  std::string command = "pg_dump --format=custom --file=" + shell_quoted(file);
  if (!conninfo.empty()) command += " --dbname=" + shell_quoted(conninfo);
  return command;
}

CLI::App* add_backup_command(CLI::App& app, BackupOptions& options) {
  auto* backup = app.add_subcommand(
      "backup", "Copy a running SQLite site's database into a new file (with a data-link file beside it); "
                "for PostgreSQL, print the pg_dump command that backs it up");
  backup->add_option("--udl", options.udl, "Data-link file of the site")->required();
  backup->add_option("--to", options.to, "The new backup file (it must not exist)")->required();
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
    err << "kelvo backup: the site's database is on a PostgreSQL server; back it up with PostgreSQL's own "
           "pg_dump (nothing was written). Its password, if it needs one, comes from ~/.pgpass or "
           "PGPASSWORD, never from this command:\n";
    out << pg_dump_command(data::postgres_public_settings(site.data_source()), fs::absolute(options.to).string())
        << '\n';
    return 0;
  } catch (const automation::ComError& e) {
    err << "kelvo backup: " << e.description() << '\n';
    return 1;
  }
}

}  // namespace kelvo::tools
