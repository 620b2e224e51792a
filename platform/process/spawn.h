// The operating system's part of starting a program.
#pragma once

#include <string>
#include <vector>

namespace kelvo::process {

// Starts program detached with the given window style (where the system has one); returns
// its process id, or throws ComError.
long spawn_detached(const std::string& program, const std::vector<std::string>& arguments,
                    int window_style);

}  // namespace kelvo::process
