// Listing the members of the data service from its member table.
#include "tools/kelvo/members_command.h"

#include <cstdio>
#include <ostream>

namespace kelvo::tools {

using automation::MemberInfo;
using automation::ParamType;

const char* type_name(ParamType type) {
  switch (type) {
    case ParamType::String: return "String";
    case ParamType::Long: return "Long";
    case ParamType::Integer: return "Integer";
    case ParamType::Boolean: return "Boolean";
    case ParamType::Variant: return "Variant";
    case ParamType::Recordset: return "Recordset";
  }
  // A value outside the named enumerators still gets a printable name, so callers can append the
  // result without testing for null.
  return "Variant";
}

namespace {

// Builds the text that the listing and the help summary share. A property returns early and shows
// no parameter list, even if its types are filled in.
std::string signature(const MemberInfo& m) {
  std::string text = m.name;
  if (m.kind == automation::InvokeKind::PropertyGet) return text + " (property)";
  text += '(';
  for (std::size_t p = 0; p < m.types.size(); ++p) {
    if (p) text += ", ";
    // A parameter without a name is numbered from one: three types with two names make the last
    // one "arg3".
    text += p < m.param_names.size() ? m.param_names[p] : "arg" + std::to_string(p + 1);
    text += ' ';
    text += type_name(m.types[p]);
    if (p < m.by_ref.size() && m.by_ref[p]) text += " in/out";
    // Required parameters come first, so with required_params 2 the positions 0 and 1 are plain
    // and those from 2 on are optional.
    if (static_cast<int>(p) >= m.required_params) text += " optional";
  }
  return text + ')';
}

// The cast shows a negative ID as its two's complement: -4 becomes 0xFFFFFFFC.
std::string dispid_text(automation::DISPID id) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(id));
  return buffer;
}

}  // namespace

void print_members(const std::vector<MemberInfo>& members, std::ostream& out) {
  for (const MemberInfo& m : members) {
    out << signature(m) << " -> " << type_name(m.result) << "  [DISPID " << dispid_text(m.dispid) << "]\n";
    if (m.columns.empty()) continue;
    out << "    columns:";
    for (std::size_t c = 0; c < m.columns.size(); ++c) out << ' ' << (m.columns[c].empty() ? "(empty)" : m.columns[c]);
    if (m.result == ParamType::Recordset) out << " ...";
    out << '\n';
  }
}

std::string member_summary(const std::vector<MemberInfo>& members) {
  std::string text = "Members:\n";
  for (const MemberInfo& m : members) text += "  " + signature(m) + " -> " + type_name(m.result) + "\n";
  return text;
}

}  // namespace kelvo::tools
