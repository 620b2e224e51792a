// The report subcommand and the table and CSV forms of a recordset reply.
#include "tools/kelvo/report_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>

#include "platform/automation/ascii.h"
#include "platform/automation/convert.h"
#include "platform/automation/hresult.h"
#include "platform/data/recordset.h"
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
  // number right-aligns the cell in a table and is_text turns on the formula guard in CSV; a date
  // or a yes/no value sets neither.
  std::string text;
  bool number = false;
  bool is_text = false;
};

Cell cell_of(const Variant& v) {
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
  // Judges the lead byte alone; printable checks the bytes after it. C0, C1, F5 to FF and
  // continuation bytes give 0.
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

}  // namespace

// Text safe for a terminal: control characters (C0, DEL, C1) and bytes that are not UTF-8
// become \xHH, so a stored login cannot move the cursor or recolour the screen.
std::string printable(const std::string& text, bool keep_line_breaks) {
  std::string out;
  auto escape = [&](unsigned char c) {
    char buffer[5];
    std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
    out += buffer;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = sequence_length(c);
    // The length test comes first, so the loop never reads past the end of a cut-off sequence.
    bool valid = n > 0 && i + n <= text.size();
    for (std::size_t k = 1; valid && k < n; ++k)
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    // Stands before the control test, which would escape these. CR LF is taken as one break; a CR
    // without an LF after it goes on and is escaped.
    if (keep_line_breaks && (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))) {
      out += '\n';
      i += c == '\r' ? 2 : 1;
      continue;
    }
    // The C1 characters U+0080 to U+009F are encoded as C2 80 to C2 9F, hence the look at the
    // second byte, which valid guarantees is there.
    const bool control = c < 0x20 || c == 0x7F || (c == 0xC2 && n == 2 && valid &&
                                                    static_cast<unsigned char>(text[i + 1]) < 0xA0);
    if (!valid || control) {
      // One byte is escaped at a time and the scan resumes at the next. C2 9B comes out as
      // \xC2\x9B, since 9B on its own cannot start a sequence.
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
  // Leaves out continuation bytes, so the two bytes C3 A9 count as one column.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string csv_field(const std::string& text, bool guard_formula) {
  std::string value = text;
  // The apostrophe goes in before the quoting, so that it ends up inside the quotes: =1,2 becomes
  // '=1,2 and then "'=1,2".
  if (guard_formula && !value.empty() && std::string("=+-@\t\r").find(value[0]) != std::string::npos)
    value.insert(value.begin(), '\'');
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The rows of a reply or a recordset, one at a time, as cells ready to show; rewind() starts
// over for a second pass. Only the row being read is held.
class RowReader {
 public:
  virtual ~RowReader() = default;
  virtual std::vector<std::string> headings() const = 0;
  // Replaces the contents of row and returns true, or returns false after the last row and leaves
  // row as it was.
  virtual bool next(std::vector<Cell>& row) = 0;
  virtual void rewind() = 0;
};

class JsonRows : public RowReader {
 public:
  // Keeps a reference, so the JSON must outlive the reader.
  explicit JsonRows(const json& recordset) : recordset_(recordset) {}
  std::vector<std::string> headings() const override {
    std::vector<std::string> out;
    for (const auto& f : recordset_.at("fields")) out.push_back(f.get<std::string>());
    return out;
  }
  bool next(std::vector<Cell>& row) override {
    const json& rows = recordset_.at("rows");
    if (at_ >= rows.size()) return false;
    row.clear();
    for (const auto& typed : rows[at_]) row.push_back(cell_of(from_json(typed)));
    ++at_;
    return true;
  }
  void rewind() override { at_ = 0; }

 private:
  const json& recordset_;
  std::size_t at_ = 0;
};

class RecordsetRows : public RowReader {
 public:
  explicit RecordsetRows(data::Recordset& rs) : rs_(rs) {}
  std::vector<std::string> headings() const override { return rs_.FieldNames(); }
  bool next(std::vector<Cell>& row) override {
    if (rs_.Eof()) return false;
    row.clear();
    for (int i = 0; i < rs_.FieldCount(); ++i) row.push_back(cell_of(rs_.Value(i)));
    // The cursor already stands on the first unread row, so it moves on only after the values are
    // copied into cells.
    rs_.MoveNext();
    return true;
  }
  void rewind() override {
    // With no rows both Bof and Eof hold, and there is no first row to move to. print_rows reads
    // twice, so the recordset has to allow moving back.
    if (!(rs_.Bof() && rs_.Eof())) rs_.MoveFirst();
  }

 private:
  data::Recordset& rs_;
};

void print_rows(RowReader& rows, std::ostream& out) {
  std::vector<std::string> headings;
  for (const std::string& f : rows.headings()) headings.push_back(printable(f));
  // First pass: the column widths and the row count; second pass: the lines.
  std::vector<std::size_t> width(headings.size());
  for (std::size_t c = 0; c < headings.size(); ++c) width[c] = display_width(headings[c]);
  std::vector<Cell> row;
  std::size_t count = 0;
  rows.rewind();
  while (rows.next(row)) {
    ++count;
    // Cells beyond the headings are ignored. Widths are taken from the printable form because an
    // escaped byte fills four columns.
    for (std::size_t c = 0; c < row.size() && c < width.size(); ++c)
      width[c] = std::max(width[c], display_width(printable(row[c].text)));
  }

  auto line = [&](auto&& text_of, auto&& right_aligned) {
    std::string text;
    for (std::size_t c = 0; c < width.size(); ++c) {
      const std::string cell = text_of(c);
      // The subtraction is unsigned and relies on the first pass having measured the same text, so
      // both passes must give the same rows.
      const std::string gap(width[c] - display_width(cell), ' ');
      if (c) text += "  ";
      text += right_aligned(c) ? gap + cell : cell + gap;
    }
    // On a line of blanks find_last_not_of gives npos, and npos + 1 is 0, so the whole line is
    // erased.
    text.erase(text.find_last_not_of(' ') + 1);  // no trailing blanks
    out << text << '\n';
  };
  line([&](std::size_t c) { return headings[c]; }, [](std::size_t) { return false; });
  line([&](std::size_t c) { return std::string(width[c], '-'); }, [](std::size_t) { return false; });
  rows.rewind();
  while (rows.next(row)) {
    for (Cell& cell : row) cell.text = printable(cell.text);
    line([&](std::size_t c) { return c < row.size() ? row[c].text : std::string(); },
         [&](std::size_t c) { return c < row.size() && row[c].number; });
  }
  out << '(' << count << (count == 1 ? " row)" : " rows)") << '\n';
}

void write_csv_rows(RowReader& rows, std::ostream& out) {
  const char* separator = "";
  for (const std::string& f : rows.headings()) {
    out << separator << csv_field(f, true);
    separator = ",";
  }
  out << "\r\n";
  std::vector<Cell> row;
  rows.rewind();
  while (rows.next(row)) {
    separator = "";
    for (const Cell& cell : row) {
      // Only texts are guarded: the number -5 stays -5, while the text -5 becomes '-5.
      out << separator << csv_field(cell.text, cell.is_text);
      separator = ",";
    }
    out << "\r\n";
  }
}

}  // namespace

bool is_recordset_reply(const json& reply) {
  if (!reply.is_object() || !reply.contains("result")) return false;
  const json& result = reply["result"];
  // is_object comes first because value() throws on any other JSON type; asking for fields leaves
  // out the null recordset.
  return result.is_object() && result.value("vt", "") == "Recordset" && result.contains("fields");
}

void print_table(const json& recordset, std::ostream& out) {
  JsonRows rows(recordset);
  print_rows(rows, out);
}

void write_csv(const json& recordset, std::ostream& out) {
  JsonRows rows(recordset);
  write_csv_rows(rows, out);
}

CLI::App* add_report_command(CLI::App& app, ReportOptions& options) {
  auto* report = app.add_subcommand(
      "report", "Run a result report (GetUserTestResults, GetTestUserResults, GetTestQuestionResults) "
                "and print it as a table, or as CSV with --csv");
  report->add_option("--udl", options.udl, "Data-link file to use instead of Kelvo.udl beside the program");
  // Positionals fill in the order they are added, so name takes the first word and args the rest.
  // The parser writes into options, which must therefore outlive the parse.
  report->add_option("name", options.name, "Report member, e.g. GetTestUserResults")->required();
  report->add_option("args", options.args, "Its argument, e.g. an ID list \"3, 7, 12\" or a test ID");
  report->add_flag("--csv", options.csv, "Write CSV for a spreadsheet instead of a table");
  return report;
}

int run_report_command(automation::Dispatch& target, const ReportOptions& options, std::ostream& out,
                       std::ostream& err) {
  // known points at the listed spelling, and that is what Invoke gets, so gettestuserresults calls
  // GetTestUserResults.
  auto known = std::find_if(report_names.begin(), report_names.end(),
                            [&](const char* name) { return same_name(name, options.name); });
  if (known == report_names.end()) {
    err << "kelvo report: '" << printable(options.name)
        << "' is not a report (GetUserTestResults, GetTestUserResults, GetTestQuestionResults)\n";
    // 2 stands for an unknown name, 1 for a report that failed and 0 for one that was written.
    return 2;
  }
  // Arguments go as text: the member's own conversion turns "12" into a test ID. The member
  // is called directly, so the recordset is written out row by row as it is read, never
  // turned into a reply of its own first.
  try {
    std::vector<Variant> args;
    for (const auto& a : options.args) args.push_back(Variant::text(a));
    Variant result = target.Invoke(*known, args);
    // The cast gives null for an object that is not a Recordset, so such a result takes the same
    // error path as no object at all.
    auto rs = result.type() == VarType::Object ? std::dynamic_pointer_cast<data::Recordset>(result.as_object())
                                               : nullptr;
    if (!rs || !rs->IsOpen()) {
      std::vector<Variant> none;
      Variant message = target.Invoke("ErrorMessage", none);
      err << "kelvo report: " << printable(message.type() == VarType::BStr ? message.as_text() : "") << '\n';
      return 1;
    }
    RecordsetRows rows(*rs);
    if (options.csv)
      write_csv_rows(rows, out);
    else
      print_rows(rows, out);
    return 0;
  } catch (const automation::ComError& e) {
    // A failure midway through a CSV leaves the rows already written in out, so the exit status
    // has to be checked. A table reads all rows once before its first line.
    err << "kelvo report: " << printable(e.description()) << " (" << automation::hresult_hex(e.code()) << ")\n";
    return 1;
  } catch (const std::exception& e) {
    err << "kelvo report: " << printable(e.what()) << " (" << automation::hresult_hex(automation::hr::fail) << ")\n";
    return 1;
  }
}

}  // namespace kelvo::tools
