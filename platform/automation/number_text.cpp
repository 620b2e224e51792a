// Reading and writing numbers with std::from_chars and std::to_chars, which never look at the
// locale.
#include "platform/automation/number_text.h"

#include <charconv>
#include <system_error>

#include "platform/automation/ascii.h"

namespace kelvo::automation {

namespace {

// Whether a decimal text that from_chars found out of range is too large (rather than too
// small): the power of ten of its first significant digit, plus the exponent, is positive.
bool too_large(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  bool seen = false, point = false;
  std::int64_t integer_digits = 0, fraction_zeros = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '.') {
      point = true;
    } else if (ascii_is_digit(c)) {
      if (!point) {
        if (seen || c != '0') ++integer_digits;
        if (c != '0') seen = true;
      } else if (!seen) {
        if (c != '0') {
          seen = true;
        } else {
          ++fraction_zeros;
        }
      }
    } else {
      break;
    }
  }
  // The power of ten of the first non-zero digit, before the exponent.
  const std::int64_t lead = integer_digits > 0 ? integer_digits - 1 : -(fraction_zeros + 1);
  std::int64_t exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    for (; i < t.size() && ascii_is_digit(t[i]); ++i)
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (t[i] - '0');
    if (negative) exponent = -exponent;
  }
  return lead + exponent > 0;
}

}  // namespace

NumberRead read_double(std::string_view text, double& out) {
  std::string_view body = text;
  // from_chars takes no plus sign; strtod does.
  if (!body.empty() && body[0] == '+') {
    body.remove_prefix(1);
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) return NumberRead::invalid;
  }
  if (body.empty()) return NumberRead::invalid;
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::invalid_argument || end != body.data() + body.size()) return NumberRead::invalid;
  if (ec == std::errc::result_out_of_range) {
    if (too_large(body)) return NumberRead::overflow;
    out = body[0] == '-' ? -0.0 : 0.0;
    return NumberRead::ok;
  }
  out = value;
  return NumberRead::ok;
}

NumberRead read_integer(std::string_view text, std::int64_t& out) {
  std::string_view body = text;
  if (!body.empty() && body[0] == '+') {
    body.remove_prefix(1);
    if (!body.empty() && body[0] == '-') return NumberRead::invalid;
  }
  if (body.empty()) return NumberRead::invalid;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::invalid_argument || end != body.data() + body.size()) return NumberRead::invalid;
  if (ec == std::errc::result_out_of_range) return NumberRead::overflow;
  out = value;
  return NumberRead::ok;
}

double double_or_zero(std::string_view text) {
  double d = 0;
  return read_double(text, d) == NumberRead::ok ? d : 0;
}

std::int64_t integer_or_zero(std::string_view text) {
  std::int64_t n = 0;
  return read_integer(text, n) == NumberRead::ok ? n : 0;
}

std::string general_number_text(double d, int digits) {
  if (digits < 1) digits = 1;
  if (digits > 17) digits = 17;  // a double holds no more
  char buf[64];
  // 64 bytes hold any double at 17 digits: sign, digits, point, "e-308".
  char* end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, digits).ptr;
  std::string s(buf, end);
  for (char& c : s) c = ascii_upper(c);  // "1.5e-07" -> "1.5E-07", "inf" -> "INF"
  return s;
}

}  // namespace kelvo::automation
