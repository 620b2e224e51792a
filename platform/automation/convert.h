// The automation conversions between Variant types, as callers of the system rely on them.
#pragma once

#include <string>

#include "platform/automation/variant.h"

namespace kelvo::automation {

// Numbers: numeric text converts (blanks around it allowed), Booleans give -1/0,
// dates give their day count, doubles round half to even. Out of range raises
// overflow ("Overflow"); Null raises invalid_use_of_null; anything else type_mismatch
// ("Type mismatch"). Empty converts to 0.
std::int16_t to_i2(const Variant& v);
std::int32_t to_i4(const Variant& v);
double to_r8(const Variant& v);

// Whether a text holds a number as numeric text does above (blanks around it allowed); the
// Boolean words, which to_i2/to_i4/to_r8 also read, do not count. A number too large for a
// double raises overflow.
bool holds_number_text(const std::string& text);

// Booleans: numbers are true when non-zero; text "True"/"False" in any letter case,
// or numeric text. Empty is false.
bool to_bool(const Variant& v);

// Text: numbers in decimal, Booleans "True"/"False", dates in the en-US general
// date form, Empty the empty text.
std::string to_text(const Variant& v);

// Round half to even into a 16-bit or 32-bit integer (overflow raises).
std::int16_t round_to_i2(double d);
std::int32_t round_to_i4(double d);

// Text form of a double as the automation conversion writes it: up to 15 significant digits,
// a point, and an exponent of at least two digits ("1.5E-07", "1E+20").
std::string double_text(double d);

}  // namespace kelvo::automation
