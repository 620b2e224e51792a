// The module's own handle and the count of what keeps it loaded (live objects and server locks).
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

namespace kelvo::windows {

// Live COM objects of the module (Database instances, report recordsets and their parts) plus
// server locks; DllCanUnloadNow answers S_OK only at zero.
std::atomic<long>& module_references();

// Every COM object of the module calls these from its constructor and destructor.
inline void module_object_created() { ++module_references(); }
inline void module_object_released() { --module_references(); }

// The DLL's own handle, set when the system loads it.
HMODULE module_handle();
void set_module_handle(HMODULE module);

// The DLL's full file name as UTF-16, for registration and for loading its type library.
std::wstring module_file_name();

}  // namespace kelvo::windows
