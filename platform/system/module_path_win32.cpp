// Module paths on Windows, from the loader's own record of each module's file.
#include <windows.h>

#include <string>

#include "platform/system/module_file_win32.h"
#include "platform/system/module_path.h"
#include "platform/system/utf16.h"

namespace kelvo::system {

std::wstring module_file_name(HMODULE module) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      return name;
    }
    if (name.size() >= 32768) return {};
    name.resize(name.size() * 2);
  }
}

namespace {

// The full file name of the module holding `address` (the program when none does).
std::wstring module_file(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    module = nullptr;
  return module_file_name(module);
}

}  // namespace

// The folder as the system reports it: a drive's root keeps its separator ("C:\").
std::string module_folder(const void* address) {
  const std::wstring file = module_file(address);
  const std::u16string wide(file.begin(), file.end());
  const std::string text = utf8_from_utf16(wide).value_or(std::string());
  std::size_t cut = text.find_last_of("\\/");
  if (cut == std::string::npos) return ".";
  if (cut == 2 && text[1] == ':') return text.substr(0, cut + 1);
  return text.substr(0, cut);
}

// A Windows build ships its modules beside the program.
std::string shipped_module_path(const void* program_address, const std::string& name) {
  return module_folder(program_address) + path_separator + name;
}

}  // namespace kelvo::system
