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
// columns headed by their indexes, a one-dimensional one as one column.
json array_as_table(const json& typed) {
  json table = {{"fields", json::array()}, {"rows", json::array()}};
  const json& bounds = typed.at("bounds");
  const json& rows = typed.at("v");
  if (bounds.size() == 2) {
    const auto first_column = bounds[1][0].get<long long>();
    const auto last_column = bounds[1][1].get<long long>();
    table["fields"].push_back("");
    for (long long c = first_column; c <= last_column; ++c) table["fields"].push_back(std::to_string(c));
    long long index = bounds[0][0].get<long long>();
    for (const auto& row : rows) {
      json line = json::array({to_json(Variant::i4(static_cast<std::int32_t>(index++)))});
      for (const auto& cell : row) line.push_back(cell);
      table["rows"].push_back(std::move(line));
    }
  } else {
    table["fields"] = {"", "value"};
    long long index = bounds.empty() ? 0 : bounds[0][0].get<long long>();
    for (const auto& cell : rows)
      table["rows"].push_back({to_json(Variant::i4(static_cast<std::int32_t>(index++))), cell});
  }
  return table;
}

void print_value(const json& typed, std::ostream& out) {
  const std::string vt = typed.value("vt", "");
  if (vt == "Recordset" && typed.contains("fields")) {
    print_table(typed, out);
  } else if (vt == "Recordset") {
    out << "(no recordset)\n";
  } else if (vt == "Array" && typed.contains("bounds") && typed.at("bounds").size() <= 2) {
    print_table(array_as_table(typed), out);
  } else if (vt == "Array" && !typed.contains("bounds")) {
    out << "(no array)\n";
  } else if (vt == "Array") {
    out << typed.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
  } else {
    Variant v = from_json(typed);
    if (v.type() == VarType::Null) {
      out << "(Null)\n";
    } else if (v.type() != VarType::Empty) {
      out << printable(automation::to_text(v)) << '\n';
    }
  }
}

}  // namespace

int run_call_command(automation::Dispatch& target, const CallOptions& options, std::ostream& out,
                     std::ostream& err) {
  json request = {{"member", options.member}, {"args", json::array()}};
  for (const auto& a : options.args) {
    if (options.json_args) {
      json value = json::parse(a, nullptr, false);
      if (value.is_discarded()) {
        err << "kelvo call: an argument is not a JSON value (--json-args)\n";
        return 2;
      }
      request["args"].push_back(std::move(value));
    } else {
      request["args"].push_back(to_json(Variant::text(a)));
    }
  }
  const json reply = handle_request(target, request.dump(-1, ' ', false, json::error_handler_t::replace));
  if (options.json_reply) {
    out << reply.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
    return reply.contains("error") ? 1 : 0;
  }
  if (reply.contains("error")) {
    const json& e = reply["error"];
    err << "kelvo call: " << printable(e.value("description", "")) << " (" << e.value("hresult", "") << ")\n";
    return 1;
  }
  print_value(reply["result"], out);
  const json& args = reply["args"];
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].is_null()) continue;
    out << "argument " << i + 1 << ": ";
    print_value(args[i], out);
  }
  return 0;
}

}  // namespace kelvo::tools
