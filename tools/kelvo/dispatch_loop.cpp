// Serving dispatch requests as JSON lines.
#include "tools/kelvo/dispatch_loop.h"

#include <iostream>

#include "tools/kelvo/json_variant.h"

namespace kelvo::tools {

using automation::ComError;
namespace hr = automation::hr;

namespace {
nlohmann::json error_reply(automation::HRESULT code, const std::string& description) {
  return {{"error", {{"hresult", automation::hresult_hex(code)}, {"description", description}}}};
}
}  // namespace

nlohmann::json handle_request(automation::Dispatch& target, const std::string& line) {
  try {
    json request = json::parse(line);
    if (!request.is_object() || !request.contains("member") || !request["member"].is_string())
      return error_reply(hr::invalid_arg, "A request names its member: {\"member\":\"Name\",\"args\":[...]}");
    std::vector<Variant> args;
    if (request.contains("args")) {
      if (!request["args"].is_array()) return error_reply(hr::invalid_arg, "\"args\" must be a list");
      for (const auto& a : request["args"]) args.push_back(from_json(a));
    }
    auto dispid = target.GetIDOfName(request["member"].get<std::string>());
    const std::size_t given = args.size();
    Variant result = target.Invoke(dispid, args);
    // Only the arguments the caller passed come back; omitted optional ones stay left out.
    // Only in/out arguments come back with their value: a by-value argument cannot have
    // changed, and echoing it would print passwords and other secrets into the reply.
    const auto& by_ref = target.member(dispid).by_ref;
    json reply_args = json::array();
    for (std::size_t i = 0; i < given && i < args.size(); ++i)
      reply_args.push_back(i < by_ref.size() && by_ref[i] ? to_json(args[i]) : json(nullptr));
    return {{"result", to_json(result)}, {"args", reply_args}};
  } catch (const json::exception& e) {
    return error_reply(hr::invalid_arg, std::string("Malformed request: ") + e.what());
  } catch (const ComError& e) {
    return error_reply(e.code(), e.description());
  } catch (const std::exception& e) {
    return error_reply(hr::fail, e.what());
  }
}

void run_dispatch_loop(automation::Dispatch& target, std::istream& in, std::ostream& out) {
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    out << handle_request(target, line).dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    out.flush();
  }
}

}  // namespace kelvo::tools
