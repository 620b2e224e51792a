// `kelvo members`: every member of the data service with its parameters, result and columns,
// as the member table describes them.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/automation/dispatch.h"

namespace kelvo::tools {

// The name of a described type: "String", "Long", "Integer", "Boolean", "Variant", "Recordset".
const char* type_name(automation::ParamType type);

// One line per member: "AddTest(strTestName String, ..., strFolderName String in/out, ...) ->
// Long", a property marked as one, then its DISPID; an array or recordset result is followed by
// a line naming its columns.
void print_members(const std::vector<automation::MemberInfo>& members, std::ostream& out);

// The members' names and parameters in one line each, for a command's help text.
std::string member_summary(const std::vector<automation::MemberInfo>& members);

}  // namespace kelvo::tools
