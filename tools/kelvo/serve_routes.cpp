// The dispatch, health, readiness and report routes, and the parsing of their targets.
#include "tools/kelvo/serve_routes.h"

#include <sstream>

#include "platform/automation/hresult.h"
#include "tools/kelvo/dispatch_loop.h"
#include "tools/kelvo/json_variant.h"
#include "tools/kelvo/report_command.h"

namespace kelvo::tools {

namespace hr = automation::hr;

namespace {

// Runs on entries no one has checked yet, so the order of the tests matters: at() would throw on a
// value that is not an object or has no such key. The name is copied only once it is known to be
// plain; everything else is logged as "?".
std::string member_of(const json& call) {
  if (call.is_object() && call.contains("member") && call.at("member").is_string() &&
      is_plain_name(call.at("member").get_ref<const std::string&>()))
    return call.at("member").get<std::string>();
  return "?";
}

// A result that is not text becomes an empty string, which ready_route then treats as a failed
// check.
std::string call_text(automation::Dispatch& target, const char* member) {
  std::vector<automation::Variant> none;
  automation::Variant v = target.Invoke(member, none);
  return v.type() == automation::VarType::BStr ? v.as_text() : std::string();
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX and + decoded; a malformed escape makes the whole value unusable.
std::optional<std::string> url_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      // Both digits must lie inside the text: in "%4" i + 2 is 2, equal to the size, and the value
      // is refused. "%41" has size 3 and gives 4 * 16 + 1 = 65, "A".
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      // Steps over the two digits; the loop's own ++i steps over the percent sign.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// The HRESULT follows from the status: 404 gives unknown_name, 500 and up gives fail, and the
// rest, such as 400 or 414, gives invalid_arg.
RouteReply error_route_reply(unsigned status, const std::string& description) {
  const automation::HRESULT code = status == 404 ? hr::unknown_name : status >= 500 ? hr::fail : hr::invalid_arg;
  return {status, "application/json", error_reply_text(code, description)};
}

// Rethrows the stored exception to sort it by type, so `error` must not be null. For a JSON error
// only the byte position is passed on, since the library's own message can quote the input.
RouteReply body_refusal(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const json::parse_error& e) {
    return error_route_reply(400, "Malformed request: not valid JSON (at byte " + std::to_string(e.byte) + ")");
  } catch (const automation::ComError& e) {
    return error_route_reply(400, e.description());
  } catch (const std::bad_alloc&) {
    return error_route_reply(503, "Out of memory");
  } catch (...) {
    return error_route_reply(400, "Malformed request");
  }
}

RouteReply dispatch_route(const InstanceFactory& make_instance, const std::string& body, const ServeLimits& limits,
                          std::vector<std::string>& members) {
  json doc;
  try {
    doc = parse_request(body, limits.dispatch, 2);
  } catch (...) {
    return body_refusal(std::current_exception());
  }
  if (!doc.is_object() || !doc.contains("calls") || !doc.at("calls").is_array())
    return error_route_reply(400, "A request body is {\"calls\":[{\"member\":\"Name\",\"args\":[...]}, ...]}");
  const json& calls = doc.at("calls");
  // Checked before a member is recorded or an instance is made, so a request with too many calls
  // runs none of them.
  if (calls.size() > limits.max_calls)
    return error_route_reply(400, "Request refused: more than " + std::to_string(limits.max_calls) + " calls");
  // Filled before the first call runs, so the access log can name every call even if a later step
  // throws.
  for (const json& call : calls) members.push_back(member_of(call));

  // One instance for the request, so a result property is read by a later call of it.
  std::shared_ptr<automation::Dispatch> target = make_instance();
  std::string out = "{\"replies\":[";
  bool over = false;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    std::string text;
    if (!over) {
      text = answer_request(*target, calls[i], limits.dispatch);
      // The 3 stands for a comma and the closing "]}". The opening text is 12 bytes, so with a
      // limit of 100 a first reply of 85 bytes just fits (12 + 85 + 3) and one of 86 does not.
      // Once set, `over` stays set for the rest of the loop.
      over = out.size() + text.size() + 3 > limits.dispatch.max_reply_bytes;
    }
    // Past the limit, the calls left are not run: each still gets its one reply.
    if (over)
      text = error_reply_text(hr::out_of_memory, "Not run: the replies would be longer than the limit of " +
                                                     std::to_string(limits.dispatch.max_reply_bytes) + " bytes");
    if (i) out += ',';
    out += text;
  }
  out += "]}";
  return {200, "application/json", std::move(out)};
}

// The instance is a temporary that lives until call_text has returned its copy of the text.
RouteReply health_route(const InstanceFactory& make_instance) {
  return {200, "text/plain; charset=utf-8", call_text(*make_instance(), "CheckRDS")};
}

RouteReply ready_route(const InstanceFactory& make_instance) {
  std::string text = call_text(*make_instance(), "CheckADO");
  // rfind with position 0 can match only at the start, so this is a prefix test. Any other text,
  // an empty one included, gives the fixed 503 message.
  if (text.rfind("ADO check successful.", 0) != 0)
    return {503, "text/plain; charset=utf-8", "The database cannot be opened."};
  return {200, "text/plain; charset=utf-8", std::move(text)};
}

std::optional<ReportRequest> parse_report_target(std::string_view target, std::string& problem) {
  constexpr std::string_view prefix = "/reports/";
  if (target.substr(0, prefix.size()) != prefix) {
    problem = "Not found";
    return std::nullopt;
  }
  const std::size_t query_at = target.find('?');
  ReportRequest request;
  // For "/reports/Foo?ids=1" the prefix is 9 bytes and the "?" is at 12, so the member is the 3
  // bytes "Foo". The member is not URL-decoded, so a name with an escape is judged as it stands.
  request.member = std::string(target.substr(prefix.size(), query_at == std::string_view::npos
                                                                 ? std::string_view::npos
                                                                 : query_at - prefix.size()));
  if (!is_plain_name(request.member)) {
    problem = "Not a report";
    return std::nullopt;
  }
  int arguments = 0;
  std::string_view query = query_at == std::string_view::npos ? std::string_view() : target.substr(query_at + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // `query` moves on before `pair` is used; that is fine because both are views into `target`,
    // which must outlive this function's loop. Each round removes at least one byte, so the loop
    // ends.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    // A key without "=" gets an empty value. The value is decoded before the key is looked at, so
    // a bad escape refuses the target even under a key that is otherwise ignored.
    auto value = url_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) {
      problem = "A query value has a malformed %-escape";
      return std::nullopt;
    }
    if (key == "ids" || key == "test") {
      request.argument = std::move(*value);
      // Counted rather than flagged, so "ids=1&test=2" and "ids=1&ids=2" both reach 2 and are
      // refused below instead of the last one winning.
      ++arguments;
    } else if (key == "format") {
      request.csv_asked = *value == "csv";
    }
  }
  if (arguments != 1) {
    problem = "A report takes one argument: ?ids=<ID list> or ?test=<test ID>";
    return std::nullopt;
  }
  return request;
}

RouteReply report_route(const InstanceFactory& make_instance, const ReportRequest& request, std::ostream& out) {
  ReportOptions options;
  options.name = request.member;
  options.args = {request.argument};
  options.csv = true;
  std::ostringstream problem;  // names the member's failure; not sent, it may quote the argument
  const int status = run_report_command(*make_instance(), options, out, problem);
  // The body stays empty because the CSV has already gone to `out`; only the status and type are
  // left to report.
  if (status == 0) return {200, "text/csv; charset=utf-8", {}};
  if (status == 2)
    return error_route_reply(404, "Not a report (GetUserTestResults, GetTestUserResults, GetTestQuestionResults)");
  return error_route_reply(400, "The report could not be made from its argument (an ID list, or a test ID)");
}

// Without a "?" the whole target is the path. The cut at 200 counts bytes and may split a UTF-8
// character; the access log replaces such broken bytes when it writes the line.
std::string log_path(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  return std::string(path.substr(0, 200));
}

}  // namespace kelvo::tools
