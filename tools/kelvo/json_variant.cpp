// Converting Variants to and from their JSON form.
#include "tools/kelvo/json_variant.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/automation/ascii.h"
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
[[noreturn]] void overflow() { throw ComError(hr::overflow, "Overflow"); }

// ---- Encoding ----

// The shortest typed form ({"vt":"Null"}): every value adds at least this much to a reply.
constexpr std::size_t least_value_bytes = 13;

class Encoder {
 public:
  explicit Encoder(ReplyBudget& budget) : budget_(budget) {}

  // `depth`: the JSON levels that enclose the value's own object.
  json value(const Variant& v, std::size_t depth) {
    if (depth + 1 > max_reply_depth) bad("nested deeper than " + std::to_string(max_reply_depth) + " levels");
    spend(least_value_bytes);
    switch (v.type()) {
      case VarType::Empty: return {{"vt", "Empty"}};
      case VarType::Null: return {{"vt", "Null"}};
      case VarType::I2: return {{"vt", "I2"}, {"v", v.as_i2()}};
      case VarType::I4: return {{"vt", "I4"}, {"v", v.as_i4()}};
      case VarType::R8:
        return {{"vt", "R8"}, {"v", std::isfinite(v.as_r8()) ? json(v.as_r8()) : json(nullptr)}};
      case VarType::Bool: return {{"vt", "Bool"}, {"v", v.as_bool()}};
      case VarType::Date: return {{"vt", "Date"}, {"v", automation::iso_date_text(v.as_date())}};
      case VarType::BStr: spend(v.as_text().size()); return {{"vt", "BStr"}, {"v", v.as_text()}};
      case VarType::Error: return {{"vt", "Error"}, {"v", v.as_error()}};
      case VarType::Array:
        if (!v.as_array()) return {{"vt", "Array"}, {"v", nullptr}};
        return array(*v.as_array(), depth);
      case VarType::Object:
        if (!v.as_object()) return {{"vt", "Recordset"}, {"v", nullptr}};
        return recordset(v.as_object(), depth);
    }
    return nullptr;
  }

 private:
  void spend(std::size_t bytes) {
    budget_.at_least += bytes;
    if (budget_.at_least > budget_.max_bytes)
      throw ComError(hr::out_of_memory,
                     "The reply would be longer than the limit of " + std::to_string(budget_.max_bytes) + " bytes");
  }

  json array(const SafeArray& a, std::size_t depth) {
    // The object, then one list per dimension, then each element's own object.
    if (depth + 1 + a.dims() + 1 > max_reply_depth)
      bad("nested deeper than " + std::to_string(max_reply_depth) + " levels");
    json bounds = json::array();
    for (const auto& b : a.bounds()) bounds.push_back({b.lower, b.upper()});
    std::size_t flat = 0;
    json values = a.dims() ? level(a, 0, flat, depth + 1) : json::array();
    return {{"vt", "Array"}, {"bounds", std::move(bounds)}, {"v", std::move(values)}};
  }

  // Nested lists, first index outermost; `depth` encloses this list. The recursion is as deep
  // as the dimensions, which array() has bounded.
  json level(const SafeArray& a, std::size_t dim, std::size_t& flat, std::size_t depth) {
    json out = json::array();
    for (std::int32_t i = 0; i < a.bound(dim).count; ++i)
      out.push_back(dim + 1 == a.dims() ? value(a.elements()[flat++], depth + 1) : level(a, dim + 1, flat, depth + 1));
    return out;
  }

  json recordset(const automation::ObjectRef& obj, std::size_t depth) {
    auto rs = std::dynamic_pointer_cast<data::Recordset>(obj);
    if (!rs) return {{"vt", "Object"}, {"type", obj->type_name()}};
    std::vector<std::string> names = rs->FieldNames();
    for (const auto& name : names) spend(name.size());
    json rows = json::array();
    if (rs->IsOpen()) {
      while (!rs->Eof()) {
        json row = json::array();
        for (int i = 0; i < rs->FieldCount(); ++i) row.push_back(value(rs->Value(i), depth + 3));
        rows.push_back(std::move(row));
        rs->MoveNext();
      }
    }
    return {{"vt", "Recordset"}, {"fields", std::move(names)}, {"rows", std::move(rows)}};
  }

  ReplyBudget& budget_;
};

