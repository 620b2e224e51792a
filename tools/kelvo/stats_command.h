// Question statistics on the command line (`kelvo stats --udl F TEST_ID [--json|--csv]`) and
// over HTTP (GET /stats/<testID> in `kelvo serve`): the same figures in the same forms.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "stats/item_analysis.h"
#include "tools/kelvo/serve_routes.h"

namespace CLI {
class App;
}

namespace kelvo::tools {

struct StatsOptions {
  std::string udl;
  std::string test;  // checked by parse_test_id
  bool json = false;
  bool csv = false;
};

// Registers the `stats` subcommand, filling `options` when it is parsed.
CLI::App* add_stats_command(CLI::App& app, StatsOptions& options);

// The connection string a Database over this data-link file uses (Kelvo.udl beside the program,
// or KELVO_UDL, when udl is empty).
std::string stats_connection_string(const std::string& udl);

// A test ID as given by a caller: 1 to 10 digits, a positive 32-bit number; nullopt otherwise.
std::optional<std::int32_t> parse_test_id(std::string_view text);

// Writes the statistics as a table for people (the test's figures, then one line per question
// and one per answer), as JSON, or as CSV (one row per question).
void write_stats_table(const stats::TestStats& stats, std::ostream& out);
void write_stats_csv(const stats::TestStats& stats, std::ostream& out);
std::string stats_json_text(const stats::TestStats& stats);

// Runs `kelvo stats`; failures go to `err`; the exit status is returned (2 for a bad test ID,
// 1 for a test that does not exist or a database failure).
int run_stats_command(const StatsOptions& options, std::ostream& out, std::ostream& err);

// GET /stats/<id>: 200 with JSON, or CSV when csv is asked; 400 for an ID that is not one, 404
// for a test that does not exist, 500 for a database failure (its text not shown, since it may
// name files and servers).
RouteReply stats_route(const std::string& connection_string, std::string_view id_text, bool csv);

}  // namespace kelvo::tools
