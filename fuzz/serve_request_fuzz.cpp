// What `kelvo serve` reads from a request before any database work: the report target and its
// query, the access log's path, the bearer token header, and the POST /dispatch body under small
// bounds. None may crash, overrun or grow beyond its bound.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/automation/hresult.h"
#include "tools/kelvo/dispatch_loop.h"
#include "tools/kelvo/serve_routes.h"
#include "tools/kelvo/serve_token.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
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
