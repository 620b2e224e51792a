// Module paths on POSIX systems, from the dynamic loader.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/system/module_path.h"

namespace kelvo::system {

std::string module_folder(const void* address) {
  Dl_info info{};
  std::string file;
  if (dladdr(address, &info) != 0 && info.dli_fname && info.dli_fname[0]) file = info.dli_fname;
  // The main program reports its name as given on the command line; resolve it fully.
  char resolved[PATH_MAX];
  if (file.empty() || file.find('/') == std::string::npos) file = "/proc/self/exe";
  if (realpath(file.c_str(), resolved)) file = resolved;
  std::size_t slash = file.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

std::string shipped_module_path(const void* program_address, const std::string& name) {
  const std::string folder = module_folder(program_address);
  const std::string beside = folder + path_separator + name;
#ifdef KELVO_MODULE_DIR_FROM_BINDIR
  std::error_code ignored;
  if (!std::filesystem::exists(beside, ignored)) {
    std::string installed = folder + path_separator + KELVO_MODULE_DIR_FROM_BINDIR + path_separator + name;
    if (std::filesystem::exists(installed, ignored)) return installed;
  }
#endif
  return beside;
}

}  // namespace kelvo::system
