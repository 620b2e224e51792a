// Converting Variants to and from their JSON form.
#include "tools/kelvo/json_variant.h"

#include <cmath>
#include <functional>

#include "platform/automation/ole_date.h"
#include "platform/data/recordset.h"

namespace kelvo::tools {

using automation::ArrayBound;
using automation::ComError;
using automation::SafeArray;
using automation::VarType;
namespace hr = automation::hr;

namespace {

[[noreturn]] void bad(const std::string& what) { throw ComError(hr::invalid_arg, "Bad value: " + what); }

json array_to_json(const SafeArray& a) {
  json bounds = json::array();
  for (const auto& b : a.bounds()) bounds.push_back({b.lower, b.upper()});
  // Nested lists, first index outermost.
  std::size_t flat = 0;
  std::function<json(std::size_t)> level = [&](std::size_t dim) -> json {
    json out = json::array();
    for (std::int32_t i = 0; i < a.bound(dim).count; ++i)
      out.push_back(dim + 1 == a.dims() ? to_json(a.elements()[flat++]) : level(dim + 1));
    return out;
  };
  return {{"vt", "Array"}, {"bounds", bounds}, {"v", a.dims() ? level(0) : json::array()}};
}

json recordset_to_json(const automation::ObjectRef& obj) {
  auto rs = std::dynamic_pointer_cast<data::Recordset>(obj);
  if (!rs) return {{"vt", "Object"}, {"type", obj->type_name()}};
  json rows = json::array();
  if (rs->IsOpen()) {
    while (!rs->Eof()) {
      json row = json::array();
      for (int i = 0; i < rs->FieldCount(); ++i) row.push_back(to_json(rs->Value(i)));
      rows.push_back(std::move(row));
      rs->MoveNext();
    }
  }
  return {{"vt", "Recordset"}, {"fields", rs->FieldNames()}, {"rows", rows}};
}

// Shape of nested lists: the count at each depth, read along the first elements. An empty list
// ends it: nothing below an empty dimension can be seen.
std::vector<std::int32_t> shape_of(const json& lists) {
  std::vector<std::int32_t> shape;
  for (const json* level = &lists; level->is_array(); level = &level->front()) {
    shape.push_back(static_cast<std::int32_t>(level->size()));
    if (level->empty()) break;
  }
  return shape;
}

// Every list at one depth has the shape's count and every value sits at the full depth, so
// ragged lists (of different lengths or depths) are refused.
void check_shape(const json& j, const std::vector<std::int32_t>& shape, std::size_t depth) {
  if (depth == shape.size()) {
    if (j.is_array()) bad("rows of different lengths");
    return;
  }
  if (!j.is_array() || static_cast<std::int32_t>(j.size()) != shape[depth]) bad("rows of different lengths");
  for (const auto& e : j) check_shape(e, shape, depth + 1);
}

void fill(const json& j, std::vector<Variant>& out) {
  for (const auto& e : j) {
    if (e.is_array()) fill(e, out);
    else out.push_back(from_json(e));
  }
}

// One [lower, upper] pair of "bounds"; both must be 32-bit and give a count of zero or more.
ArrayBound bound_from_json(const json& pair) {
  if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() || !pair[1].is_number_integer())
    bad("bounds");
  auto in_range = [](const json& n) {
    if (n.is_number_unsigned()) return n.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT32_MAX);
    auto v = n.get<std::int64_t>();
    return v >= INT32_MIN && v <= INT32_MAX;
  };
  if (!in_range(pair[0]) || !in_range(pair[1])) bad("bounds");
  std::int64_t lower = pair[0].get<std::int64_t>(), upper = pair[1].get<std::int64_t>();
  std::int64_t count = upper - lower + 1;
  if (count < 0 || count > INT32_MAX) bad("bounds");
  return {static_cast<std::int32_t>(lower), static_cast<std::int32_t>(count)};
}

Variant array_from_lists(const json& lists, const json* bounds) {
  std::vector<std::int32_t> shape = shape_of(lists);
  check_shape(lists, shape, 0);
  std::vector<ArrayBound> b;
  for (std::int32_t count : shape) b.push_back({0, count});
  if (bounds) {
    // Dimensions below an empty one are known from the bounds alone.
    const bool hidden_below = shape.back() == 0;
    if (!bounds->is_array() || bounds->size() < b.size() || (bounds->size() > b.size() && !hidden_below))
      bad("bounds do not match the values");
    for (std::size_t d = 0; d < bounds->size(); ++d) {
      ArrayBound given = bound_from_json((*bounds)[d]);
      if (d >= shape.size()) b.push_back(given);
      else if (given.count != b[d].count) bad("bounds do not match the values");
      else b[d].lower = given.lower;
    }
  }
  SafeArray a(b);
  std::vector<Variant> flat;
  fill(lists, flat);
  if (flat.size() != a.size()) bad("array values");
  a.elements() = std::move(flat);
  return Variant::array(std::move(a));
}

