// Cleaning and parsing ID lists.
#include "server/id_list.h"

#include <cctype>

#include "platform/automation/ascii.h"
#include "platform/automation/hresult.h"

namespace kelvo::server {

using automation::ComError;

// Works on an upper-cased copy, so the prompt matches in any letter case. One pass from left to
// right: text joined by a removal is not scanned again. A prompt followed by ",3" leaves ",3",
// whose empty first entry parse_id_list refuses.
std::string clean_id_list(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) c = automation::ascii_upper(c);
  const std::string prompt = id_list_prompt;
  std::string out;
  out.reserve(upper.size());
  for (std::size_t i = 0; i < upper.size();) {
    if (upper.compare(i, prompt.size(), prompt) == 0) {
      i += prompt.size();
    } else {
      out += upper[i++];
    }
  }
  return out;
}

namespace {

[[noreturn]] void invalid(std::size_t position) {
  throw ComError(automation::hr::type_mismatch,
                 "Invalid entry " + std::to_string(position) +
                     " in the ID list: each entry must be a whole number from -2147483648 to 2147483647.");
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::int32_t parse_entry(const std::string& text, std::size_t begin, std::size_t end, std::size_t position) {
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  bool negative = false;
  if (begin < end && (text[begin] == '+' || text[begin] == '-')) negative = text[begin++] == '-';
  // Catches an empty or blank entry and a lone sign alike.
  if (begin == end) invalid(position);
  std::int64_t value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') invalid(position);
    value = value * 10 + (text[i] - '0');
    // Checked after every digit, so the 64-bit value cannot overflow however long the entry is.
    // 2147483648 passes here because "-2147483648" needs it; without the minus sign the check
    // below refuses it.
    if (value > 2147483648LL) invalid(position);
  }
  if (negative) value = -value;
  if (value > 2147483647LL) invalid(position);
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::vector<std::int32_t> parse_id_list(const std::string& text) {
  if (text.size() > 32767)
    throw ComError(automation::hr::overflow, "The ID list is longer than 32,767 characters.");
  std::vector<std::int32_t> ids;
  std::size_t start = 0, position = 1;
  while (true) {
    std::size_t comma = text.find(',', start);
    std::size_t end = comma == std::string::npos ? text.size() : comma;
    // Runs before the end test, so the text after the last comma is parsed too: "3," fails at
    // entry 2, and an empty text at entry 1.
    ids.push_back(parse_entry(text, start, end, position++));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return ids;
}

}  // namespace kelvo::server
