// The command line a Windows program receives: the program file first, then its arguments,
// joined by blanks and quoted only where the program's own argument parsing needs it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvo::process {

// A command line is bounded by the system (32,767 UTF-16 units with its terminating zero).
constexpr std::size_t max_command_line_units = 32767;

// The program file as the first word, quoted when it is empty or holds a blank (the first word
// ends at the first blank or tab unless quoted; no backslash escaping applies to it); then
// each argument after one blank, as it stands when it needs no quoting, otherwise quoted with
// backslashes before quotes doubled. nullopt when the program file holds a quote or a control
// character, which no file name can hold and the first word cannot carry.
std::optional<std::string> windows_command_line(const std::string& program,
                                                const std::vector<std::string>& arguments);

}  // namespace kelvo::process
