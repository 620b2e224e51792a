// Building a Windows command line from a program file and its arguments.
#include "platform/process/command_line.h"

namespace kelvo::process {

namespace {

bool needs_quotes(const std::string& word) {
  return word.empty() || word.find_first_of(" \t\n\v\"") != std::string::npos;
}

// An argument in the form the C runtime's parser splits back into exactly that argument.
void append_argument(std::string& line, const std::string& argument) {
  if (!needs_quotes(argument)) {
    line += argument;
    return;
  }
  line.push_back('"');
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote: double them there.
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, '\\');  // before the closing quote
  line.push_back('"');
}

}  // namespace

std::optional<std::string> windows_command_line(const std::string& program,
                                                const std::vector<std::string>& arguments) {
  for (unsigned char c : program)
    if (c == '"' || c < 0x20 || c == 0x7f) return std::nullopt;
  std::string line;
  if (program.empty() || program.find(' ') != std::string::npos)
    line = '"' + program + '"';
  else
    line = program;
  for (const auto& argument : arguments) {
    line.push_back(' ');
    append_argument(line, argument);
  }
  return line;
}

}  // namespace kelvo::process
