// Name lookup, argument-count checks and argument coercion shared by every dispatch table.
#include "platform/automation/dispatch.h"

#include "platform/automation/ascii.h"
#include "platform/automation/convert.h"

namespace kelvo::automation {

// Scans in table order, so if two names differ only in letter case, the first one listed wins.
DISPID Dispatch::GetIDOfName(const std::string& name) const {
  for (const auto& m : members())
    if (ascii_iequals(m.name, name)) return m.dispid;
  throw ComError(hr::unknown_name, "Unknown name: " + name);
}

// The reference points into the vector that members() returns, so it is good only as long as that
// vector is left unchanged.
const MemberInfo& Dispatch::member(DISPID dispid) const {
  for (const auto& m : members())
    if (m.dispid == dispid) return m;
  throw ComError(hr::member_not_found, "Member not found");
}

void check_dispatch_arg_count(const MemberInfo& info, std::size_t given) {
  auto min = static_cast<std::size_t>(info.required_params);
  // With one required and two optional parameters, 1 to 3 arguments pass, and a fourth gives
  // "takes 1 to 3 argument(s); 4 given".
  auto max = min + static_cast<std::size_t>(info.optional_params);
  if (given < min || given > max)
    throw ComError(hr::bad_param_count,
                   info.name + " takes " + std::to_string(min) +
                       (max != min ? " to " + std::to_string(max) : std::string()) +
                       " argument(s); " + std::to_string(given) + " given");
}

Variant coerce_argument(const Variant& value, ParamType type) {
  // Comes before the Null test so that a Variant parameter can still receive Null.
  if (type == ParamType::Variant || type == ParamType::Recordset) return value;
  // Without this, the conversions below would report Null as invalid_use_of_null rather than as a
  // type mismatch.
  if (value.is_null()) throw ComError(hr::type_mismatch, "Type mismatch");
  switch (type) {
    case ParamType::String: return Variant::text(to_text(value));
    case ParamType::Long: return Variant::i4(to_i4(value));
    case ParamType::Integer: return Variant::i2(to_i2(value));
    case ParamType::Boolean: return Variant::boolean(to_bool(value));
    case ParamType::Variant:
    case ParamType::Recordset: break;
  }
  return value;
}

namespace {
// A value that already has the parameter's type needs no coercion (and no copy).
bool has_type(const Variant& value, ParamType type) {
  switch (type) {
    case ParamType::Variant:
    case ParamType::Recordset: return true;
    case ParamType::String: return value.type() == VarType::BStr;
    case ParamType::Long: return value.type() == VarType::I4;
    case ParamType::Integer: return value.type() == VarType::I2;
    case ParamType::Boolean: return value.type() == VarType::Bool;
  }
  return false;
}
}  // namespace

void coerce_argument_at(const MemberInfo& info, std::size_t index, Variant& arg) {
  // The index test must come first, as it guards the read of types[index]; a parameter beyond the
  // list is left as it is.
  if (index >= info.types.size() || has_type(arg, info.types[index])) return;
  // An omitted optional argument travels as the missing marker, whatever its type.
  if (arg.is_missing() && index >= static_cast<std::size_t>(info.required_params)) return;
  // The conversion runs even for an in/out argument, whose result is then dropped, because a value
  // that cannot convert must still raise. A parameter beyond the end of by_ref counts as by value.
  Variant coerced = coerce_argument(arg, info.types[index]);
  if (index >= info.by_ref.size() || !info.by_ref[index]) arg = std::move(coerced);
}

void coerce_arguments(const MemberInfo& info, std::vector<Variant>& args) {
  // When one argument raises, those before it keep their converted values in the caller's vector.
  for (std::size_t i = 0; i < args.size(); ++i) coerce_argument_at(info, i, args[i]);
}

}  // namespace kelvo::automation
