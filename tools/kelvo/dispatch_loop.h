// The JSON-lines front door: one request per line in, one reply per line out.
#pragma once

#include <iosfwd>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/automation/dispatch.h"

namespace kelvo::tools {

// {"member":"AddTest","args":[...]} -> {"result":...,"args":[...]} or {"error":{...}}. The reply's
// "args" has one entry per argument given: an in/out argument's value after the call, null for
// a by-value one.
// Never throws: a malformed line, an unknown member, a wrong argument count or a member that
// raised all become error replies.
nlohmann::json handle_request(automation::Dispatch& target, const std::string& line);

// Answers every line of `in` on `out`, flushing after each reply; blank lines are skipped.
void run_dispatch_loop(automation::Dispatch& target, std::istream& in, std::ostream& out);

}  // namespace kelvo::tools
