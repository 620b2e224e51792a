// The Windows command line of a program start: the program file quoted only when it must be,
// the arguments in the form the C runtime splits back into exactly those arguments.
#include "platform/process/command_line.h"
#include "support.h"

namespace kelvo::test {
namespace {

TEST(CommandLineTest, ProgramAndArgumentsAreQuotedOnlyWhereNeeded) {
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::string expected;
  } cases[] = {
      {"C:\\Kelvo\\pages\\kelvoquestionwizard.wiz\\kelvoquestionwizard.exe", {"new"},
       "C:\\Kelvo\\pages\\kelvoquestionwizard.wiz\\kelvoquestionwizard.exe new"},
      // A blank in the path would end the first word.
      {"C:\\Program Files\\Kelvo\\wizard.exe", {"edit"}, "\"C:\\Program Files\\Kelvo\\wizard.exe\" edit"},
      // The first word knows no escapes: a trailing backslash stays single.
      {"C:\\Program Files\\", {}, "\"C:\\Program Files\\\""},
      {"", {"new"}, "\"\" new"},
      {"w.exe", {}, "w.exe"},
      // Arguments: blanks and quotes quoted, backslashes doubled only before a quote.
      {"w.exe", {"two words", "say \"hi\"", "a\\b", "end\\ with", ""},
       "w.exe \"two words\" \"say \\\"hi\\\"\" a\\b \"end\\ with\" \"\""},
      {"w.exe", {"trail\\ ", "q\\\"x"}, "w.exe \"trail\\ \" \"q\\\\\\\"x\""},
      {"w.exe", {"dir\\ x\\"}, "w.exe \"dir\\ x\\\\\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(process::windows_command_line(c.program, c.arguments), c.expected) << c.program;
}

TEST(CommandLineTest, ProgramFileThatNoFileNameCanBeIsRefused) {
  for (const std::string& program : {std::string("C:\\a\"b.exe"), std::string("\"C:\\w.exe\""),
                                    std::string("C:\\a\nb.exe"), std::string("C:\\a\tb.exe"),
                                    std::string("C:\\a\x7f.exe")})
    EXPECT_EQ(process::windows_command_line(program, {"new"}), std::nullopt) << program;
}

}  // namespace
}  // namespace kelvo::test
