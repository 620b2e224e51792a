// A refused connection's message and its host and port, as a hostile server or data-link file
// could make them: the code read from the message has its form, and the failure text built
// from them is printable and bounded whatever the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/data/postgres_failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Message, host and port, separated by NUL bytes.
  const std::size_t first = input.find('\0');
  const std::string_view message = input.substr(0, first);
  const std::string_view rest = first == std::string_view::npos ? "" : input.substr(first + 1);
  const std::size_t second = rest.find('\0');

  const std::string code = kelvo::data::refusal_code(message);
  if (!code.empty()) {
    if (code.size() != 5) __builtin_trap();
    for (char c : code)
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) __builtin_trap();
  }
  (void)kelvo::data::postgres_failure_kind(message);

  kelvo::data::ConnectFailure failure;
  failure.host = std::string(rest.substr(0, second));
  failure.port = second == std::string_view::npos ? "" : std::string(rest.substr(second + 1));
  failure.sqlstate = size % 2 ? code : std::string(message);
  failure.reached = size % 3 == 0;
  failure.needs_password = size % 5 == 0;
  failure.timed_out = size % 7 == 0;
  failure.timeout_seconds = static_cast<int>(size % 121);
  failure.password_file = size % 11 == 0 ? std::string(message) : std::string();
  failure.password_from_file = size % 13 == 0;
  const std::string text = kelvo::data::connect_failure_text(failure);
  // Host, port and password file are each cut to 253 characters, and the file may be named
  // twice; the fixed words add less than 400.
  if (text.size() > 4 * 253 + 400) __builtin_trap();
  for (char c : text)
    if (c < 0x20 || c == 0x7F) __builtin_trap();
  return 0;
}
