// Conversion between the platform's VARIANT (BSTR texts, SAFEARRAYs, by-reference values) and
// the core's automation Variant.
#pragma once

#include <oaidl.h>

#include <cstddef>
#include <string>

#include "platform/automation/variant.h"

namespace kelvo::windows {

// What one argument may bring in; past these a call fails with a typed error, never a huge
// allocation or a deep recursion.
struct BridgeLimits {
  static constexpr std::size_t max_text_units = std::size_t{1} << 24;     // UTF-16 units of one text
  static constexpr std::size_t max_array_elements = std::size_t{1} << 22;  // in one argument, nested arrays too
  static constexpr unsigned max_dimensions = 16;
  static constexpr unsigned max_nesting = 8;  // arrays inside array elements
};

// A BSTR as UTF-8. A null BSTR is the empty text; a text with a lone surrogate raises
// ComError(type_mismatch), one past max_text_units ComError(overflow).
std::string text_from_bstr(BSTR text);
// A new BSTR holding the text (malformed UTF-8 bytes become U+FFFD); raises ComError
// (out_of_memory) when it cannot be allocated. The caller frees it.
BSTR bstr_from_text(const std::string& text);

// The value of an argument: by-reference values are read through their pointer. Types with no
// Variant of their own are converted (VT_UI1, VT_I1, VT_UI2 to I2; VT_UI4, VT_INT, VT_UINT,
// VT_I8, VT_UI8 to I4 when they fit, else R8; VT_R4, VT_CY, VT_DECIMAL to R8). Objects and
// arrays of anything but VARIANT raise ComError(type_mismatch).
automation::Variant from_variant(const VARIANT& value);

// Writes the value into *out, which the caller has initialised (it is cleared first). An
// array becomes VT_ARRAY|VT_VARIANT (a null SAFEARRAY pointer for an array value holding no
// array); an object becomes VT_DISPATCH through the module's object bridge.
void to_variant(const automation::Variant& value, VARIANT* out);

// Stores a new value into a by-reference argument the caller passed (VT_BYREF|VT_VARIANT takes
// it as it is; VT_BYREF of a scalar type gets it converted to that type). Other kinds of
// argument are left alone.
void write_back(const automation::Variant& value, VARIANT& argument);

}  // namespace kelvo::windows
