// Deriving the test wizard's path from the question wizard's.
#include "addin/wizard_path.h"

#include <array>
#include <string_view>

namespace kelvo::addin {

namespace {

constexpr std::array<std::string_view, 3> question_tail = {"pages", "kelvoquestionwizard.wiz",
                                                           "kelvoquestionwizard.exe"};
constexpr std::array<std::string_view, 3> test_tail = {"Webs", "kelvotestwizard.wiz",
                                                       "kelvotestwizard.exe"};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Case-insensitive match of a lower-case word at pos.
bool matches_at(const std::string& s, std::size_t pos, std::string_view lower_word) {
  if (pos + lower_word.size() > s.size()) return false;
  for (std::size_t i = 0; i < lower_word.size(); ++i) {
    char c = s[pos + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// The length of the question-wizard tail at pos (0 when there is none), and the two
// separators it uses.
std::size_t tail_at(const std::string& s, std::size_t pos, char separators[2]) {
  std::size_t p = pos;
  for (std::size_t part = 0; part < question_tail.size(); ++part) {
    if (part > 0) {
      if (p >= s.size() || !is_separator(s[p])) return 0;
      separators[part - 1] = s[p++];
    }
    if (!matches_at(s, p, question_tail[part])) return 0;
    p += question_tail[part].size();
  }
  return p - pos;
}

}  // namespace

std::string test_wizard_path(const std::string& path) {
  std::string result;
  result.reserve(path.size());
  for (std::size_t pos = 0; pos < path.size();) {
    char separators[2];
    if (std::size_t n = tail_at(path, pos, separators)) {
      result.append(test_tail[0]).push_back(separators[0]);
      result.append(test_tail[1]).push_back(separators[1]);
      result.append(test_tail[2]);
      pos += n;
    } else {
      result.push_back(path[pos++]);
    }
  }
  return result;
}

}  // namespace kelvo::addin
