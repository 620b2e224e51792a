// Reports on the command line: `kelvo report NAME ARGS [--csv]`, and the aligned table that
// `kelvo call` prints for a recordset reply.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/automation/dispatch.h"

namespace CLI {
class App;
}

namespace kelvo::tools {

struct ReportOptions {
  std::string udl;
  std::string name;
  std::vector<std::string> args;
  bool csv = false;
};

// Registers the `report` subcommand, filling `options` when it is parsed.
CLI::App* add_report_command(CLI::App& app, ReportOptions& options);

// Runs one report on `target` and writes it to `out` (a table, or CSV with options.csv).
// A name that is not a report, an error reply or a report that returned no recordset is
// written to `err` (the last with the instance's ErrorMessage); the exit status is returned.
int run_report_command(automation::Dispatch& target, const ReportOptions& options, std::ostream& out,
                       std::ostream& err);

// Whether a dispatch reply's result is a recordset with fields (not the null recordset).
bool is_recordset_reply(const nlohmann::json& reply);

// The typed JSON form of a recordset ({"vt":"Recordset","fields":[...],"rows":[...]}) as an
// aligned table: a heading line, a rule, one line per row (numbers right-aligned, Null blank)
// and the row count. Control characters are shown escaped, never sent to the terminal.
void print_table(const nlohmann::json& recordset, std::ostream& out);

// Text safe for a terminal: control characters and bytes that are not UTF-8 become \xHH. With
// keep_line_breaks, a line break (CR LF or LF) is written as a newline instead.
std::string printable(const std::string& text, bool keep_line_breaks = false);

// The same as CSV: a heading line, one line per row, CR LF line ends, fields quoted where they
// hold a comma, a quote or a line break. A text that a spreadsheet would run as a formula
// (starting with = + - @, a tab or a CR) is written with a leading apostrophe.
void write_csv(const nlohmann::json& recordset, std::ostream& out);

}  // namespace kelvo::tools
