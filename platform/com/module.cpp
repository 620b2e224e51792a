// Loading modules once per process and calling their exports.
#include "platform/com/module.h"

#include <map>

#include "platform/com/dynamic_library.h"
#include "platform/system/thread_safety.h"

namespace kelvo::com {

namespace {

using automation::ComError;

// Keeps one Module per canonical file path in g_modules, where nothing here erases an entry. load
// looks the path up, opens the library and binds its four exports under g_mutex; class_factory
// later calls the stored DllGetClassObject pointer without that lock.
system::Mutex g_mutex;
std::map<std::filesystem::path, std::shared_ptr<Module>> g_modules KELVO_GUARDED_BY(g_mutex);

template <typename Fn>
Fn find_export(void* library, const char* name, const std::filesystem::path& path) {
  void* symbol = library_symbol(library, name);
  if (!symbol) throw ComError(hr::proc_not_found, path.string() + " does not export " + name);
  return reinterpret_cast<Fn>(symbol);
}

}  // namespace

std::shared_ptr<Module> Module::load(const std::filesystem::path& path) {
  std::error_code ec;
  // Resolving symbolic links and relative parts first makes different spellings of one file share
  // a map entry.
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) throw ComError(hr::module_not_found, "Cannot load module " + path.string() + ": " + ec.message());
  // Held from lookup to insertion, so two threads loading the same file cannot both open it.
  system::MutexLock guard(g_mutex);
  if (auto it = g_modules.find(canonical); it != g_modules.end()) return it->second;
  std::string error;
  void* library = open_library(canonical, &error);
  if (!library) throw ComError(hr::module_not_found, "Cannot load module " + canonical.string() + ": " + error);
  auto module = std::make_shared<Module>();
  module->path_ = canonical;
  module->register_ = find_export<DllRegisterServerFn>(library, "DllRegisterServer", canonical);
  module->unregister_ =
      find_export<DllUnregisterServerFn>(library, "DllUnregisterServer", canonical);
  module->get_class_object_ =
      find_export<DllGetClassObjectFn>(library, "DllGetClassObject", canonical);
  module->can_unload_ = find_export<DllCanUnloadNowFn>(library, "DllCanUnloadNow", canonical);
  // Reached only once all four exports are found, so a later load never gets a half-bound module.
  g_modules.emplace(canonical, module);
  return module;
}

ClassFactory& Module::class_factory(const Guid& clsid) const {
  void* factory = nullptr;
  HRESULT status = get_class_object_(&clsid, &iid_class_factory, &factory);
  // A success status with a null factory is refused too, as class_not_available.
  if (status < 0 || !factory)
    throw ComError(status < 0 ? status : hr::class_not_available,
                   "The module " + path_.string() + " has no class " + guid_text(clsid));
  return *static_cast<ClassFactory*>(factory);
}

}  // namespace kelvo::com
