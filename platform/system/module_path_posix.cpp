// Module paths on POSIX systems, from the dynamic loader.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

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

}  // namespace kelvo::system
