// The JSON form of Variants used by `kelvo dispatch`: typed replies, typed or plain requests.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/automation/variant.h"

namespace kelvo::tools {

using nlohmann::json;
using automation::Variant;

// {"vt":"I4","v":5}, {"vt":"Array","bounds":[[0,2],[0,1]],"v":[[...],...]},
// {"vt":"Recordset","fields":[...],"rows":[[...]]} (the rows from the current position on).
json to_json(const Variant& v);

// Typed form, or plain JSON: string BStr, whole number I4, fraction R8, true/false Bool,
// null Null, a list of lists a two-dimensional array, a flat list a one-dimensional one.
// Anything else raises ComError(invalid_arg).
Variant from_json(const json& j);

}  // namespace kelvo::tools