// ---- Decoding ----

constexpr std::uint8_t whole_number_subtype = 0x57;

bool is_whole_number_marker(const json& j) {
  return j.is_binary() && j.get_binary().has_subtype() && j.get_binary().subtype() == whole_number_subtype &&
         j.get_binary().size() == sizeof(double);
}

double marker_value(const json& j) {
  double value = 0;
  std::memcpy(&value, j.get_binary().data(), sizeof value);
  return value;
}

// A JSON integer within [low, high]; unsigned values above INT64_MAX are never read as signed.
std::int64_t integer_within(const json& n, std::int64_t low, std::int64_t high) {
  if (n.is_number_unsigned()) {
    if (n.get<std::uint64_t>() > static_cast<std::uint64_t>(high)) overflow();
    return static_cast<std::int64_t>(n.get<std::uint64_t>());
  }
  const std::int64_t v = n.get<std::int64_t>();
  if (v < low || v > high) overflow();
  return v;
}

Variant decode(const json& j, std::size_t depth);

// Shape of nested lists: the count at each depth, read along the first elements. An empty list
// ends it: nothing below an empty dimension can be seen. The walk is a loop; it stops one past
// the most dimensions an array may have.
std::vector<std::int32_t> shape_of(const json& lists) {
  std::vector<std::int32_t> shape;
  for (const json* level = &lists; level->is_array() && shape.size() <= max_array_dims; level = &level->front()) {
    if (level->size() > static_cast<std::size_t>(INT32_MAX)) bad("array too long");
    shape.push_back(static_cast<std::int32_t>(level->size()));
    if (level->empty()) break;
  }
  return shape;
}

// Every list at one depth has the shape's count and every value sits at the full depth, so
// ragged lists (of different lengths or depths) are refused. Recurses once per dimension.
void check_shape(const json& j, const std::vector<std::int32_t>& shape, std::size_t dim) {
  if (dim == shape.size()) {
    if (j.is_array()) bad("rows of different lengths");
    return;
  }
  if (!j.is_array() || static_cast<std::int32_t>(j.size()) != shape[dim]) bad("rows of different lengths");
  for (const auto& e : j) check_shape(e, shape, dim + 1);
}

void fill(const json& j, std::vector<Variant>& out, std::size_t depth) {
  for (const auto& e : j) {
    if (e.is_array()) fill(e, out, depth + 1);
    else out.push_back(decode(e, depth + 1));
  }
}

// One [lower, upper] pair of "bounds": both 32-bit, with a count of zero or more that, like
// the upper bound, stays within the automation range. Computed in 64 bits.
ArrayBound bound_from_json(const json& pair) {
  if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() || !pair[1].is_number_integer())
    bad("bounds");
  auto in_range = [](const json& n) {
    if (n.is_number_unsigned()) return n.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT32_MAX);
    auto v = n.get<std::int64_t>();
    return v >= INT32_MIN && v <= INT32_MAX;
  };
  if (!in_range(pair[0]) || !in_range(pair[1])) bad("bounds");
  const std::int64_t lower = pair[0].get<std::int64_t>(), upper = pair[1].get<std::int64_t>();
  const std::int64_t count = upper - lower + 1;
  if (count < 0 || count > INT32_MAX) bad("bounds");
  return {static_cast<std::int32_t>(lower), static_cast<std::int32_t>(count)};
}

// `depth`: the JSON levels that enclose the outermost list.
Variant array_from_lists(const json& lists, const json* bounds, std::size_t depth) {
  std::vector<std::int32_t> shape = shape_of(lists);
  if (shape.size() > max_array_dims) bad("more than " + std::to_string(max_array_dims) + " dimensions");
  if (depth + shape.size() > max_request_depth)
    bad("nested deeper than " + std::to_string(max_request_depth) + " levels");
  check_shape(lists, shape, 0);
  std::vector<ArrayBound> b;
  for (std::int32_t count : shape) b.push_back({0, count});
  if (bounds) {
    // Dimensions below an empty one are known from the bounds alone.
    const bool hidden_below = shape.back() == 0;
    if (!bounds->is_array() || bounds->size() < b.size() || (bounds->size() > b.size() && !hidden_below))
      bad("bounds do not match the values");
    if (bounds->size() > max_array_dims) bad("more than " + std::to_string(max_array_dims) + " dimensions");
    for (std::size_t d = 0; d < bounds->size(); ++d) {
      ArrayBound given = bound_from_json((*bounds)[d]);
      if (d >= shape.size()) b.push_back(given);
      else if (given.count != b[d].count) bad("bounds do not match the values");
      else b[d].lower = given.lower;
    }
  }
  SafeArray a(std::move(b));
  std::vector<Variant> flat;
  flat.reserve(a.size());
  fill(lists, flat, depth);
  if (flat.size() != a.size()) bad("array values");
  a.elements() = std::move(flat);
  return Variant::array(std::move(a));
}

