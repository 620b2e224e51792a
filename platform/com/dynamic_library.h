// What loading modules needs from the operating system.
#pragma once

#include <filesystem>
#include <string>

namespace kelvo::com {

// Loads a shared library; nullptr with the system's reason in *error when it cannot.
void* open_library(const std::filesystem::path& path, std::string* error);
// The address of an exported function, nullptr when there is none.
void* library_symbol(void* library, const char* name);
// The file of the loaded module that holds this address (empty when unknown); a module
// uses it with the address of one of its own functions to learn its own path.
std::filesystem::path module_path_containing(const void* address);

}  // namespace kelvo::com
