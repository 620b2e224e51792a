// A loadable module's four exports over its one creatable class (module_class.h): the class
// factory, the unload check and self-registration.
#include "platform/com/boundary.h"
#include "platform/com/dynamic_library.h"
#include "platform/com/module_class.h"

namespace kelvo::com {

namespace {

// The module's one factory; the module's count of live objects also counts its server locks.
ObjectFactory g_factory(module_class::create, module_class::live_objects());

std::filesystem::path own_path();

// Applies a change to the module's registration as one batch of registry writes: all of it is
// written, or (on failure) none.
HRESULT as_one_batch(HRESULT (*change)(const ModuleRegistration&)) {
  return at_module_boundary([change] {
    registry::WriteBatch batch;
    if (change(module_class::registration(own_path())) < 0 || batch.commit() != registry::status::success)
      return hr::selfreg_class;
    return automation::hr::ok;
  });
}

}  // namespace

}  // namespace kelvo::com

KELVO_MODULE_EXPORT kelvo::com::HRESULT DllRegisterServer() {
  return kelvo::com::as_one_batch(kelvo::com::register_module);
}

KELVO_MODULE_EXPORT kelvo::com::HRESULT DllUnregisterServer() {
  return kelvo::com::as_one_batch(kelvo::com::unregister_module);
}

KELVO_MODULE_EXPORT kelvo::com::HRESULT DllGetClassObject(const kelvo::com::Guid* clsid,
                                                          const kelvo::com::Guid* iid,
                                                          void** factory) {
  using namespace kelvo;
  return com::at_module_boundary([&] {
    if (!clsid || !iid || !factory) return automation::hr::invalid_arg;
    *factory = nullptr;
    if (*clsid != com::module_class::clsid()) return com::hr::class_not_available;
    if (*iid != com::iid_class_factory) return com::hr::no_interface;
    *factory = static_cast<com::ClassFactory*>(&com::g_factory);
    return automation::hr::ok;
  });
}

KELVO_MODULE_EXPORT kelvo::com::HRESULT DllCanUnloadNow() {
  using namespace kelvo;
  return com::at_module_boundary(
      [] { return com::module_class::live_objects() == 0 ? automation::hr::ok : com::hr::s_false; });
}

namespace kelvo::com {
namespace {
std::filesystem::path own_path() {
  return module_path_containing(reinterpret_cast<const void*>(&DllRegisterServer));
}
}  // namespace
}  // namespace kelvo::com
