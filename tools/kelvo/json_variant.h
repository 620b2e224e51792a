// The JSON form of Variants used by `kelvo dispatch`: typed replies, typed or plain requests.
#pragma once

#include <cstddef>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/automation/variant.h"

namespace kelvo::tools {

using nlohmann::json;
using automation::Variant;

// Nesting bounds of the JSON form, checked before any recursion. A request nests at most
// max_request_depth levels and an array has at most max_array_dims dimensions; a reply
// carries a request's values a few levels deeper, and nothing deeper than max_reply_depth.
constexpr std::size_t max_request_depth = 64;
constexpr std::size_t max_array_dims = 60;
constexpr std::size_t max_reply_depth = 128;

// How long a reply may grow while it is built. Encoding stops with ComError(out_of_memory)
// as soon as the reply is sure to be longer than max_bytes, before it is all in memory.
struct ReplyBudget {
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
  std::size_t at_least = 0;  // bytes the reply's text is already known to need
};

// {"vt":"I4","v":5}, {"vt":"Array","bounds":[[0,2],[0,1]],"v":[[...],...]},
// {"vt":"Recordset","fields":[...],"rows":[[...]]} (the rows from the current position on).
// A value nested deeper than max_reply_depth raises ComError(invalid_arg).
json to_json(const Variant& v);
json to_json(const Variant& v, ReplyBudget& budget);

// Typed form, or plain JSON: string BStr, whole number I4, fraction R8, true/false Bool,
// null Null, a list of lists a two-dimensional array, a flat list a one-dimensional one.
// Anything else, or nesting beyond max_request_depth, raises ComError(invalid_arg); a number
// outside its type's range raises ComError(overflow).
Variant from_json(const json& j);

// A whole number written without point or exponent but too large for 64 bits, which the JSON
// parser can hand over only as a double: kept as this marker (a binary value, which JSON text
// cannot hold), so that as a plain value it raises overflow like any whole number beyond I4,
// while a typed R8 still reads its value.
json whole_number_beyond_64_bits(double value);

}  // namespace kelvo::tools
