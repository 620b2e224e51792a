// The work behind each HTTP route of `kelvo serve`, done on a worker thread with no knowledge
// of the network: a request's parts in, a status and a body out.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/dispatch.h"
#include "tools/kelvo/serve_options.h"

namespace kelvo::tools {

using InstanceFactory = std::function<std::shared_ptr<automation::Dispatch>()>;

struct RouteReply {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::string body;
};

// A JSON error body {"error":{"hresult":...,"description":...}} with its status. The
// description is always the server's own text, never a part of the request.
RouteReply error_route_reply(unsigned status, const std::string& description);

// The reply to a request body that could not be read: not JSON, beyond a bound of the request
// form (400), or out of memory (503). The body is never quoted.
RouteReply body_refusal(std::exception_ptr error);

// POST /dispatch: {"calls":[<request>, ...]} run in order on one fresh instance, answered
// {"replies":[<reply>, ...]} in the form of `kelvo dispatch`. `members` receives the member
// name of each call (for the access log; a name that is not plain is logged as "?").
RouteReply dispatch_route(const InstanceFactory& make_instance, const std::string& body, const ServeLimits& limits,
                          std::vector<std::string>& members);

// GET /health: CheckRDS as text. GET /ready: CheckADO, or 503 when the database cannot be
// used (without its failure text, which names files and servers).
RouteReply health_route(const InstanceFactory& make_instance);
RouteReply ready_route(const InstanceFactory& make_instance);

// GET /reports/<member>?ids=...|?test=ID, as parsed from the target.
struct ReportRequest {
  std::string member;
  std::string argument;
  bool csv_asked = false;  // ?format=csv (the Accept header is looked at by the caller)
};

// Parses a /reports/ target; nullopt and `problem` set when it is not one of ours.
std::optional<ReportRequest> parse_report_target(std::string_view target, std::string& problem);

// Writes the report as CSV to `out` (the caller streams it) and returns 200, or writes nothing
// and returns the error reply: 404 for a name that is not a report, 400 for a report that
// could not be made from its argument.
RouteReply report_route(const InstanceFactory& make_instance, const ReportRequest& request, std::ostream& out);

// The path of a target without its query, at most 200 bytes, for the access log.
std::string log_path(std::string_view target);

}  // namespace kelvo::tools
