// What `kelvo serve` reads from a request before any database work: the request itself through
// the HTTP parser with its header checks (Host, Expect, the target's length, trailers and chunk
// extensions against the header limit), the report target and its query, the access log's path,
// the bearer token header, and the POST /dispatch body under small bounds; and the spool its
// replies wait in. None may crash, overrun or grow beyond its bound.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/automation/hresult.h"
#include "tools/kelvo/dispatch_loop.h"
#include "tools/kelvo/serve_request.h"
#include "tools/kelvo/serve_routes.h"
#include "tools/kelvo/serve_spool.h"
#include "tools/kelvo/serve_token.h"

namespace {

namespace http = boost::beast::http;

// The input as a whole request, read as the server reads one.
void parse_as_request(const std::string& input) {
  kelvo::tools::ServeLimits limits;
  limits.max_header_bytes = 2048;
  limits.max_url_bytes = 300;
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
  parser.body_limit(4096);
  std::size_t extension_bytes = 0;
  auto on_chunk = [&](std::uint64_t, boost::beast::string_view extensions, boost::beast::error_code& ec) {
    extension_bytes += extensions.size();
    if (extension_bytes > limits.max_header_bytes) ec = http::error::header_limit;
  };
  parser.on_chunk_header(on_chunk);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(input), ec);
  if (ec == http::error::need_more || !parser.is_header_done()) return;
  const auto& request = parser.get();
  const auto refusal = kelvo::tools::header_refusal(request, limits);
  if (!refusal) {
    if (request.target().size() > limits.max_url_bytes) __builtin_trap();
    if (request.version() >= 11 && request.count(http::field::host) != 1) __builtin_trap();
  } else if (refusal->status != 414 && refusal->status != 400 && refusal->status != 417) {
    __builtin_trap();
  }
  (void)kelvo::tools::request_head_bytes(request);
}

// The input cut into appends of the sizes its bytes name: read back whole and in order, or
// refused once the files would pass their disk budget (never sooner), with both budgets given
// back at the end.
void spool_round_trip(const std::string& input) {
  constexpr std::size_t disk_bytes = 512;
  kelvo::tools::ReplyBudget budget(64), disk(disk_bytes);
  {
    kelvo::tools::Spool spool(budget, disk, 48);
    bool full = false;
    std::size_t at = 0;
    try {
      while (at < input.size()) {
        const std::size_t n = std::min<std::size_t>(input.size() - at, static_cast<unsigned char>(input[at]) % 40 + 1);
        if (n % 2)
          spool.append(std::string_view(input).substr(at, n));
        else
          spool.append(input.substr(at, n));
        at += n;
        if (budget.held() > 64 || disk.held() > disk_bytes) __builtin_trap();
      }
    } catch (const kelvo::tools::SpoolFull&) {
      full = true;
    }
    if (full) {
      if (input.size() <= disk_bytes || disk.held() > disk_bytes) __builtin_trap();
    } else {
      std::string back;
      for (std::string_view piece = spool.next(13); !piece.empty(); piece = spool.next(13)) back += piece;
      if (back != input || spool.size() != input.size()) __builtin_trap();
    }
  }
  if (budget.held() != 0 || disk.held() != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  parse_as_request(input);
  spool_round_trip(input);
  std::string problem;
  if (auto report = kelvo::tools::parse_report_target(input, problem)) {
    if (report->member.empty() || report->member.size() > 64) __builtin_trap();
    if (report->argument.size() > input.size()) __builtin_trap();
  } else if (problem.empty()) {
    __builtin_trap();
  }
  if (kelvo::tools::log_path(input).size() > 200) __builtin_trap();

  static const auto token = kelvo::tools::BearerToken::from_text("fuzz-token-0123456789");
  if (token.accepts(input) && input != "Bearer fuzz-token-0123456789") __builtin_trap();

  kelvo::tools::DispatchLimits limits;
  limits.max_elements = 64;
  limits.max_text_bytes = 256;
  try {
    const auto body = kelvo::tools::parse_request(input, limits, 2);
    (void)body;
  } catch (const nlohmann::json::exception&) {
  } catch (const kelvo::automation::ComError&) {
  }
  return 0;
}
