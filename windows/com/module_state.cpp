// The module's handle and its count of live objects and server locks.
#include "windows/com/module_state.h"

namespace kelvo::windows {

namespace {
std::atomic<long> g_references{0};
HMODULE g_module = nullptr;
}  // namespace

std::atomic<long>& module_references() { return g_references; }
HMODULE module_handle() { return g_module; }
void set_module_handle(HMODULE module) { g_module = module; }

std::wstring module_file_name() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(g_module, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      return name;
    }
    if (name.size() >= 32768) return {};
    name.resize(name.size() * 2);
  }
}

}  // namespace kelvo::windows
