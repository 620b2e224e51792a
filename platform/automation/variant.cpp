// Variant and SafeArray: construction, typed access, comparison.
#include "platform/automation/variant.h"

#include <cstdio>

namespace kelvo::automation {

const char* var_type_name(VarType type) {
  switch (type) {
    case VarType::Empty: return "Empty";
    case VarType::Null: return "Null";
    case VarType::I2: return "I2";
    case VarType::I4: return "I4";
    case VarType::R8: return "R8";
    case VarType::Bool: return "Bool";
    case VarType::Date: return "Date";
    case VarType::BStr: return "BStr";
    case VarType::Error: return "Error";
    case VarType::Array: return "Array";
    case VarType::Object: return "Object";
  }
  // Reached only when the value is none of the enumerators, for instance an integer cast to
  // VarType.
  return "?";
}

std::string hresult_hex(HRESULT code) {
  char buf[16];
  // The cast gives %X the unsigned argument it expects, so a negative status prints as its bit
  // pattern: -1 becomes "0xFFFFFFFF". Those ten characters and the terminator fit in buf.
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(code));
  return buf;
}

// ---- SafeArray ----

SafeArray::SafeArray(std::vector<ArrayBound> bounds) : bounds_(std::move(bounds)) { data_.resize(checked_total()); }

// Every dimension is checked before anything is multiplied, so a bad bound raises overflow even
// when another dimension is empty. An array with no dimensions, or with any zero count, has no
// elements.
std::size_t SafeArray::checked_total() const {
  bool any_empty = false;
  for (const auto& b : bounds_) {
    if (b.count < 0 || b.upper() < INT32_MIN || b.upper() > INT32_MAX) throw ComError(hr::overflow, "Overflow");
    any_empty = any_empty || b.count == 0;
  }
  // Multiplied in 64 bits and checked at each step, so no product can wrap.
  std::int64_t total = bounds_.empty() || any_empty ? 0 : 1;
  for (const auto& b : bounds_) {
    if (total == 0) break;
    // Both factors are at most INT32_MAX here, so the product fits in 64 bits. Two counts of 65536
    // give 4294967296 on the second pass, which is past max_elements and raises overflow.
    total *= b.count;
    if (total > max_elements) throw ComError(hr::overflow, "Overflow");
  }
  return static_cast<std::size_t>(total);
}

SafeArray SafeArray::matrix(std::int32_t rows, std::int32_t cols) {
  return SafeArray({{0, rows}, {0, cols}});
}

// Sets the bounds directly instead of using the sizing constructor, which would fill data_ with
// Empty values only to replace them. A negative count raises overflow from checked_total before
// the sizes are compared.
SafeArray SafeArray::matrix(std::int32_t rows, std::int32_t cols, std::vector<Variant> cells) {
  SafeArray a;
  a.bounds_ = {{0, rows}, {0, cols}};
  if (cells.size() != a.checked_total()) throw ComError(hr::bad_index, "The cells do not fill the array.");
  a.data_ = std::move(cells);
  return a;
}

SafeArray SafeArray::vector(std::int32_t count) { return SafeArray({{0, count}}); }

const ArrayBound& SafeArray::bound(std::size_t dim) const {
  if (dim >= bounds_.size()) throw ComError(hr::bad_index, "Subscript out of range");
  return bounds_[dim];
}

// Folds the indexes into one position, dimension by dimension. With counts 3 and 4 and lower
// bounds 0, index (1, 2) gives 0 * 3 + 1 = 1, then 1 * 4 + 2 = 6.
std::size_t SafeArray::offset(const std::int32_t* index, std::size_t n) const {
  if (n != bounds_.size()) throw ComError(hr::subscript_out_of_range, "Subscript out of range");
  std::size_t off = 0;
  for (std::size_t d = 0; d < n; ++d) {
    const auto& b = bounds_[d];
    // Widened first, because an index far from a negative lower bound can differ from it by more
    // than 32 bits hold.
    std::int64_t rel = static_cast<std::int64_t>(index[d]) - b.lower;
    if (rel < 0 || rel >= b.count)
      throw ComError(hr::subscript_out_of_range, "Subscript out of range");
    off = off * static_cast<std::size_t>(b.count) + static_cast<std::size_t>(rel);
  }
  return off;
}

