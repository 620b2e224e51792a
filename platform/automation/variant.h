// The automation value type (Variant) and its array (SafeArray).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/automation/hresult.h"

namespace kelvo::automation {

class Variant;

// An object reference a Variant may carry (a recordset, for instance).
class Object {
 public:
  virtual ~Object() = default;
  virtual std::string type_name() const = 0;
};

enum class VarType { Empty, Null, I2, I4, R8, Bool, Date, BStr, Error, Array, Object };
const char* var_type_name(VarType type);

// Automation Booleans are -1 (true) and 0 (false) when seen as numbers.
constexpr std::int16_t variant_true = -1;
constexpr std::int16_t variant_false = 0;

// An OLE date: days since 1899-12-30 with the time of day as the fraction.
struct OleDate {
  double days = 0;
  friend bool operator==(const OleDate&, const OleDate&) = default;
};

// A missing optional argument travels as an Error value holding param_not_found.
struct ErrorValue {
  HRESULT code = hr::param_not_found;
  friend bool operator==(const ErrorValue&, const ErrorValue&) = default;
};

struct ArrayBound {
  std::int32_t lower = 0;
  std::int32_t count = 0;  // number of elements in this dimension
  // In 64 bits: lower + count - 1 overflows 32 bits for the highest lower bounds.
  std::int64_t upper() const { return static_cast<std::int64_t>(lower) + count - 1; }
  friend bool operator==(const ArrayBound&, const ArrayBound&) = default;
};

// An array of Variants with any number of dimensions, each with its own lower bound.
// Elements are stored with the last index varying fastest, so a row of a
// two-dimensional (row, column) array is contiguous.
class SafeArray {
 public:
  // The automation range: every upper bound is a 32-bit index, and the elements of all
  // dimensions together number no more than a 32-bit count.
  static constexpr std::int64_t max_elements = INT32_MAX;

  SafeArray() = default;
  // A negative count, an upper bound outside 32 bits or more than max_elements elements in
  // all raises overflow ("Overflow").
  explicit SafeArray(std::vector<ArrayBound> bounds);
  // The common shapes: bounds (0..rows-1, 0..cols-1) and (0..count-1).
  static SafeArray matrix(std::int32_t rows, std::int32_t cols);
  // The same shape taking cells (row by row) as its storage; cells must hold rows * cols
  // values, or it raises bad_index.
  static SafeArray matrix(std::int32_t rows, std::int32_t cols, std::vector<Variant> cells);
  static SafeArray vector(std::int32_t count);

  std::size_t dims() const { return bounds_.size(); }
  const std::vector<ArrayBound>& bounds() const { return bounds_; }
  const ArrayBound& bound(std::size_t dim) const;  // 0-based dimension
  std::size_t size() const;  // defined below Variant: the vector needs the complete type

  // Checked access by indexes (one per dimension); out of range raises subscript_out_of_range.
  const Variant& at(std::initializer_list<std::int32_t> index) const;
  Variant& at(std::initializer_list<std::int32_t> index);
  const Variant& at(const std::vector<std::int32_t>& index) const;
  Variant& at(const std::vector<std::int32_t>& index);

  // Flat storage, last index fastest.
  const std::vector<Variant>& elements() const { return data_; }
  std::vector<Variant>& elements() { return data_; }

  friend bool operator==(const SafeArray&, const SafeArray&);

 private:
  std::size_t offset(const std::int32_t* index, std::size_t n) const;
  // The number of elements of bounds_, or overflow as the constructor describes.
  std::size_t checked_total() const;
  std::vector<ArrayBound> bounds_;
  std::vector<Variant> data_;
};

// An array-typed value; it may hold no array at all (a null array pointer).
// Copies share storage until one of them is changed, so passing arrays by value is cheap.
struct ArrayValue {
  std::shared_ptr<SafeArray> array;
  friend bool operator==(const ArrayValue& a, const ArrayValue& b);  // compares contents
};

using ObjectRef = std::shared_ptr<Object>;

class Variant {
 public:
  Variant() = default;  // Empty
  // The scalar and text factories are inline and build the value in place: a list reads
  // thousands of them per call.
  static Variant null() { return Variant(std::in_place_type<NullTag>); }
  static Variant i2(std::int16_t v) { return Variant(std::in_place_type<std::int16_t>, v); }
  static Variant i4(std::int32_t v) { return Variant(std::in_place_type<std::int32_t>, v); }
  static Variant r8(double v) { return Variant(std::in_place_type<double>, v); }
  static Variant boolean(bool v) { return Variant(std::in_place_type<BoolValue>, BoolValue{v}); }
  static Variant date(OleDate v) { return Variant(std::in_place_type<OleDate>, v); }
  static Variant text(std::string v) { return Variant(std::in_place_type<std::string>, std::move(v)); }
  // The n bytes at p as text, copied straight into the value.
  static Variant text(const char* p, std::size_t n) { return Variant(std::in_place_type<std::string>, p, n); }
  static Variant error(HRESULT code = hr::param_not_found);
  static Variant missing() { return error(hr::param_not_found); }
  static Variant array(SafeArray a);
  static Variant empty_array();  // array type, no array
  static Variant object(ObjectRef obj);

  VarType type() const;
  bool is_empty() const { return type() == VarType::Empty; }
  bool is_null() const { return type() == VarType::Null; }
  bool is_array() const { return type() == VarType::Array; }
  // An omitted optional argument.
  bool is_missing() const;

  // Direct access to the stored value; the wrong type raises type_mismatch.
  std::int16_t as_i2() const;
  std::int32_t as_i4() const;
  double as_r8() const;
  bool as_bool() const;
  OleDate as_date() const;
  const std::string& as_text() const;
  HRESULT as_error() const;
  const SafeArray* as_array() const;  // nullptr when the value holds no array
  SafeArray* as_array_mut();          // unshares the storage first
  const ObjectRef& as_object() const;

  friend bool operator==(const Variant& a, const Variant& b);

 private:
  struct NullTag {
    friend bool operator==(NullTag, NullTag) { return true; }
  };
  struct EmptyTag {
    friend bool operator==(EmptyTag, EmptyTag) { return true; }
  };
  struct BoolValue {
    bool v;
    friend bool operator==(BoolValue, BoolValue) = default;
  };
  using Storage = std::variant<EmptyTag, NullTag, std::int16_t, std::int32_t, double, BoolValue,
                               OleDate, std::string, ErrorValue, ArrayValue, ObjectRef>;
  explicit Variant(Storage s) : value_(std::move(s)) {}
  template <typename T, typename... Args>
  explicit Variant(std::in_place_type_t<T> type, Args&&... args) : value_(type, std::forward<Args>(args)...) {}
  Storage value_;
};

inline std::size_t SafeArray::size() const { return data_.size(); }

}  // namespace kelvo::automation
