// The file a loaded Windows module was loaded from, as the loader records it.
#pragma once

#include <windows.h>

#include <string>

namespace kelvo::system {

// The full file name of `module` (the program for a null handle) as UTF-16; empty when the
// system cannot say. Paths reach 32,767 UTF-16 units at most.
std::wstring module_file_name(HMODULE module);

}  // namespace kelvo::system
