// Late-bound calls by member name or DISPID (the IDispatch shape), and a member table that
// implements it for a C++ class.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/variant.h"

namespace kelvo::automation {

using DISPID = std::int32_t;

enum class InvokeKind { Method, PropertyGet };

// The declared type of a parameter: a Variant parameter takes any value as it is; the others
// are coerced before the member runs (see coerce_argument).
enum class ParamType { Variant, String, Long, Integer, Boolean };

struct MemberInfo {
  std::string name;
  DISPID dispid = 0;
  InvokeKind kind = InvokeKind::Method;
  int required_params = 0;
  int optional_params = 0;      // trailing optional parameters
  std::vector<bool> by_ref;     // per parameter: in/out (its value after the call is returned)
  std::vector<ParamType> types = {};  // per parameter; a parameter not listed is a Variant
};

// Automation's coercion of an argument to its parameter's declared type: String, Long,
// Integer and Boolean convert as the conversions of convert.h do, except that Null is a type
// mismatch there (no Null can be held by a typed parameter). Variant takes the value as it is.
Variant coerce_argument(const Variant& value, ParamType type);

// Coerces argument `index` of a call to `info` to its declared type. A by-value argument is
// replaced by its coerced value; an in/out one is checked and left as the caller passed it.
void coerce_argument_at(const MemberInfo& info, std::size_t index, Variant& arg);

// Coerces the given arguments first to last, so the first that cannot be coerced is the one
// reported.
void coerce_arguments(const MemberInfo& info, std::vector<Variant>& args);

// An object callable by name. Invoke takes the arguments in declaration order; an omitted
// optional argument is simply left out (the table passes Variant::missing() for it).
// Arguments passed by reference are updated in place.
class Dispatch : public Object {
 public:
  virtual const std::vector<MemberInfo>& members() const = 0;
  // Case-insensitive, as automation matches names; unknown_name when there is none.
  DISPID GetIDOfName(const std::string& name) const;
  const MemberInfo& member(DISPID dispid) const;  // member_not_found when unknown
  virtual Variant Invoke(DISPID dispid, std::vector<Variant>& args) = 0;
  Variant Invoke(const std::string& name, std::vector<Variant>& args) {
    return Invoke(GetIDOfName(name), args);
  }
};

// A Dispatch over an instance of T, built from a table of members and their handlers.
template <typename T>
class DispatchTable : public Dispatch {
 public:
  using Handler = std::function<Variant(T&, std::vector<Variant>&)>;
  struct Entry {
    MemberInfo info;
    Handler handler;
  };

  DispatchTable(std::shared_ptr<const std::vector<Entry>> entries, std::shared_ptr<T> target)
      : entries_(std::move(entries)), target_(std::move(target)) {
    for (const auto& e : *entries_) infos_.push_back(e.info);
  }

  std::string type_name() const override { return "Dispatch"; }
  const std::vector<MemberInfo>& members() const override { return infos_; }
  T& target() { return *target_; }

  Variant Invoke(DISPID dispid, std::vector<Variant>& args) override {
    for (const auto& e : *entries_) {
      if (e.info.dispid != dispid) continue;
      check_arg_count(e.info, args);
      coerce_arguments(e.info, args);
      while (static_cast<int>(args.size()) < e.info.required_params + e.info.optional_params)
        args.push_back(Variant::missing());
      return e.handler(*target_, args);
    }
    throw ComError(hr::member_not_found, "Member not found");
  }
  using Dispatch::Invoke;

 private:
  static void check_arg_count(const MemberInfo& info, const std::vector<Variant>& args);
  std::shared_ptr<const std::vector<Entry>> entries_;
  std::shared_ptr<T> target_;
  std::vector<MemberInfo> infos_;
};

void check_dispatch_arg_count(const MemberInfo& info, std::size_t given);

template <typename T>
void DispatchTable<T>::check_arg_count(const MemberInfo& info, const std::vector<Variant>& args) {
  check_dispatch_arg_count(info, args.size());
}

}  // namespace kelvo::automation
