// Module loading on POSIX systems, through the dynamic linker.
#include <dlfcn.h>

#include "platform/com/dynamic_library.h"

namespace kelvo::com {

void* open_library(const std::filesystem::path& path, std::string* error) {
  // Modules are never unloaded (their objects may outlive any caller's reference), so the
  // handle is not kept for closing.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle && error) {
    const char* why = ::dlerror();
    *error = why ? why : "cannot load";
  }
  return handle;
}

void* library_symbol(void* library, const char* name) { return ::dlsym(library, name); }

std::filesystem::path module_path_containing(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  auto path = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::filesystem::path(info.dli_fname) : path;
}

}  // namespace kelvo::com
