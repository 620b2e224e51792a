// `kelvo call`: arguments as typed text (or JSON on request) and the reply as text and tables.
#include "tools/kelvo/call_command.h"

#include <ostream>

#include "platform/automation/convert.h"
#include "tools/kelvo/dispatch_loop.h"
#include "tools/kelvo/json_variant.h"
#include "tools/kelvo/report_command.h"

namespace kelvo::tools {

using automation::Variant;
using automation::VarType;
using nlohmann::json;

namespace {

// An array reply in the recordset form print_table shows: a two-dimensional array as rows and
// columns, a one-dimensional one as one column, each row headed by its index. Columns take the
// names the member table gives its result when the array has that many columns (a placeholder
// or a failure's shape has not), their indexes otherwise.
json array_as_table(const json& typed, const std::vector<std::string>& names) {
  json table = {{"fields", json::array()}, {"rows", json::array()}};
  const json& bounds = typed.at("bounds");
  const json& rows = typed.at("v");
  auto heading = [&](std::size_t column, const std::string& index) {
    return column < names.size() && !names[column].empty() ? names[column] : index;
  };
  if (bounds.size() == 2) {
    const auto first_column = bounds[1][0].get<long long>();
    const auto last_column = bounds[1][1].get<long long>();
    const bool named = static_cast<long long>(names.size()) == last_column - first_column + 1;
    table["fields"].push_back("");
    for (long long c = first_column; c <= last_column; ++c)
      table["fields"].push_back(named ? heading(static_cast<std::size_t>(c - first_column), std::to_string(c))
                                      : std::to_string(c));
    long long index = bounds[0][0].get<long long>();
    for (const auto& row : rows) {
      json line = json::array({to_json(Variant::i4(static_cast<std::int32_t>(index++)))});
      for (const auto& cell : row) line.push_back(cell);
      table["rows"].push_back(std::move(line));
    }
  } else {
    table["fields"] = {"", names.size() == 1 && !names[0].empty() ? names[0] : "value"};
    long long index = bounds.empty() ? 0 : bounds[0][0].get<long long>();
    for (const auto& cell : rows)
      table["rows"].push_back({to_json(Variant::i4(static_cast<std::int32_t>(index++))), cell});
  }
  return table;
}

// A text for a person: its line breaks as line breaks, ending with one.
std::string as_lines(const std::string& text) {
  std::string lines = printable(text, true);
  if (lines.empty() || lines.back() != '\n') lines += '\n';
  return lines;
}

void print_value(const json& typed, const std::vector<std::string>& columns, std::ostream& out) {
  const std::string vt = typed.value("vt", "");
  if (vt == "Recordset" && typed.contains("fields")) {
    print_table(typed, out);
  } else if (vt == "Recordset") {
    out << "(no recordset)\n";
  } else if (vt == "Array" && typed.contains("bounds") && typed.at("bounds").size() <= 2) {
    print_table(array_as_table(typed, columns), out);
  } else if (vt == "Array" && !typed.contains("bounds")) {
    out << "(no array)\n";
  } else if (vt == "Array") {
    out << typed.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
  } else {
    Variant v = from_json(typed);
    if (v.type() == VarType::Null) {
      out << "(Null)\n";
    } else if (v.type() != VarType::Empty) {
      out << as_lines(automation::to_text(v));
    }
  }
}

// The ErrorMessage the call left on the instance, or empty text when it left none (or the
// object has no such property).
std::string error_message_left(automation::Dispatch& target) {
  try {
    std::vector<Variant> none;
    return automation::to_text(target.Invoke("ErrorMessage", none));
  } catch (const automation::ComError&) {
    return {};
  }
}

}  // namespace

int run_call_command(automation::Dispatch& target, const CallOptions& options, std::ostream& out,
                     std::ostream& err) {
  std::vector<Variant> args;
  args.reserve(options.args.size());
  for (const auto& a : options.args) {
    if (!options.json_args) {
      args.push_back(Variant::text(a));
      continue;
    }
    try {
      args.push_back(from_json(parse_request(a, DispatchLimits{})));
    } catch (const json::exception&) {
      err << "kelvo call: argument " << args.size() + 1 << " is not a JSON value (--json-args)\n";
      return 2;
    } catch (const automation::ComError& e) {
      err << "kelvo call: argument " << args.size() + 1 << ": " << printable(e.description()) << " ("
          << automation::hresult_hex(e.code()) << ")\n";
      return 1;
    }
  }
  const json reply = call_with_values(target, options.member, std::move(args));
  const std::string left = reply.contains("error") ? std::string() : error_message_left(target);
  if (options.json_reply) {
    out << reply.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
  } else if (reply.contains("error")) {
    const json& e = reply["error"];
    err << "kelvo call: " << printable(e.value("description", "")) << " (" << e.value("hresult", "") << ")\n";
  } else {
    const auto& info = target.member(target.GetIDOfName(options.member));
    print_value(reply["result"], info.columns, out);
    const json& reply_args = reply["args"];
    for (std::size_t i = 0; i < reply_args.size(); ++i) {
      if (reply_args[i].is_null()) continue;
      out << "argument " << i + 1 << ": ";
      print_value(reply_args[i], {}, out);
    }
  }
  if (reply.contains("error")) return 1;
  // A member that failed, or found nothing, says so only in ErrorMessage (which CheckADO also
  // returns as its result: it is not shown twice).
  if (!left.empty()) {
    const json& result = reply["result"];
    const bool shown = !options.json_reply && result.value("vt", "") == "BStr" && result.value("v", "") == left;
    err << "kelvo call: " << options.member << " left an ErrorMessage"
        << (shown ? " (the result above)\n" : ":\n" + as_lines(left));
    return 1;
  }
  return 0;
}

}  // namespace kelvo::tools
