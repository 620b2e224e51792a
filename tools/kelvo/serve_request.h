// What `kelvo serve` checks of a request's header and trailer before any route sees it. Kept
// apart from the connection so the checks can be tried on any bytes.
#pragma once

#include <boost/beast/http.hpp>

#include <cstddef>
#include <optional>

#include "tools/kelvo/serve_options.h"
#include "tools/kelvo/serve_routes.h"

namespace kelvo::tools {

// The bytes a request's start line and fields take on the wire ("Name: value\r\n"); after the
// body is read, its trailer fields are among the fields too.
std::size_t request_head_bytes(const boost::beast::http::request_header<>& request);

// The refusal of a request by its header alone, before its token is checked: 414 for a long
// target, 400 for an HTTP/1.1 request without exactly one Host, 417 for an expectation other
// than 100-continue. nullopt when the request may go on.
std::optional<RouteReply> header_refusal(const boost::beast::http::request_header<>& request,
                                         const ServeLimits& limits);

// Whether the request waits for "100 Continue" before it sends its body.
bool expects_continue(const boost::beast::http::request_header<>& request);

}  // namespace kelvo::tools
