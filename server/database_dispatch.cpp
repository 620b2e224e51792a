// The member table of Database, expanded from server/members.def: each member's description,
// and a call path made for it at compile time from the member function itself, which converts
// each argument once, straight into the function's typed parameter. The build fails when a
// member function and its description disagree (parameter count, a parameter's type or
// passing, the result's type).
#include "server/database_dispatch.h"

#include <cstddef>
#include <iterator>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/automation/convert.h"

namespace kelvo::server {

namespace {

using automation::Arguments;
using automation::ComError;
using automation::DISPID;
using automation::InvokeKind;
using automation::MemberInfo;
using automation::ParamType;
using automation::VarType;
namespace hr = automation::hr;

// ---- The description as constant data ----

struct ParamDescription {
  const char* name;
  ParamType type;
  bool by_ref;
  bool optional;
};

struct MemberDescription {
  const char* name;
  DISPID dispid;
  InvokeKind kind;
  ParamType result;
  const ParamDescription* params;
  std::size_t param_count;
  const char* const* columns;
  std::size_t column_count;
};

// Each member's parameters and columns, as arrays closed by an empty entry (an array cannot be
// empty), which the counts leave out.
#define KELVO_IN(type, name) ParamDescription{#name, ParamType::type, false, false},
#define KELVO_INOUT(type, name) ParamDescription{#name, ParamType::type, true, false},
#define KELVO_OPTIONAL(type, name) ParamDescription{#name, ParamType::type, true, true},
#define KELVO_COLUMN(name) name,
#define KELVO_NO_PARAM ParamDescription{nullptr, ParamType::Variant, false, false}
#define KELVO_METHOD(name, dispid, type, params, columns)         \
  constexpr ParamDescription name##_params[] = {params KELVO_NO_PARAM}; \
  constexpr const char* name##_columns[] = {columns nullptr};
// (Written out: a run of columns, once expanded, cannot be handed on as one argument.)
#define KELVO_GETTER(name, dispid, type, columns)      \
  constexpr ParamDescription name##_params[] = {KELVO_NO_PARAM}; \
  constexpr const char* name##_columns[] = {columns nullptr};
#include "server/members.def"
#undef KELVO_METHOD
#undef KELVO_GETTER
#undef KELVO_NO_PARAM

#define KELVO_DESCRIBE(name, dispid, kind, type)                                                          \
  MemberDescription{#name,         dispid, kind, ParamType::type, name##_params, std::size(name##_params) - 1, \
             name##_columns, std::size(name##_columns) - 1},
#define KELVO_METHOD(name, dispid, type, params, columns) KELVO_DESCRIBE(name, dispid, InvokeKind::Method, type)
#define KELVO_GETTER(name, dispid, type, columns) KELVO_DESCRIBE(name, dispid, InvokeKind::PropertyGet, type)
constexpr MemberDescription descriptions[] = {
#include "server/members.def"
};
#undef KELVO_METHOD
#undef KELVO_GETTER
#undef KELVO_DESCRIBE
#undef KELVO_IN
#undef KELVO_INOUT
#undef KELVO_OPTIONAL
#undef KELVO_COLUMN

constexpr std::size_t member_count = std::size(descriptions);

consteval std::size_t index_of(std::string_view name) {
  for (std::size_t i = 0; i < member_count; ++i)
    if (name == descriptions[i].name) return i;
  return member_count;
}

// ---- The C++ side of each member, checked against its description ----

template <typename F>
struct MemberTraits;
template <typename R, typename... P>
struct MemberTraits<R (Database::*)(P...)> {
  using Result = R;
  using Params = std::tuple<P...>;
  static constexpr std::size_t arity = sizeof...(P);
};
template <typename R, typename... P>
struct MemberTraits<R (Database::*)(P...) const> : MemberTraits<R (Database::*)(P...)> {};

// The described type a C++ parameter type stands for, and whether it is passed by reference.
template <typename P>
constexpr bool param_matches(const ParamDescription& p) {
  if constexpr (std::is_same_v<P, const std::string&>) return p.type == ParamType::String && !p.by_ref;
  else if constexpr (std::is_same_v<P, std::string&>) return p.type == ParamType::String && p.by_ref;
  else if constexpr (std::is_same_v<P, std::int32_t>) return p.type == ParamType::Long && !p.by_ref;
  else if constexpr (std::is_same_v<P, std::int16_t>) return p.type == ParamType::Integer && !p.by_ref;
  else if constexpr (std::is_same_v<P, bool>) return p.type == ParamType::Boolean && !p.by_ref;
  // A Variant parameter is never written by the member, so it may be described either way.
  else if constexpr (std::is_same_v<P, const Variant&>) return p.type == ParamType::Variant;
  else return false;
}

template <typename R>
constexpr bool result_matches(ParamType t) {
  if constexpr (std::is_same_v<R, std::string>) return t == ParamType::String;
  else if constexpr (std::is_same_v<R, std::int32_t>) return t == ParamType::Long;
  else if constexpr (std::is_same_v<R, std::int16_t>) return t == ParamType::Integer;
  else if constexpr (std::is_same_v<R, bool>) return t == ParamType::Boolean;
  else if constexpr (std::is_same_v<R, Variant>) return t == ParamType::Variant;
  else if constexpr (std::is_same_v<R, RecordsetRef>) return t == ParamType::Recordset;
  else return false;
}

template <typename Traits, std::size_t... I>
constexpr bool params_match(const MemberDescription& described, std::index_sequence<I...>) {
  return ((param_matches<std::tuple_element_t<I, typename Traits::Params>>(described.params[I])) && ...);
}

template <auto Fn, std::size_t Index>
constexpr bool description_matches() {
  using Traits = MemberTraits<decltype(Fn)>;
  if constexpr (Index >= member_count) {
    return false;
  } else {
    constexpr const MemberDescription& described = descriptions[Index];
    if constexpr (Traits::arity != described.param_count) return false;
    else
      return result_matches<typename Traits::Result>(described.result) &&
             params_match<Traits>(described, std::make_index_sequence<Traits::arity>{});
  }
}

// ---- Converting one argument into its parameter ----

[[noreturn]] void mismatch() { throw ComError(hr::type_mismatch, "Type mismatch"); }

// Automation's coercion of an argument to a typed parameter: Null cannot be held by one.
const Variant& typed(const Variant& v) {
  if (v.is_null()) mismatch();
  return v;
}

// Argument i of a call as parameter type P; constructed first to last, each argument read and
// converted once, a failure naming its argument (ArgumentError). An argument already of its type
// is used where it lies (the call's arguments stay put until it returns).
template <typename P>
struct Param;

// (A Param is moved into place after it is made, so it points only into the arguments, never
// into itself.)
template <>
struct Param<const std::string&> {
  Param(Arguments& args, std::size_t i) {
    args.convert(i, [&](const Variant& v) {
      if (typed(v).type() == VarType::BStr)
        borrowed = &v.as_text();
      else
        owned = automation::to_text(v);
    });
  }
  const std::string& get() { return borrowed ? *borrowed : owned; }
  std::string owned;
  const std::string* borrowed = nullptr;
};

// An in/out text: the member works on its own copy; the caller's argument stays as passed.
template <>
struct Param<std::string&> {
  Param(Arguments& args, std::size_t i)
      : text(args.convert(i, [](const Variant& v) { return automation::to_text(typed(v)); })) {}
  std::string& get() { return text; }
  std::string text;
};

template <>
struct Param<std::int32_t> {
  Param(Arguments& args, std::size_t i)
      : value(args.convert(i, [](const Variant& v) { return automation::to_i4(typed(v)); })) {}
  std::int32_t get() { return value; }
  std::int32_t value;
};

template <>
struct Param<std::int16_t> {
  Param(Arguments& args, std::size_t i)
      : value(args.convert(i, [](const Variant& v) { return automation::to_i2(typed(v)); })) {}
  std::int16_t get() { return value; }
  std::int16_t value;
};

template <>
struct Param<bool> {
  Param(Arguments& args, std::size_t i)
      : value(args.convert(i, [](const Variant& v) { return automation::to_bool(typed(v)); })) {}
  bool get() { return value; }
  bool value;
};

// Taken as it is; an omitted optional argument is the missing marker.
template <>
struct Param<const Variant&> {
  Param(Arguments& args, std::size_t i) : value(i < args.size() ? &args.at(i) : &missing()) {}
  const Variant& get() { return *value; }
  static const Variant& missing() {
    static const Variant marker = Variant::missing();
    return marker;
  }
  const Variant* value;
};

Variant as_result(std::string&& v) { return Variant::text(std::move(v)); }
Variant as_result(std::int32_t v) { return Variant::i4(v); }
Variant as_result(std::int16_t v) { return Variant::i2(v); }
Variant as_result(bool v) { return Variant::boolean(v); }
Variant as_result(Variant&& v) { return std::move(v); }
Variant as_result(RecordsetRef&& v) { return Variant::object(std::move(v)); }

template <auto Fn, std::size_t... I>
Variant call_member(Database& db, Arguments& args, std::index_sequence<I...>) {
  using Params = typename MemberTraits<decltype(Fn)>::Params;
  // A braced list is evaluated left to right, so the arguments are converted first to last.
  std::tuple<Param<std::tuple_element_t<I, Params>>...> params{Param<std::tuple_element_t<I, Params>>(args, I)...};
  return as_result((db.*Fn)(std::get<I>(params).get()...));
}

using Handler = Variant (*)(Database&, Arguments&);

template <auto Fn, std::size_t Index>
Variant invoke(Database& db, Arguments& args) {
  static_assert(description_matches<Fn, Index>(),
                "a member function of Database differs from its description in server/members.def");
  return call_member<Fn>(db, args, std::make_index_sequence<MemberTraits<decltype(Fn)>::arity>{});
}

#define KELVO_METHOD(name, ...) &invoke<&Database::name, index_of(#name)>,
#define KELVO_GETTER(name, ...) &invoke<&Database::name, index_of(#name)>,
constexpr Handler handlers[] = {
#include "server/members.def"
};
#undef KELVO_METHOD
#undef KELVO_GETTER
static_assert(std::size(handlers) == member_count);

std::vector<MemberInfo> build_member_infos() {
  std::vector<MemberInfo> infos;
  infos.reserve(member_count);
  for (const MemberDescription& described : descriptions) {
    MemberInfo info;
    info.name = described.name;
    info.dispid = described.dispid;
    info.kind = described.kind;
    for (std::size_t p = 0; p < described.param_count; ++p) {
      const ParamDescription& param = described.params[p];
      (param.optional ? info.optional_params : info.required_params) += 1;
      info.by_ref.push_back(param.by_ref);
      info.types.push_back(param.type);
      info.param_names.emplace_back(param.name);
    }
    info.result = described.result;
    for (std::size_t c = 0; c < described.column_count; ++c) info.columns.emplace_back(described.columns[c]);
    infos.push_back(std::move(info));
  }
  return infos;
}

}  // namespace

const std::vector<MemberInfo>& database_members() {
  static const std::vector<MemberInfo> infos = build_member_infos();
  return infos;
}

Variant DatabaseDispatch::Invoke(DISPID dispid, std::vector<Variant>& args) {
  Arguments given(args);
  return Invoke(dispid, given);
}

Variant DatabaseDispatch::Invoke(DISPID dispid, Arguments& args) {
  for (std::size_t i = 0; i < member_count; ++i) {
    if (descriptions[i].dispid != dispid) continue;
    automation::check_dispatch_arg_count(database_members()[i], args.size());
    return handlers[i](*target_, args);
  }
  throw ComError(hr::member_not_found, "Member not found");
}

std::shared_ptr<DatabaseDispatch> make_database_dispatch() {
  return std::make_shared<DatabaseDispatch>(std::make_shared<Database>());
}

std::shared_ptr<DatabaseDispatch> make_database_dispatch(const std::string& udl_path) {
  return std::make_shared<DatabaseDispatch>(std::make_shared<Database>(udl_path));
}

}  // namespace kelvo::server
