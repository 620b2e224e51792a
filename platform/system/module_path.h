// Where the loaded module (the program or shared library) that holds some code lives.
#pragma once

#include <string>

namespace kelvo::system {

// The folder of the file of the module that contains `address`, without a trailing
// separator (except for the root folder itself, which the system reports as "/").
std::string module_folder(const void* address);

// The separator the system puts between a folder and a file name.
constexpr char path_separator = '/';

}  // namespace kelvo::system
