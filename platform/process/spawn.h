// The operating system's part of starting a program.
#pragma once

#include <string>
#include <vector>

namespace kelvo::process {

// Starts program detached; returns its process id, or throws ComError.
long spawn_detached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace kelvo::process
