// The report subcommand and the table and CSV forms of a recordset reply.
#include "tools/kelvo/report_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>

#include "platform/automation/ascii.h"
#include "platform/automation/convert.h"
#include "tools/kelvo/dispatch_loop.h"
#include "tools/kelvo/json_variant.h"

namespace kelvo::tools {

using automation::VarType;

namespace {

constexpr std::array<const char*, 3> report_names = {"GetUserTestResults", "GetTestUserResults",
                                                     "GetTestQuestionResults"};

bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return automation::ascii_lower(x) == automation::ascii_lower(y);
         });
}

// One cell as shown: the value's text, Null (and Empty) as nothing.
struct Cell {
  std::string text;
  bool number = false;
  bool is_text = false;
};

Cell cell_of(const json& typed) {
  Variant v = from_json(typed);
  switch (v.type()) {
    case VarType::Null:
    case VarType::Empty: return {};
    case VarType::I2:
    case VarType::I4:
    case VarType::R8: return {automation::to_text(v), true, false};
    case VarType::BStr: return {v.as_text(), false, true};
    default: return {automation::to_text(v), false, false};
  }
}

// The length of a UTF-8 sequence that starts with byte c, or 0 when c cannot start one.
std::size_t sequence_length(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

}  // namespace

// Text safe for a terminal: control characters (C0, DEL, C1) and bytes that are not UTF-8
// become \xHH, so a stored login cannot move the cursor or recolour the screen.
std::string printable(const std::string& text) {
  std::string out;
  auto escape = [&](unsigned char c) {
    char buffer[5];
    std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
    out += buffer;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = sequence_length(c);
    bool valid = n > 0 && i + n <= text.size();
    for (std::size_t k = 1; valid && k < n; ++k)
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    const bool control = c < 0x20 || c == 0x7F || (c == 0xC2 && n == 2 && valid &&
                                                    static_cast<unsigned char>(text[i + 1]) < 0xA0);
    if (!valid || control) {
      escape(c);
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

namespace {

// Columns on screen: one per code point of the (already printable) text.
std::size_t display_width(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string csv_field(const std::string& text, bool guard_formula) {
  std::string value = text;
  if (guard_formula && !value.empty() && std::string("=+-@\t\r").find(value[0]) != std::string::npos)
    value.insert(value.begin(), '\'');
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace

bool is_recordset_reply(const json& reply) {
  if (!reply.is_object() || !reply.contains("result")) return false;
  const json& result = reply["result"];
  return result.is_object() && result.value("vt", "") == "Recordset" && result.contains("fields");
}

void print_table(const json& recordset, std::ostream& out) {
  std::vector<std::string> headings;
  for (const auto& f : recordset.at("fields")) headings.push_back(printable(f.get<std::string>()));
  std::vector<std::vector<Cell>> rows;
  for (const auto& r : recordset.at("rows")) {
    std::vector<Cell> row;
    for (const auto& typed : r) {
      Cell cell = cell_of(typed);
      cell.text = printable(cell.text);
      row.push_back(std::move(cell));
    }
    rows.push_back(std::move(row));
  }
  std::vector<std::size_t> width(headings.size());
  for (std::size_t c = 0; c < headings.size(); ++c) width[c] = display_width(headings[c]);
  for (const auto& row : rows)
    for (std::size_t c = 0; c < row.size() && c < width.size(); ++c)
      width[c] = std::max(width[c], display_width(row[c].text));

  auto line = [&](auto&& text_of, auto&& right_aligned) {
    std::string text;
    for (std::size_t c = 0; c < width.size(); ++c) {
      const std::string cell = text_of(c);
      const std::string gap(width[c] - display_width(cell), ' ');
      if (c) text += "  ";
      text += right_aligned(c) ? gap + cell : cell + gap;
    }
    text.erase(text.find_last_not_of(' ') + 1);  // no trailing blanks
    out << text << '\n';
  };
  line([&](std::size_t c) { return headings[c]; }, [](std::size_t) { return false; });
  line([&](std::size_t c) { return std::string(width[c], '-'); }, [](std::size_t) { return false; });
  for (const auto& row : rows)
    line([&](std::size_t c) { return c < row.size() ? row[c].text : std::string(); },
         [&](std::size_t c) { return c < row.size() && row[c].number; });
  out << '(' << rows.size() << (rows.size() == 1 ? " row)" : " rows)") << '\n';
}

void write_csv(const json& recordset, std::ostream& out) {
  const char* separator = "";
  for (const auto& f : recordset.at("fields")) {
    out << separator << csv_field(f.get<std::string>(), true);
    separator = ",";
  }
  out << "\r\n";
  for (const auto& r : recordset.at("rows")) {
    separator = "";
    for (const auto& typed : r) {
      Cell cell = cell_of(typed);
      out << separator << csv_field(cell.text, cell.is_text);
      separator = ",";
    }
    out << "\r\n";
  }
}

CLI::App* add_report_command(CLI::App& app, ReportOptions& options) {
  auto* report = app.add_subcommand(
      "report", "Run a result report (GetUserTestResults, GetTestUserResults, GetTestQuestionResults) "
                "and print it as a table, or as CSV with --csv");
  report->add_option("--udl", options.udl, "Data-link file to use instead of Kelvo.udl beside the program");
  report->add_option("name", options.name, "Report member, e.g. GetTestUserResults")->required();
  report->add_option("args", options.args, "Its argument, e.g. an ID list \"3, 7, 12\" or a test ID");
  report->add_flag("--csv", options.csv, "Write CSV for a spreadsheet instead of a table");
  return report;
}

int run_report_command(automation::Dispatch& target, const ReportOptions& options, std::ostream& out,
                       std::ostream& err) {
  auto known = std::find_if(report_names.begin(), report_names.end(),
                            [&](const char* name) { return same_name(name, options.name); });
  if (known == report_names.end()) {
    err << "kelvo report: '" << printable(options.name)
        << "' is not a report (GetUserTestResults, GetTestUserResults, GetTestQuestionResults)\n";
    return 2;
  }
  // Arguments go as text: the member's own conversion turns "12" into a test ID.
  json request = {{"member", *known}, {"args", json::array()}};
  for (const auto& a : options.args) request["args"].push_back(to_json(Variant::text(a)));
  json reply = handle_request(target, request.dump());
  if (reply.contains("error")) {
    err << "kelvo report: " << printable(reply["error"].value("description", "")) << " ("
        << reply["error"].value("hresult", "") << ")\n";
    return 1;
  }
  if (!is_recordset_reply(reply)) {
    json message = handle_request(target, json{{"member", "ErrorMessage"}}.dump());
    std::string text = message.contains("result") ? message["result"].value("v", "") : "";
    err << "kelvo report: " << printable(text) << '\n';
    return 1;
  }
  if (options.csv)
    write_csv(reply["result"], out);
  else
    print_table(reply["result"], out);
  return 0;
}

}  // namespace kelvo::tools