// Type names are quoted back only when they have the shape of one, never arbitrary text.
std::string type_name_for_message(const std::string& vt) {
  const bool plain = !vt.empty() && vt.size() <= 32 &&
                     std::all_of(vt.begin(), vt.end(), automation::ascii_is_alnum);
  return plain ? vt : "that is not a type name";
}

Variant typed_from_json(const json& j, std::size_t depth) {
  const std::string vt = j.at("vt").get<std::string>();
  const json* v = j.contains("v") ? &j.at("v") : nullptr;
  auto need = [&](bool ok) {
    if (!v || !ok) bad("value of " + type_name_for_message(vt));
  };
  if (vt == "Empty") return Variant();
  if (vt == "Null") return Variant::null();
  if (vt == "I2") {
    need(v && v->is_number_integer());
    return Variant::i2(static_cast<std::int16_t>(integer_within(*v, INT16_MIN, INT16_MAX)));
  }
  if (vt == "I4") {
    need(v && v->is_number_integer());
    return Variant::i4(static_cast<std::int32_t>(integer_within(*v, INT32_MIN, INT32_MAX)));
  }
  if (vt == "R8") {
    need(v && (v->is_number() || is_whole_number_marker(*v)));
    return Variant::r8(v->is_number() ? v->get<double>() : marker_value(*v));
  }
  if (vt == "Bool") { need(v && v->is_boolean()); return Variant::boolean(v->get<bool>()); }
  if (vt == "BStr") { need(v && v->is_string()); return Variant::text(v->get<std::string>()); }
  if (vt == "Date") { need(v && v->is_string()); return Variant::date(automation::parse_iso_date(v->get<std::string>())); }
  if (vt == "Error") {
    // The reply form writes an HRESULT as a signed 32-bit number.
    need(v && v->is_number_integer());
    return Variant::error(static_cast<automation::HRESULT>(integer_within(*v, INT32_MIN, INT32_MAX)));
  }
  if (vt == "Array") {
    if (!v || v->is_null()) return Variant::empty_array();
    need(v->is_array());
    return array_from_lists(*v, j.contains("bounds") ? &j.at("bounds") : nullptr, depth + 1);
  }
  bad("unknown type " + type_name_for_message(vt));
}

// `depth`: the JSON levels that enclose j.
Variant decode(const json& j, std::size_t depth) {
  if (depth > max_request_depth) bad("nested deeper than " + std::to_string(max_request_depth) + " levels");
  switch (j.type()) {
    case json::value_t::null: return Variant::null();
    case json::value_t::boolean: return Variant::boolean(j.get<bool>());
    case json::value_t::string: return Variant::text(j.get<std::string>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return Variant::i4(static_cast<std::int32_t>(integer_within(j, INT32_MIN, INT32_MAX)));
    case json::value_t::number_float: return Variant::r8(j.get<double>());
    case json::value_t::binary:
      if (is_whole_number_marker(j)) overflow();
      bad("unsupported JSON value");
    case json::value_t::array: return array_from_lists(j, nullptr, depth);
    case json::value_t::object:
      if (j.contains("vt") && j.at("vt").is_string()) return typed_from_json(j, depth);
      bad("an object without \"vt\"");
    default: bad("unsupported JSON value");
  }
}

}  // namespace

json to_json(const Variant& v) {
  ReplyBudget unlimited;
  return to_json(v, unlimited);
}

json to_json(const Variant& v, ReplyBudget& budget) { return Encoder(budget).value(v, 0); }

Variant from_json(const json& j) { return decode(j, 0); }

json whole_number_beyond_64_bits(double value) {
  std::vector<std::uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return json::binary(std::move(bytes), whole_number_subtype);
}

}  // namespace kelvo::tools
