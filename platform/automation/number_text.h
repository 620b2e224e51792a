// Numbers read and written in their C form ("-1.5E-07"), whatever locale the host process has set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo::automation {

enum class NumberRead { ok, invalid, overflow };

// The whole of `text` as a decimal number: optional sign, digits with an optional point,
// optional exponent (and "inf"/"nan" in any case). No blanks. A value too small for a double
// reads as zero of its sign; one too large is overflow and leaves `out` unchanged.
NumberRead read_double(std::string_view text, double& out);

// The whole of `text` as a decimal integer with an optional sign.
NumberRead read_integer(std::string_view text, std::int64_t& out);

// For values a database engine wrote: the number, or 0 when the text is not one.
double double_or_zero(std::string_view text);
std::int64_t integer_or_zero(std::string_view text);

// printf's "%.<digits>G" in the C form: a point for the decimal separator and an exponent of
// at least two digits ("1.5E-07", "1E+20").
std::string general_number_text(double d, int digits);

}  // namespace kelvo::automation
