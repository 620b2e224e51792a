// VARIANT <-> Variant: texts through UTF-16, arrays element by element with their bounds.
#include "windows/server/variant_bridge.h"

#include <oleauto.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/automation/convert.h"
#include "platform/system/utf16.h"
#include "windows/server/dispatch_object.h"

namespace kelvo::windows {

using automation::ComError;
using automation::SafeArray;
using automation::Variant;
namespace hr = automation::hr;

namespace {

// Frees a VARIANT on every path out.
struct ScopedVariant {
  VARIANT v;
  ScopedVariant() { VariantInit(&v); }
  ~ScopedVariant() { VariantClear(&v); }
};

// Holds a SAFEARRAY's data locked while its elements are read or written.
struct ArrayLock {
  SAFEARRAY* array;
  explicit ArrayLock(SAFEARRAY* a) : array(a) {
    if (FAILED(SafeArrayLock(array))) throw ComError(hr::fail, "The array is locked");
  }
  ~ArrayLock() { SafeArrayUnlock(array); }
};

Variant whole_number(long long n) {
  if (n >= INT32_MIN && n <= INT32_MAX) return Variant::i4(static_cast<std::int32_t>(n));
  return Variant::r8(static_cast<double>(n));
}

// `budget` is what is left of max_array_elements for the whole argument, nested arrays included.
Variant from_variant_at(const VARIANT& value, unsigned depth, std::size_t& budget);

// The index of each dimension, first dimension first, advanced with the last one fastest, as
// the core's SafeArray stores its elements.
bool next_index(std::vector<LONG>& index, const std::vector<automation::ArrayBound>& bounds) {
  for (std::size_t d = index.size(); d-- > 0;) {
    if (static_cast<std::int64_t>(index[d]) < bounds[d].upper()) {
      ++index[d];
      return true;
    }
    index[d] = bounds[d].lower;
  }
  return false;
}

Variant array_from(SAFEARRAY* array, VARTYPE element_type, unsigned depth, std::size_t& budget) {
  if (!array) return Variant::empty_array();
  // The descriptor must agree with the VARIANT's type: elements of a VARIANT's size.
  if (element_type != VT_VARIANT || array->cbElements != sizeof(VARIANT))
    throw ComError(hr::type_mismatch, "Type mismatch: only arrays of Variant are taken");
  if (depth >= BridgeLimits::max_nesting) throw ComError(hr::type_mismatch, "Type mismatch: arrays nested too deep");
  const UINT dims = SafeArrayGetDim(array);
  if (dims == 0 || dims > BridgeLimits::max_dimensions)
    throw ComError(hr::type_mismatch, "Type mismatch: an array of 1 to 16 dimensions is taken");
  std::vector<automation::ArrayBound> bounds(dims);
  std::size_t total = 1;
  for (UINT d = 0; d < dims; ++d) {
    LONG lower = 0, upper = 0;
    if (FAILED(SafeArrayGetLBound(array, d + 1, &lower)) || FAILED(SafeArrayGetUBound(array, d + 1, &upper)))
      throw ComError(hr::type_mismatch, "Type mismatch: unreadable array bounds");
    const long long count = static_cast<long long>(upper) - lower + 1;
    if (count < 0) throw ComError(hr::type_mismatch, "Type mismatch: unreadable array bounds");
    bounds[d] = {lower, static_cast<std::int32_t>(count)};
    if (count > 0 && total > BridgeLimits::max_array_elements / static_cast<std::size_t>(count))
      throw ComError(hr::overflow, "Overflow: an array argument holds more than 4194304 elements");
    total *= static_cast<std::size_t>(count);
  }
  if (total > budget) throw ComError(hr::overflow, "Overflow: an array argument holds more than 4194304 elements");
  budget -= total;
  SafeArray result(bounds);
  if (total == 0) return Variant::array(std::move(result));
  ArrayLock lock(array);
  std::vector<LONG> index(dims);
  for (UINT d = 0; d < dims; ++d) index[d] = bounds[d].lower;
  std::size_t at = 0;
  do {
    void* element = nullptr;
    if (FAILED(SafeArrayPtrOfIndex(array, index.data(), &element)))
      throw ComError(hr::type_mismatch, "Type mismatch: unreadable array element");
    result.elements()[at++] = from_variant_at(*static_cast<const VARIANT*>(element), depth + 1, budget);
  } while (next_index(index, bounds));
  return Variant::array(std::move(result));
}

Variant from_variant_at(const VARIANT& value, unsigned depth, std::size_t& budget) {
  const VARTYPE vt = value.vt;
  const bool by_ref = (vt & VT_BYREF) != 0;
  if (by_ref && !value.byref) throw ComError(hr::type_mismatch, "Type mismatch: null reference");
  if (vt & VT_ARRAY) {
    SAFEARRAY* array = by_ref ? *value.pparray : value.parray;
    return array_from(array, vt & VT_TYPEMASK, depth, budget);
  }
  switch (vt & VT_TYPEMASK) {
    case VT_EMPTY: return Variant();
    case VT_NULL: return Variant::null();
    case VT_I2: return Variant::i2(by_ref ? *value.piVal : value.iVal);
    case VT_I4: return Variant::i4(by_ref ? *value.plVal : value.lVal);
    case VT_R8: return Variant::r8(by_ref ? *value.pdblVal : value.dblVal);
    case VT_R4: return Variant::r8(by_ref ? *value.pfltVal : value.fltVal);
    case VT_BOOL: return Variant::boolean((by_ref ? *value.pboolVal : value.boolVal) != VARIANT_FALSE);
    case VT_DATE: return Variant::date({by_ref ? *value.pdate : value.date});
    case VT_BSTR: return Variant::text(text_from_bstr(by_ref ? *value.pbstrVal : value.bstrVal));
    case VT_ERROR: return Variant::error(by_ref ? *value.pscode : value.scode);
    case VT_UI1: return Variant::i2(by_ref ? *value.pbVal : value.bVal);
    case VT_I1: return Variant::i2(by_ref ? *value.pcVal : value.cVal);
    case VT_UI2: return whole_number(by_ref ? *value.puiVal : value.uiVal);
    case VT_UI4: return whole_number(by_ref ? *value.pulVal : value.ulVal);
    case VT_INT: return whole_number(by_ref ? *value.pintVal : value.intVal);
    case VT_UINT: return whole_number(by_ref ? *value.puintVal : value.uintVal);
    case VT_I8: return whole_number(by_ref ? *value.pllVal : value.llVal);
    case VT_UI8: {
      const ULONGLONG n = by_ref ? *value.pullVal : value.ullVal;
      return n <= INT32_MAX ? Variant::i4(static_cast<std::int32_t>(n)) : Variant::r8(static_cast<double>(n));
    }
    case VT_CY:
    case VT_DECIMAL: {
      // The platform's own conversion keeps their rounding.
      ScopedVariant number;
      if (FAILED(VariantChangeType(&number.v, const_cast<VARIANT*>(&value), 0, VT_R8)))
        throw ComError(hr::overflow, "Overflow");
      return Variant::r8(number.v.dblVal);
    }
    case VT_VARIANT:
      if (!by_ref) break;
      if (depth >= BridgeLimits::max_nesting) throw ComError(hr::type_mismatch, "Type mismatch: references nested too deep");
      return from_variant_at(*value.pvarVal, depth + 1, budget);
    default: break;
  }
  throw ComError(hr::type_mismatch, "Type mismatch");
}

SAFEARRAY* safearray_from(const SafeArray& array) {
  const auto& bounds = array.bounds();
  std::vector<SAFEARRAYBOUND> shape(bounds.size());
  for (std::size_t d = 0; d < bounds.size(); ++d)
    shape[d] = {static_cast<ULONG>(bounds[d].count), bounds[d].lower};
  SAFEARRAY* out = SafeArrayCreate(VT_VARIANT, static_cast<UINT>(shape.size()), shape.data());
  if (!out) throw ComError(hr::out_of_memory, "Out of memory");
  try {
    if (array.size() == 0) return out;
    ArrayLock lock(out);
    std::vector<LONG> index(bounds.size());
    for (std::size_t d = 0; d < bounds.size(); ++d) index[d] = bounds[d].lower;
    std::size_t at = 0;
    do {
      void* element = nullptr;
      if (FAILED(SafeArrayPtrOfIndex(out, index.data(), &element))) throw ComError(hr::fail, "Array element");
      to_variant(array.elements()[at++], static_cast<VARIANT*>(element));
    } while (next_index(index, bounds));
    return out;
  } catch (...) {
    SafeArrayDestroy(out);
    throw;
  }
}

}  // namespace

std::string text_from_bstr(BSTR text) {
  if (!text) return {};
  const UINT length = SysStringLen(text);
  if (length > BridgeLimits::max_text_units)
    throw ComError(hr::overflow, "Overflow: a text argument is longer than 16777216 characters");
  auto utf8 = system::utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
  if (!utf8) throw ComError(hr::type_mismatch, "Type mismatch: the text holds a lone UTF-16 surrogate");
  return std::move(*utf8);
}

BSTR bstr_from_text(const std::string& text) {
  const std::u16string wide = system::utf16_from_utf8(text);
  BSTR out = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), static_cast<UINT>(wide.size()));
  if (!out) throw ComError(hr::out_of_memory, "Out of memory");
  return out;
}

