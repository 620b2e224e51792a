// Header checks of `kelvo serve`: target length, Host, Expect, and the size of fields.
#include "tools/kelvo/serve_request.h"

namespace kelvo::tools {

namespace http = boost::beast::http;

std::size_t request_head_bytes(const http::request_header<>& request) {
  std::size_t total = request.method_string().size() + request.target().size() + 12;
  for (const auto& field : request) total += field.name_string().size() + field.value().size() + 4;
  return total;
}

std::optional<RouteReply> header_refusal(const http::request_header<>& request, const ServeLimits& limits) {
  if (request.target().size() > limits.max_url_bytes) return error_route_reply(414, "URI too long");
  // HTTP/1.1 names its host exactly once; a request without one (or with two) is malformed.
  if (request.version() >= 11 && request.count(http::field::host) != 1)
    return error_route_reply(400, "An HTTP/1.1 request needs one Host header");
  // The one expectation HTTP/1.1 defines is 100-continue; any other cannot be met.
  const std::size_t expectations = request.count(http::field::expect);
  if (expectations > 1 || (expectations == 1 && !expects_continue(request)))
    return error_route_reply(417, "Only Expect: 100-continue is understood");
  return std::nullopt;
}

bool expects_continue(const http::request_header<>& request) {
  return request.count(http::field::expect) == 1 &&
         boost::beast::iequals(request[http::field::expect], "100-continue");
}

}  // namespace kelvo::tools
