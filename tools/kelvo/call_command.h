// `kelvo call MEMBER ARGS...`: one member called from a shell, its reply shown for a person.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/automation/dispatch.h"

namespace kelvo::tools {

struct CallOptions {
  std::string udl;
  std::string member;
  std::vector<std::string> args;
  bool json_args = false;   // each argument is a JSON value (typed or plain form)
  bool json_reply = false;  // print the typed JSON reply instead of text and tables
};

// Each argument is passed as the text typed, so a String parameter gets it exactly ("1.50",
// "null") and the member's own argument coercion converts it for a number or Boolean
// parameter. The result is printed as text, a table for an array or recordset, then any
// in/out argument's value; an error goes to `err`. Returns the exit status.
int run_call_command(automation::Dispatch& target, const CallOptions& options, std::ostream& out,
                     std::ostream& err);

}  // namespace kelvo::tools