automation::Variant from_variant(const VARIANT& value) {
  std::size_t budget = BridgeLimits::max_array_elements;
  return from_variant_at(value, 0, budget);
}

void to_variant(const Variant& value, VARIANT* out) {
  VariantClear(out);
  switch (value.type()) {
    case automation::VarType::Empty: out->vt = VT_EMPTY; return;
    case automation::VarType::Null: out->vt = VT_NULL; return;
    case automation::VarType::I2: out->vt = VT_I2, out->iVal = value.as_i2(); return;
    case automation::VarType::I4: out->vt = VT_I4, out->lVal = value.as_i4(); return;
    case automation::VarType::R8: out->vt = VT_R8, out->dblVal = value.as_r8(); return;
    case automation::VarType::Bool:
      out->vt = VT_BOOL, out->boolVal = value.as_bool() ? VARIANT_TRUE : VARIANT_FALSE;
      return;
    case automation::VarType::Date: out->vt = VT_DATE, out->date = value.as_date().days; return;
    case automation::VarType::BStr: out->bstrVal = bstr_from_text(value.as_text()), out->vt = VT_BSTR; return;
    case automation::VarType::Error: out->vt = VT_ERROR, out->scode = value.as_error(); return;
    case automation::VarType::Array: {
      const SafeArray* array = value.as_array();
      out->parray = array ? safearray_from(*array) : nullptr;
      out->vt = VT_ARRAY | VT_VARIANT;
      return;
    }
    case automation::VarType::Object:
      out->pdispVal = dispatch_for(value.as_object());
      out->vt = VT_DISPATCH;
      return;
  }
  throw ComError(hr::type_mismatch, "Type mismatch");
}

