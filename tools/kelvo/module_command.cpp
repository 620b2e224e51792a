// Module registration and creation by ProgID for the kelvo command.
#include "tools/kelvo/module_command.h"

#include "platform/com/class_registry.h"
#include "platform/com/module.h"
#include "platform/registry/registry.h"
#include "platform/system/module_path.h"

namespace kelvo::tools {

std::string default_server_module_path() {
  // The function's own address is a point inside the binary this code is linked into.
  return system::shipped_module_path(reinterpret_cast<const void*>(&default_server_module_path),
                                     "KelvoServer.so");
}

void register_server_module(const std::string& module_path, bool unregister) {
  const std::string what = std::string(unregister ? "Unregistration" : "Registration") + " of " + module_path;
  // A hive that cannot be used is named as the reason, and nothing is written over it.
  std::string why;
  // Checked before the module is loaded, so with an unusable hive none of the module's
  // registration code runs, and the error carries the hive's own status and reason.
  if (registry::Status st = registry::check_hive(&why); st != registry::status::success)
    throw automation::ComError(com::hr::from_win32(st), what + " failed: " + why +
                                                            " (repair it, or set it aside with --set-aside-unusable-hive)");
  auto module = com::Module::load(module_path);
  automation::HRESULT status = unregister ? module->DllUnregisterServer() : module->DllRegisterServer();
  // Only a negative HRESULT is a failure; a success code other than zero, such as S_FALSE, passes.
  if (status < 0) throw automation::ComError(status, what + " failed");
}

std::string set_aside_unusable_hive() {
  std::string kept_as;
  // kept_as stays empty unless the registry call fills it, so an empty result means nothing was
  // moved.
  if (registry::Status st = registry::set_aside_unusable_hive(&kept_as); st != registry::status::success)
    throw automation::ComError(com::hr::from_win32(st), "The registry hive " + registry::hive_path() +
                                                            " cannot be set aside");
  return kept_as;
}

std::shared_ptr<automation::Dispatch> create_registered_dispatch(const std::string& progid) {
  return com::create_dispatch(progid);
}

}  // namespace kelvo::tools
