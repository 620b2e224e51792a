// Fuzz target for the Windows command line of a program start: any program file and arguments
// (the input split at NUL bytes: the program, then up to 16 arguments) either are refused, when
// the program file holds a quote or a control character, or give a line that the C runtime's
// rules split back into exactly that program file and those arguments.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/command_line.h"

namespace {

[[noreturn]] void disagree() { std::abort(); }

// The C runtime's reading: the first word up to the first blank or tab, or between quotes with
// no escapes; then arguments separated by blanks and tabs, where quotes group, 2n backslashes
// before a quote are n backslashes and the quote groups, 2n+1 are n backslashes and a quote,
// and backslashes before anything else stand as they are.
std::vector<std::string> split(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  std::string first;
  if (!line.empty() && line[0] == '"') {
    const std::size_t end = line.find('"', 1);
    first = std::string(line.substr(1, end == line.npos ? line.npos : end - 1));
    i = end == line.npos ? line.size() : end + 1;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') first.push_back(line[i++]);
  }
  words.push_back(first);
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return words;
    std::string word;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        word.append(backslashes / 2, '\\');
        if (backslashes % 2) {
          word.push_back('"');
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        word.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) word.push_back(line[i++]);
      }
    }
    words.push_back(word);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() < 17) {
    const std::size_t end = input.find('\0', start);
    parts.emplace_back(input.substr(start, end == input.npos ? input.npos : end - start));
    if (end == input.npos) break;
    start = end + 1;
  }
  const std::string program = parts.front();
  const std::vector<std::string> arguments(parts.begin() + 1, parts.end());
  bool representable = true;
  for (unsigned char c : program)
    if (c == '"' || c < 0x20 || c == 0x7f) representable = false;

  const auto line = kelvo::process::windows_command_line(program, arguments);
  if (line.has_value() != representable) disagree();
  if (!line) return 0;
  std::vector<std::string> expected{program};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  if (split(*line) != expected) disagree();
  return 0;
}
