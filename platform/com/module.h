// A loaded module and its four exports.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/com/class_factory.h"

namespace kelvo::com {

class Module {
 public:
  // Loads the module (once per process; later loads of the same file give the same
  // Module). Raises ComError when the file cannot be loaded or lacks one of the exports.
  static std::shared_ptr<Module> load(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  HRESULT DllRegisterServer() const { return register_(); }
  HRESULT DllUnregisterServer() const { return unregister_(); }
  HRESULT DllCanUnloadNow() const { return can_unload_(); }
  // The module's factory for the class; raises ComError with the module's status.
  ClassFactory& class_factory(const Guid& clsid) const;

 private:
  std::filesystem::path path_;
  DllRegisterServerFn register_ = nullptr;
  DllUnregisterServerFn unregister_ = nullptr;
  DllGetClassObjectFn get_class_object_ = nullptr;
  DllCanUnloadNowFn can_unload_ = nullptr;
};

}  // namespace kelvo::com
