// Module registration and creation by ProgID for the kelvo command.
#include "tools/kelvo/module_command.h"

#include "platform/com/class_registry.h"
#include "platform/com/module.h"
#include "platform/system/module_path.h"

namespace kelvo::tools {

std::string default_server_module_path() {
  return system::shipped_module_path(reinterpret_cast<const void*>(&default_server_module_path),
                                     "KelvoServer.so");
}

void register_server_module(const std::string& module_path, bool unregister) {
  auto module = com::Module::load(module_path);
  automation::HRESULT status = unregister ? module->DllUnregisterServer() : module->DllRegisterServer();
  if (status < 0)
    throw automation::ComError(status, std::string(unregister ? "Unregistration" : "Registration") +
                                           " of " + module_path + " failed");
}

std::shared_ptr<automation::Dispatch> create_registered_dispatch(const std::string& progid) {
  return com::create_dispatch(progid);
}

}  // namespace kelvo::tools
