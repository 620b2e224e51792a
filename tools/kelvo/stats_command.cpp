/*
 * Turns the statistics of one test into a text table, CSV or JSON, for the command line and for
 * HTTP. run_stats_command and stats_route both check the ID with parse_test_id before any database
 * read, fetch one TestStats and pass it to the same writers, so their CSV and JSON agree. Table
 * and CSV share question_rows, which builds a recordset of typed cells; JSON comes straight from
 * stats::to_json. No state is kept between calls, and StatsError and ComError end as an exit
 * status or an HTTP status.
 */
#include "tools/kelvo/stats_command.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <filesystem>
#include <limits>
#include <ostream>
#include <sstream>
#include <vector>

#include "platform/automation/hresult.h"
#include "server/database.h"
#include "stats/stats_output.h"
#include "stats/stats_reader.h"
#include "tools/kelvo/json_variant.h"
#include "tools/kelvo/report_command.h"

namespace kelvo::tools {
namespace {

using automation::Variant;
using nlohmann::json;

// A figure as a typed cell: R8, rounded to `places` decimals when places >= 0; Null when undefined.
json cell(const stats::Figure& f, int places) {
  // An undefined figure must stay apart from a real 0, so it becomes Null.
  if (!f) return to_json(Variant::null());
  double v = *f;
  if (places >= 0) {
    // With places = 3, 0.4567 becomes 456.7, rounds to 457 and gives 0.457. Halves round away from
    // zero.
    const double scale = std::pow(10.0, places);
    v = std::round(v * scale) / scale;
  }
  return to_json(Variant::r8(v));
}
json count_cell(std::int64_t n) {
  // 2147483647 is still an I4; 2147483648 no longer fits and goes out as an R8, which holds whole
  // numbers exactly up to 2^53.
  return n <= std::numeric_limits<std::int32_t>::max() ? to_json(Variant::i4(static_cast<std::int32_t>(n)))
                                                       : to_json(Variant::r8(static_cast<double>(n)));
}
json text_cell(const std::string& s) { return to_json(Variant::text(s)); }

// Two flags give "a; b" in one cell; a question without flags gives an empty text.
std::string joined_flags(const stats::QuestionStats& q) {
  std::string out;
  for (const auto& f : q.flags) out += (out.empty() ? "" : "; ") + f;
  return out;
}

// One row per question, in the test's order; figures rounded to `places` (all digits for -1).
json question_rows(const stats::TestStats& stats, int places) {
  // Rows are plain arrays matched to the fields by position, so a new column needs its name here
  // and its value at the same place below. json::array() keeps "rows" an array for a test without
  // questions.
  json rs = {{"vt", "Recordset"},
             {"fields",
              {"position", "id", "file", "attempts", "facility", "sd", "discrimination", "alpha_if_deleted",
               "rasch_difficulty", "rasch_se", "flags"}},
             {"rows", json::array()}};
  for (const auto& q : stats.questions_stats)
    rs["rows"].push_back({count_cell(q.position), count_cell(q.id), text_cell(q.file), count_cell(q.attempts),
                          cell(q.facility, places), cell(q.sd, places), cell(q.discrimination, places),
                          cell(q.alpha_if_deleted, places), cell(q.rasch_difficulty, places),
                          cell(q.rasch_se, places), text_cell(joined_flags(q))});
  return rs;
}

// Used for the heading lines of the table: 2 prints as "2.000", an undefined figure as "-".
std::string figure_text(const stats::Figure& f) {
  if (!f) return "-";
  std::ostringstream s;
  s.precision(3);
  s << std::fixed << *f;
  return s.str();
}

}  // namespace

CLI::App* add_stats_command(CLI::App& app, StatsOptions& options) {
  auto* cmd = app.add_subcommand(
      "stats", "Question statistics of one test: facility, discrimination, reliability, Rasch difficulties "
               "and answer choices (a table, or --json / --csv)");
  cmd->add_option("--udl", options.udl, "Data-link file to use instead of Kelvo.udl beside the program");
  cmd->add_option("test", options.test, "Test ID")->required();
  // The pointer is kept so that --csv can exclude this flag: CLI11 then rejects a command line
  // with both.
  auto* as_json = cmd->add_flag("--json", options.json, "Write the figures as JSON");
  cmd->add_flag("--csv", options.csv, "Write one CSV row per question for a spreadsheet")->excludes(as_json);
  return cmd;
}

std::string stats_connection_string(const std::string& udl) {
  if (udl.empty()) return server::Database().connection_string();
  return server::Database(std::filesystem::absolute(udl).string()).connection_string();
}

std::optional<std::int32_t> parse_test_id(std::string_view text) {
  // Ten characters at most keep the sum within 9999999999, far inside 64 bits, so the loop cannot
  // overflow.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  // "2147483648" and "0" pass the loop and fail here. Leading zeros count towards the ten
  // characters: "0000000007" is 7.
  if (v < 1 || v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

void write_stats_table(const stats::TestStats& s, std::ostream& out) {
  out << "Test " << s.id << ": " << s.attempts << " attempts (" << s.complete_attempts << " complete), "
      << s.questions << " questions\n"
      << "Scores: mean " << figure_text(s.mean) << ", median " << figure_text(s.median) << ", sd "
      << figure_text(s.sd) << ", skewness " << figure_text(s.skewness) << ", kurtosis " << figure_text(s.kurtosis)
      << "\nReliability: alpha " << figure_text(s.alpha) << ", sem " << figure_text(s.sem) << "\nHistogram:";
  // Bin 3 is labelled "30-39"; the tenth is "90-100", since a full score has no bin of its own.
  for (std::size_t b = 0; b < s.histogram.size(); ++b)
    out << ' ' << b * 10 << (b == 9 ? "-100" : "-" + std::to_string(b * 10 + 9)) << ": " << s.histogram[b];
  out << "\n\n";
  print_table(question_rows(s, 3), out);
  // One flat row per answer, with the question's position repeated to tie it to the table above. A
  // question without answers adds no row.
  json answers = {{"vt", "Recordset"},
                  {"fields", {"position", "answer", "correct", "chosen", "chosen_upper", "chosen_lower"}},
                  {"rows", json::array()}};
  for (const auto& q : s.questions_stats)
    for (const auto& a : q.answers)
      answers["rows"].push_back({count_cell(q.position), count_cell(a.id), text_cell(a.correct ? "yes" : "no"),
                                 count_cell(a.chosen), count_cell(a.chosen_upper), count_cell(a.chosen_lower)});
  out << '\n';
  print_table(answers, out);
}

// -1 turns rounding off, so a spreadsheet calculates with the full figures.
void write_stats_csv(const stats::TestStats& s, std::ostream& out) { write_csv(question_rows(s, -1), out); }

// The indent of -1 gives a single line without a newline at its end. The default error handler
// would throw on bad UTF-8, an exception neither caller catches.
std::string stats_json_text(const stats::TestStats& s) {
  // A file name that is not UTF-8 is sent with the bad bytes replaced, never a broken reply.
  return stats::to_json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

int run_stats_command(const StatsOptions& options, std::ostream& out, std::ostream& err) {
  const auto test = parse_test_id(options.test);
  if (!test) {
    err << "kelvo stats: the test ID is a whole number from 1 to 2147483647\n";
    return 2;
  }
  try {
    // The figures are read completely before anything is written, so a failed read leaves `out`
    // empty.
    const stats::TestStats s = stats::read_test_stats(stats_connection_string(options.udl), *test);
    if (options.json)
      out << stats_json_text(s) << '\n';
    else if (options.csv)
      write_stats_csv(s, out);
    else
      write_stats_table(s, out);
    return 0;
  } catch (const stats::StatsError& e) {
    err << "kelvo stats: " << e.what() << '\n';
    return 1;
  } catch (const automation::ComError& e) {
    err << "kelvo stats: " << printable(e.description()) << '\n';
    return 1;
  }
}

RouteReply stats_route(const std::string& connection_string, std::string_view id_text, bool csv) {
  const auto test = parse_test_id(id_text);
  if (!test) return error_route_reply(400, "The test ID is a whole number from 1 to 2147483647");
  try {
    const stats::TestStats s = stats::read_test_stats(connection_string, *test);
    if (!csv) return {200, "application/json", stats_json_text(s)};
    // The CSV is gathered in memory because the reply carries its body as a string.
    std::ostringstream body;
    write_stats_csv(s, body);
    return {200, "text/csv; charset=utf-8", body.str()};
  } catch (const stats::StatsError& e) {
    // Other StatsError kinds mean the request was understood but gives no statistics: 422, with
    // the error's own text sent to the client.
    if (e.kind() == stats::StatsFailure::no_such_test) return error_route_reply(404, "No such test");
    return error_route_reply(422, e.what());
  } catch (const automation::ComError&) {
    return error_route_reply(500, "The statistics could not be read from the database");
  }
}

}  // namespace kelvo::tools
