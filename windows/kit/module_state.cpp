// The module's handle and its count of live objects and server locks.
#include "windows/kit/module_state.h"

#include "platform/system/module_file_win32.h"

namespace kelvo::windows {

namespace {
std::atomic<long> g_references{0};
HMODULE g_module = nullptr;
}  // namespace

std::atomic<long>& module_references() { return g_references; }
HMODULE module_handle() { return g_module; }
void set_module_handle(HMODULE module) { g_module = module; }

std::wstring module_file_name() { return system::module_file_name(g_module); }

}  // namespace kelvo::windows
