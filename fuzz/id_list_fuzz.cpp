// Fuzz target for ID lists: cleaning and parsing any text, checked against a plain reading of
// the list rules (split at commas, blanks trimmed, optional sign, decimal, signed 32-bit).
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/hresult.h"
#include "server/id_list.h"

namespace {

using kelvo::automation::ComError;

[[noreturn]] void disagree() { std::abort(); }

// The reference reading: true with the IDs, or false when any entry is invalid.
bool reference_parse(std::string_view text, std::vector<std::int32_t>& ids) {
  ids.clear();
  if (text.size() > 32767) return false;
  bool valid = true;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    std::string_view entry = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    bool negative = false;
    if (!entry.empty() && (entry.front() == '+' || entry.front() == '-')) {
      negative = entry.front() == '-';
      entry.remove_prefix(1);
    }
    bool ok = !entry.empty() && entry.find_first_not_of("0123456789") == std::string_view::npos;
    while (entry.size() > 1 && entry.front() == '0') entry.remove_prefix(1);
    std::int64_t magnitude = 0;
    ok = ok && entry.size() <= 10 &&
         std::from_chars(entry.data(), entry.data() + entry.size(), magnitude).ec == std::errc();
    const std::int64_t value = negative ? -magnitude : magnitude;
    ok = ok && value >= INT32_MIN && value <= INT32_MAX;
    if (ok) ids.push_back(static_cast<std::int32_t>(value));
    valid = valid && ok;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return valid;
}

void check_parse(const std::string& text) {
  std::vector<std::int32_t> expected;
  const bool expected_valid = reference_parse(text, expected);
  try {
    std::vector<std::int32_t> ids = kelvo::server::parse_id_list(text);
    if (!expected_valid || ids != expected) disagree();
  } catch (const ComError& e) {
    if (expected_valid) disagree();
    if (e.code() != kelvo::automation::hr::type_mismatch && e.code() != kelvo::automation::hr::overflow)
      disagree();
  }
}

void check_clean(const std::string& text) {
  const std::string cleaned = kelvo::server::clean_id_list(text);
  const std::size_t prompt = std::string_view(kelvo::server::id_list_prompt).size();
  // Only whole prompts are removed, and what stays is upper case.
  if (cleaned.size() > text.size() || (text.size() - cleaned.size()) % prompt != 0) disagree();
  for (char c : cleaned)
    if (c >= 'a' && c <= 'z') disagree();
  check_parse(cleaned);
}

// An input that starts with '*' also stands for its remainder repeated to within a few
// characters of the 32,767-character limit (either side), so the bound is reached without
// inputs that long.
std::string near_the_length_limit(const std::string& text) {
  if (text.size() < 3 || text[0] != '*') return {};
  const std::size_t length = 32760 + static_cast<unsigned char>(text[1]) % 16;
  const std::string unit = text.substr(2);
  std::string out;
  out.reserve(length);
  while (out.size() < length) out += unit;
  out.resize(length);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check_parse(text);
  check_clean(text);
  if (std::string long_text = near_the_length_limit(text); !long_text.empty()) {
    check_parse(long_text);
    check_clean(long_text);
  }
  return 0;
}