void write_back(const Variant& value, VARIANT& argument) {
  if (!(argument.vt & VT_BYREF) || !argument.byref) return;
  const VARTYPE target = argument.vt & ~VT_BYREF;
  if (target == VT_VARIANT) {
    ScopedVariant fresh;
    to_variant(value, &fresh.v);
    VariantClear(argument.pvarVal);
    *argument.pvarVal = fresh.v;
    fresh.v.vt = VT_EMPTY;
    return;
  }
  ScopedVariant fresh;
  to_variant(value, &fresh.v);
  if (FAILED(VariantChangeType(&fresh.v, &fresh.v, 0, target))) throw ComError(hr::type_mismatch, "Type mismatch");
  switch (target) {
    case VT_BSTR:
      SysFreeString(*argument.pbstrVal);
      *argument.pbstrVal = fresh.v.bstrVal;
      fresh.v.vt = VT_EMPTY;
      return;
    case VT_I2: *argument.piVal = fresh.v.iVal; return;
    case VT_I4: *argument.plVal = fresh.v.lVal; return;
    case VT_R8: *argument.pdblVal = fresh.v.dblVal; return;
    case VT_BOOL: *argument.pboolVal = fresh.v.boolVal; return;
    case VT_DATE: *argument.pdate = fresh.v.date; return;
    default: return;
  }
}

}  // namespace kelvo::windows
