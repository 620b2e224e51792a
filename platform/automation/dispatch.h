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

// The declared type of a parameter or a result: a Variant parameter takes any value as it is;
// the others are coerced before the member runs (see coerce_argument). Recordset is a result
// type only (an object, or none).
enum class ParamType { Variant, String, Long, Integer, Boolean, Recordset };

struct MemberInfo {
  std::string name;
  DISPID dispid = 0;
  InvokeKind kind = InvokeKind::Method;
  int required_params = 0;
  int optional_params = 0;      // trailing optional parameters
  std::vector<bool> by_ref;     // per parameter: in/out (its value after the call is returned)
  std::vector<ParamType> types = {};  // per parameter; a parameter not listed is a Variant
  // What a person reads about the member (listings, table headings); not used by a call.
  std::vector<std::string> param_names = {};
  ParamType result = ParamType::Variant;
  std::vector<std::string> columns = {};  // an array or recordset result's columns, when known
};

// A failure to read or convert one argument of a call (a type mismatch, an overflow): the code
// and description of the failure, and which argument it was (its place in declaration order), so
// an automation caller can be told the argument's position.
class ArgumentError : public ComError {
 public:
  ArgumentError(const ComError& failure, std::size_t index)
      : ComError(failure.code(), failure.description()), index_(index) {}
  std::size_t index() const noexcept { return index_; }

 private:
  std::size_t index_;
};

// The arguments of one call, in declaration order. They live in a vector the caller owns (so
// in/out values can be read back after the call); a reader, when given, turns each argument
// into its Variant only when the member first asks for it, so the first argument that cannot
// be read or coerced is the one reported, and nothing of a call that cannot happen is read.
class Arguments {
 public:
  using Reader = Variant (*)(const void* source, std::size_t index);

  // Arguments already read.
  explicit Arguments(std::vector<Variant>& values) : values_(values), count_(values.size()) {}
  // `count` arguments read on demand from `source` by `read`, into `values` (emptied first).
  Arguments(std::vector<Variant>& values, std::size_t count, Reader read, const void* source)
      : values_(values), count_(count), read_(read), source_(source) {
    values_.clear();
    values_.reserve(count);
  }

  std::size_t size() const { return count_; }
  // Argument i (i < size()); the ones before it are read first. An argument that cannot be
  // read is an ArgumentError naming it.
  Variant& at(std::size_t i) {
    while (values_.size() <= i) {
      try {
        values_.push_back(read_(source_, values_.size()));
      } catch (const ComError& e) {
        throw ArgumentError(e, values_.size());
      }
    }
    return values_[i];
  }
  // Argument i handed to `convert` (which turns it into its parameter); a failure of the
  // conversion is an ArgumentError naming argument i.
  template <typename Convert>
  decltype(auto) convert(std::size_t i, Convert&& convert) {
    Variant& value = at(i);
    try {
      return convert(value);
    } catch (const ArgumentError&) {
      throw;
    } catch (const ComError& e) {
      throw ArgumentError(e, i);
    }
  }
  // Every argument, read.
  std::vector<Variant>& all() {
    if (count_) at(count_ - 1);
    return values_;
  }

 private:
  std::vector<Variant>& values_;
  std::size_t count_;
  Reader read_ = nullptr;
  const void* source_ = nullptr;
};

// Automation's coercion of an argument to its parameter's declared type: String, Long,
// Integer and Boolean convert as the conversions of convert.h do, except that Null is a type
// mismatch there (no Null can be held by a typed parameter). Variant takes the value as it is.
Variant coerce_argument(const Variant& value, ParamType type);

// Coerces argument `index` of a call to `info` to its declared type. A by-value argument is
// replaced by its coerced value; an in/out one is checked and left as the caller passed it.
void coerce_argument_at(const MemberInfo& info, std::size_t index, Variant& arg);

// Refuses (bad_param_count) a call with fewer arguments than the member requires or more than
// it takes.
void check_dispatch_arg_count(const MemberInfo& info, std::size_t given);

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
  // The same with arguments that may still be unread: an object that converts each argument
  // straight into its parameter overrides this; by default every argument is read first.
  virtual Variant Invoke(DISPID dispid, Arguments& args) { return Invoke(dispid, args.all()); }
  Variant Invoke(const std::string& name, std::vector<Variant>& args) {
    return Invoke(GetIDOfName(name), args);
  }
};

// A Dispatch over an instance of T, built from a table of members and handlers that take the
// coerced arguments as Variants (for small objects; a class with typed member functions binds
// them directly, see server/database_dispatch.cpp).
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
    Arguments given(args);
    return Invoke(dispid, given);
  }
  Variant Invoke(DISPID dispid, Arguments& args) override {
    for (const auto& e : *entries_) {
      if (e.info.dispid != dispid) continue;
      check_dispatch_arg_count(e.info, args.size());
      for (std::size_t i = 0; i < args.size(); ++i)
        args.convert(i, [&](Variant& value) { coerce_argument_at(e.info, i, value); });
      std::vector<Variant>& values = args.all();
      while (static_cast<int>(values.size()) < e.info.required_params + e.info.optional_params)
        values.push_back(Variant::missing());
      return e.handler(*target_, values);
    }
    throw ComError(hr::member_not_found, "Member not found");
  }
  using Dispatch::Invoke;

 private:
  std::shared_ptr<const std::vector<Entry>> entries_;
  std::shared_ptr<T> target_;
  std::vector<MemberInfo> infos_;
};

}  // namespace kelvo::automation
