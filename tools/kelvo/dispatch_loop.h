// The JSON-lines front door: one request per line in, one reply per line out.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/automation/dispatch.h"

namespace CLI {
class App;
}

namespace kelvo::tools {

// What one request line may hold and one reply may carry. The defaults are stated here and
// nowhere else; `kelvo dispatch` takes each as an option and its --help shows them. Nesting
// depth is a fixed bound of the JSON form (json_variant.h), and a request's objects have at
// most max_object_keys keys.
struct DispatchLimits {
  // One line, up to its newline. Enough for the largest answer table in the typed form.
  std::size_t max_line_bytes = std::size_t{8} << 20;
  // List elements in one request, at any depth: the largest answer table (32,767 rows of
  // four) and its question list (32,767 rows of two) fit.
  std::size_t max_elements = 262144;
  // One text: a string value or an object key.
  std::size_t max_text_bytes = std::size_t{1} << 20;
  // One reply line.
  std::size_t max_reply_bytes = std::size_t{64} << 20;
};
constexpr std::size_t max_object_keys = 8;

// Registers --max-line-bytes, --max-elements, --max-text-bytes and --max-reply-bytes.
void add_dispatch_limit_options(CLI::App& command, DispatchLimits& limits);

// {"member":"AddTest","args":[...]} -> {"result":...,"args":[...]} or {"error":{...}}. The reply's
// "args" has one entry per argument given: an in/out argument's value after the call, null for
// a by-value one.
// The member and the argument count are checked before any argument is read; arguments are
// then read and coerced first to last, so the first bad one is reported.
// Never throws: a malformed line, a line beyond the limits, an unknown member, a wrong argument
// count or a member that raised all become error replies, whose descriptions never quote the
// request's values.
nlohmann::json handle_request(automation::Dispatch& target, const std::string& line,
                              const DispatchLimits& limits = {});

// Calls `member` with arguments already read (as `kelvo call` has them), answering as
// handle_request does for a request line.
nlohmann::json call_with_values(automation::Dispatch& target, const std::string& member,
                                std::vector<automation::Variant> args, const DispatchLimits& limits = {});

// The reply of a call that returned: its result, and for each of the `given` arguments its
// value after the call when it is in/out, null when it is by value. A reply that would be
// longer than max_reply_bytes raises ComError(out_of_memory).
nlohmann::json reply_for(const automation::MemberInfo& info, const automation::Variant& result,
                         const std::vector<automation::Variant>& args, std::size_t given,
                         const DispatchLimits& limits);

// Parses request text, refusing it with ComError(invalid_arg) as soon as it goes past a bound
// (json::parse_error when it is not JSON). `outer_levels` more levels of nesting are allowed
// for a wrapper around requests, such as the HTTP body's {"calls":[...]}.
nlohmann::json parse_request(const std::string& text, const DispatchLimits& limits, std::size_t outer_levels = 0);

// One parsed request, run as handle_request runs a line, and its reply's text (no newline):
// the per-request work that every front door shares. Never throws; a reply longer than
// max_reply_bytes is replaced by an error reply saying so.
std::string answer_request(automation::Dispatch& target, const nlohmann::json& request, const DispatchLimits& limits);

// The text of an error reply, {"error":{"hresult":"0x...","description":...}}.
std::string error_reply_text(automation::HRESULT code, const std::string& description);

// True for a text with the shape of a member name (letters, digits, underscores; at most 64):
// only such a text is ever quoted back in a reply or a log line.
bool is_plain_name(const std::string& name);

// A reply's text, or the error reply saying it is longer than max_reply_bytes.
std::string reply_text(const nlohmann::json& reply, const DispatchLimits& limits);

enum class LineRead { line, too_long, end };

// Reads one line of `in` into `line`, without its newline. A line longer than max_bytes is
// read on to its end without being kept (too_long; `line` is left empty); `end` when the input
// has no more lines. At most max_bytes of a line are ever held.
LineRead read_request_line(std::istream& in, std::string& line, std::size_t max_bytes);

// Answers every line of `in` on `out` with exactly one reply line, flushing after each; a
// blank line or one beyond the limits gets an error reply and the loop goes on.
void run_dispatch_loop(automation::Dispatch& target, std::istream& in, std::ostream& out,
                       const DispatchLimits& limits = {});

}  // namespace kelvo::tools
