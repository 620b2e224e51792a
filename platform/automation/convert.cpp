// Conversions between Variant types following the automation rules (numeric text, -1/0
// Booleans, round half to even, Overflow and Type mismatch).
#include "platform/automation/convert.h"

#include <cmath>
#include <limits>

#include "platform/automation/ascii.h"
#include "platform/automation/number_text.h"
#include "platform/automation/ole_date.h"

namespace kelvo::automation {

namespace {

// Being noreturn, these three can end a switch case or a branch below with neither a return nor a
// break after them.
[[noreturn]] void mismatch() { throw ComError(hr::type_mismatch, "Type mismatch"); }
[[noreturn]] void overflow() { throw ComError(hr::overflow, "Overflow"); }
[[noreturn]] void invalid_null() { throw ComError(hr::invalid_use_of_null, "Invalid use of Null"); }

// Vertical tab and form feed are not blanks here, though ascii_is_space counts them, so numeric
// text with one at either end is refused.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Numeric text: blanks, optional sign, digits with an optional point, optional exponent.
bool parse_number_text(const std::string& text, double& out) {
  std::string t = trimmed(text);
  if (t.empty()) return false;
  std::size_t i = 0;
  if (t[i] == '+' || t[i] == '-') ++i;
  // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and "-" are
  // refused.
  std::size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  if (i != t.size()) return false;
  // The scan above has already turned away "inf" and "nan", which read_double would accept.
  NumberRead read = read_double(t, out);
  // Raised here rather than returned as false, so holds_number_text throws too for text such as
  // "1E999".
  if (read == NumberRead::overflow) overflow();
  return read == NumberRead::ok;
}

}  // namespace

bool holds_number_text(const std::string& text) {
  double ignored = 0;
  return parse_number_text(text, ignored);
}

namespace {

double number_of(const Variant& v) {
  switch (v.type()) {
    case VarType::Empty: return 0;
    case VarType::Null: invalid_null();
    case VarType::I2: return v.as_i2();
    case VarType::I4: return v.as_i4();
    case VarType::R8: return v.as_r8();
    case VarType::Bool: return v.as_bool() ? -1 : 0;
    case VarType::Date: return v.as_date().days;
    case VarType::BStr: {
      double d = 0;
      // The Boolean words are tried before the numeric scan, which would refuse them; "true" gives
      // -1, the same as a Boolean True.
      if (const std::string& t = v.as_text(); ascii_iequals(trimmed(t), "True")) return -1;
      else if (ascii_iequals(trimmed(t), "False")) return 0;
      else if (!parse_number_text(t, d)) mismatch();
      return d;
    }
    default: mismatch();
  }
}

template <typename Int>
Int round_half_even(double d) {
  // NaN compares false with both limits below, so without this test it would reach the integer
  // cast, which is undefined for it.
  if (std::isnan(d)) overflow();
  double r = std::nearbyint(d);  // the default rounding mode is to nearest, ties to even
  // Exact halves are settled here whatever the rounding mode: 2.5 has floor 2, which is even, and
  // gives 2; 3.5 has floor 3 and gives 4; -2.5 has floor -3 and gives -2.
  if (std::fabs(d - std::trunc(d)) == 0.5) {
    double lo = std::floor(d);
    r = std::fmod(lo, 2.0) == 0 ? lo : lo + 1;
  }
  // The range is checked after rounding. For 16 bits, 32767.4 becomes 32767 and fits, 32767.5
  // becomes 32768 and overflows, and -32768.5 becomes -32768 and fits.
  if (r < static_cast<double>(std::numeric_limits<Int>::min()) ||
      r > static_cast<double>(std::numeric_limits<Int>::max()))
    overflow();
  return static_cast<Int>(r);
}

}  // namespace

std::int16_t round_to_i2(double d) { return round_half_even<std::int16_t>(d); }
std::int32_t round_to_i4(double d) { return round_half_even<std::int32_t>(d); }

std::int16_t to_i2(const Variant& v) {
  if (v.type() == VarType::I2) return v.as_i2();
  return round_to_i2(number_of(v));
}

std::int32_t to_i4(const Variant& v) {
  if (v.type() == VarType::I4) return v.as_i4();
  return round_to_i4(number_of(v));
}

double to_r8(const Variant& v) { return number_of(v); }

bool to_bool(const Variant& v) {
  if (v.type() == VarType::Bool) return v.as_bool();
  // Text that is neither a Boolean word nor a number raises a type mismatch instead of counting as
  // false, and Null raises as well.
  return number_of(v) != 0;
}

std::string double_text(double d) {
  // Catches negative zero too, which would otherwise be written "-0".
  if (d == 0) return "0";
  return general_number_text(d, 15);
}

std::string to_text(const Variant& v) {
  switch (v.type()) {
    case VarType::Empty: return "";
    case VarType::Null: invalid_null();
    case VarType::I2: return std::to_string(v.as_i2());
    case VarType::I4: return std::to_string(v.as_i4());
    case VarType::R8: return double_text(v.as_r8());
    case VarType::Bool: return v.as_bool() ? "True" : "False";
    case VarType::Date: return general_date_text(v.as_date());
    case VarType::BStr: return v.as_text();
    default: mismatch();
  }
}

}  // namespace kelvo::automation
