// Name lookup and argument-count checks shared by every dispatch table.
#include "platform/automation/dispatch.h"

#include <cctype>

namespace kelvo::automation {

namespace {
bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}
}  // namespace

DISPID Dispatch::GetIDOfName(const std::string& name) const {
  for (const auto& m : members())
    if (same_name(m.name, name)) return m.dispid;
  throw ComError(hr::unknown_name, "Unknown name: " + name);
}

const MemberInfo& Dispatch::member(DISPID dispid) const {
  for (const auto& m : members())
    if (m.dispid == dispid) return m;
  throw ComError(hr::member_not_found, "Member not found");
}

void check_dispatch_arg_count(const MemberInfo& info, std::size_t given) {
  auto min = static_cast<std::size_t>(info.required_params);
  auto max = min + static_cast<std::size_t>(info.optional_params);
  if (given < min || given > max)
    throw ComError(hr::bad_param_count,
                   info.name + " takes " + std::to_string(min) +
                       (max != min ? " to " + std::to_string(max) : std::string()) +
                       " argument(s); " + std::to_string(given) + " given");
}

}  // namespace kelvo::automation
