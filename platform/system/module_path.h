// Where the loaded module (the program or shared library) that holds some code lives.
#pragma once

#include <string>

namespace kelvo::system {

// The folder of the file of the module that contains `address`, without a trailing
// separator (except for the root folder itself, which the system reports as "/").
std::string module_folder(const void* address);

// The file `name` of a loadable module that a program ships: beside the program in a build
// folder, else in the folder an installation puts modules in (relative to the program's
// folder, fixed when the program is built). The path beside the program when neither exists.
std::string shipped_module_path(const void* program_address, const std::string& name);

// The separator the system puts between a folder and a file name.
#ifdef _WIN32
constexpr char path_separator = '\\';
#else
constexpr char path_separator = '/';
#endif

}  // namespace kelvo::system