const Variant& SafeArray::at(std::initializer_list<std::int32_t> index) const {
  return data_[offset(index.begin(), index.size())];
}
Variant& SafeArray::at(std::initializer_list<std::int32_t> index) {
  return data_[offset(index.begin(), index.size())];
}
const Variant& SafeArray::at(const std::vector<std::int32_t>& index) const {
  return data_[offset(index.data(), index.size())];
}
Variant& SafeArray::at(const std::vector<std::int32_t>& index) {
  return data_[offset(index.data(), index.size())];
}

// Lower bounds count too: equal cells indexed from 0 and from 1 make unequal arrays.
bool operator==(const SafeArray& a, const SafeArray& b) {
  return a.bounds_ == b.bounds_ && a.data_ == b.data_;
}

// ---- Variant ----

Variant Variant::error(HRESULT code) { return Variant(Storage(ErrorValue{code})); }
Variant Variant::array(SafeArray a) {
  return Variant(Storage(ArrayValue{std::make_shared<SafeArray>(std::move(a))}));
}
Variant Variant::empty_array() { return Variant(Storage(ArrayValue{})); }
Variant Variant::object(ObjectRef obj) { return Variant(Storage(std::move(obj))); }

VarType Variant::type() const {
  // Indexed by the position of the active alternative, so this table must keep the order of
  // Storage in variant.h; changing one alone would mislabel values.
  static constexpr VarType order[] = {VarType::Empty, VarType::Null, VarType::I2,   VarType::I4,
                                      VarType::R8,    VarType::Bool, VarType::Date, VarType::BStr,
                                      VarType::Error, VarType::Array, VarType::Object};
  return order[value_.index()];
}

// An Error value with any other code is a real argument, not an omitted one.
bool Variant::is_missing() const {
  const auto* e = std::get_if<ErrorValue>(&value_);
  return e && e->code == hr::param_not_found;
}

namespace {
[[noreturn]] void mismatch() { throw ComError(hr::type_mismatch, "Type mismatch"); }

// No conversion takes place: as_r8 on an I4 raises type_mismatch. The result refers into the
// Variant's own storage, so it must not be used after that value is replaced or destroyed.
template <typename T, typename S>
const T& get_or_mismatch(const S& s) {
  const T* p = std::get_if<T>(&s);
  if (!p) mismatch();
  return *p;
}
}  // namespace

std::int16_t Variant::as_i2() const { return get_or_mismatch<std::int16_t>(value_); }
std::int32_t Variant::as_i4() const { return get_or_mismatch<std::int32_t>(value_); }
double Variant::as_r8() const { return get_or_mismatch<double>(value_); }
bool Variant::as_bool() const { return get_or_mismatch<BoolValue>(value_).v; }
OleDate Variant::as_date() const { return get_or_mismatch<OleDate>(value_); }
const std::string& Variant::as_text() const { return get_or_mismatch<std::string>(value_); }
HRESULT Variant::as_error() const { return get_or_mismatch<ErrorValue>(value_).code; }
const SafeArray* Variant::as_array() const {
  return get_or_mismatch<ArrayValue>(value_).array.get();
}
SafeArray* Variant::as_array_mut() {
  auto* a = std::get_if<ArrayValue>(&value_);
  if (!a) mismatch();
  // Copies only when another Variant shares the array; a null array stays null. Call again after
  // copying the Variant, since a pointer obtained earlier would write into storage both now share.
  if (a->array && a->array.use_count() > 1) a->array = std::make_shared<SafeArray>(*a->array);
  return a->array.get();
}
const ObjectRef& Variant::as_object() const { return get_or_mismatch<ObjectRef>(value_); }

bool operator==(const ArrayValue& a, const ArrayValue& b) {
  // Two null arrays are equal, but a null array differs from one with zero elements.
  if (!a.array || !b.array) return !a.array && !b.array;
  // Shared storage is equal without looking at the elements, so even an array holding a NaN equals
  // its own unchanged copy.
  return a.array == b.array || *a.array == *b.array;
}

// The stored types must match first, so I2 1 and I4 1 differ. Null equals Null, and objects are
// equal only when they are the same instance.
bool operator==(const Variant& a, const Variant& b) { return a.value_ == b.value_; }

}  // namespace kelvo::automation