Variant typed_from_json(const json& j) {
  const std::string vt = j.at("vt").get<std::string>();
  const json* v = j.contains("v") ? &j.at("v") : nullptr;
  auto need = [&](bool ok) {
    if (!v || !ok) bad("value of " + vt);
  };
  if (vt == "Empty") return Variant();
  if (vt == "Null") return Variant::null();
  if (vt == "I2") {
    need(v && v->is_number_integer());
    auto n = v->get<std::int64_t>();
    if (n < -32768 || n > 32767) throw ComError(hr::overflow, "Overflow");
    return Variant::i2(static_cast<std::int16_t>(n));
  }
  if (vt == "I4") {
    need(v && v->is_number_integer());
    auto n = v->get<std::int64_t>();
    if (n < INT32_MIN || n > INT32_MAX) throw ComError(hr::overflow, "Overflow");
    return Variant::i4(static_cast<std::int32_t>(n));
  }
  if (vt == "R8") { need(v && v->is_number()); return Variant::r8(v->get<double>()); }
  if (vt == "Bool") { need(v && v->is_boolean()); return Variant::boolean(v->get<bool>()); }
  if (vt == "BStr") { need(v && v->is_string()); return Variant::text(v->get<std::string>()); }
  if (vt == "Date") { need(v && v->is_string()); return Variant::date(automation::parse_iso_date(v->get<std::string>())); }
  if (vt == "Error") { need(v && v->is_number_integer()); return Variant::error(static_cast<automation::HRESULT>(v->get<std::int64_t>())); }
  if (vt == "Array") {
    if (!v || v->is_null()) return Variant::empty_array();
    need(v->is_array());
    return array_from_lists(*v, j.contains("bounds") ? &j.at("bounds") : nullptr);
  }
  bad("unknown type " + vt);
}

}  // namespace

json to_json(const Variant& v) {
  switch (v.type()) {
    case VarType::Empty: return {{"vt", "Empty"}};
    case VarType::Null: return {{"vt", "Null"}};
    case VarType::I2: return {{"vt", "I2"}, {"v", v.as_i2()}};
    case VarType::I4: return {{"vt", "I4"}, {"v", v.as_i4()}};
    case VarType::R8:
      return {{"vt", "R8"}, {"v", std::isfinite(v.as_r8()) ? json(v.as_r8()) : json(nullptr)}};
    case VarType::Bool: return {{"vt", "Bool"}, {"v", v.as_bool()}};
    case VarType::Date: return {{"vt", "Date"}, {"v", automation::iso_date_text(v.as_date())}};
    case VarType::BStr: return {{"vt", "BStr"}, {"v", v.as_text()}};
    case VarType::Error: return {{"vt", "Error"}, {"v", v.as_error()}};
    case VarType::Array:
      if (!v.as_array()) return {{"vt", "Array"}, {"v", nullptr}};
      return array_to_json(*v.as_array());
    case VarType::Object:
      if (!v.as_object()) return {{"vt", "Recordset"}, {"v", nullptr}};
      return recordset_to_json(v.as_object());
  }
  return nullptr;
}

Variant from_json(const json& j) {
  switch (j.type()) {
    case json::value_t::null: return Variant::null();
    case json::value_t::boolean: return Variant::boolean(j.get<bool>());
    case json::value_t::string: return Variant::text(j.get<std::string>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: {
      if (j.is_number_unsigned() && j.get<std::uint64_t>() > INT32_MAX) throw ComError(hr::overflow, "Overflow");
      auto n = j.get<std::int64_t>();
      if (n < INT32_MIN || n > INT32_MAX) throw ComError(hr::overflow, "Overflow");
      return Variant::i4(static_cast<std::int32_t>(n));
    }
    case json::value_t::number_float: return Variant::r8(j.get<double>());
    case json::value_t::array: return array_from_lists(j, nullptr);
    case json::value_t::object:
      if (j.contains("vt") && j.at("vt").is_string()) return typed_from_json(j);
      bad("an object without \"vt\"");
    default: bad("unsupported JSON value");
  }
}

}  // namespace kelvo::tools
