// The add-in library's four exports: self-registration (classes, type library, interfaces
// and the editor's add-in entry), the class factory of KelvoMenus, and the unload check.
#include <vector>

#include "addin/identity.h"
#include "addin/kelvo_menus.h"
#include "platform/com/boundary.h"
#include "platform/com/dynamic_library.h"
#include "platform/com/registration.h"
#include "platform/host/editor_host.h"

namespace kelvo::addin {

namespace {

using com::HRESULT;
namespace hr = automation::hr;

// Registers and unregisters the library and hands out the factory for its one creatable class. The
// builders below turn the constants of identity.h into registration entries, which register_all
// and unregister_all both walk, so the two cover the same keys. The exported functions wrap those
// walks in a write batch, and a shared count of live objects decides whether the library may be
// unloaded.
std::shared_ptr<automation::Object> make_menus() { return std::make_shared<KelvoMenus>(); }

// KelvoMenus objects count themselves (with the command objects) in live_objects().
com::ObjectFactory g_factory(make_menus, live_objects());

// Declared ahead because the definition takes the address of DllRegisterServer, which only appears
// further down.
std::filesystem::path own_path();

com::TypeLibraryEntry type_library() {
  return {libid, library_name, library_version, library_locale_hex, own_path()};
}

// Only KelvoMenus gets a ProgID. The command classes carry an empty one, with a qualified name
// such as "AddInProject1.cNewTest".
std::vector<com::ClassEntry> classes() {
  std::vector<com::ClassEntry> entries;
  entries.push_back({kelvo_menus_class.clsid, std::string(library_name) + "." + kelvo_menus_class.name,
                     kelvo_menus_progid, own_path(), "Apartment", libid, library_version});
  for (const auto& c : command_classes)
    entries.push_back({c.clsid, std::string(library_name) + "." + c.name, "", own_path(),
                       "Apartment", libid, library_version});
  return entries;
}

std::vector<com::InterfaceEntry> interfaces() {
  std::vector<com::InterfaceEntry> entries;
  entries.push_back({kelvo_menus_class.iid, kelvo_menus_class.interface_name, libid, library_version});
  for (const auto& c : command_classes)
    entries.push_back({c.iid, c.interface_name, libid, library_version});
  return entries;
}

std::string addin_key() { return std::string(host::addins_key) + "\\" + kelvo_menus_progid; }

// Runs in the reverse order of register_all and carries on after a failure, so each entry is
// attempted. The result is the first failure met.
HRESULT unregister_all() {
  HRESULT first = hr::ok;
  auto keep_first = [&](HRESULT st) {
    // Negative codes are failures. Once one is held, later failures do not replace it, and zero or
    // positive results are not recorded.
    if (st < 0 && first >= 0) first = st;
  };
  keep_first(com::remove_key(registry::hkey_current_user, addin_key()));
  for (const auto& i : interfaces()) keep_first(com::unregister_interface(i));
  for (const auto& c : classes()) keep_first(com::unregister_class(c));
  keep_first(com::unregister_type_library(type_library()));
  return first;
}

// Stops doing work at the first failure: each later call is guarded by st, which then comes back
// unchanged as the result.
HRESULT register_all() {
  HRESULT st = com::register_type_library(type_library());
  for (const auto& c : classes())
    if (st >= 0) st = com::register_class(c);
  for (const auto& i : interfaces())
    if (st >= 0) st = com::register_interface(i);
  const auto user = registry::hkey_current_user;
  if (st >= 0) st = com::write_text(user, addin_key(), "FriendlyName", addin_friendly_name);
  if (st >= 0) st = com::write_text(user, addin_key(), "Description", addin_description);
  if (st >= 0) st = com::write_dword(user, addin_key(), "LoadBehavior", addin_load_behavior);
  return st;
}

}  // namespace

}  // namespace kelvo::addin

// Each runs as one batch of registry writes: all of it is written, or (on failure) none.
KELVO_MODULE_EXPORT kelvo::com::HRESULT DllRegisterServer() {
  using namespace kelvo;
  return com::at_module_boundary([] {
    registry::WriteBatch batch;
    // The commit is reached only when every registration call succeeded, because || stops at the
    // first true condition. Either kind of failure gives the caller the same self-registration
    // error.
    if (addin::register_all() < 0 || batch.commit() != registry::status::success)
      return com::hr::selfreg_class;
    return automation::hr::ok;
  });
}

KELVO_MODULE_EXPORT kelvo::com::HRESULT DllUnregisterServer() {
  using namespace kelvo;
  return com::at_module_boundary([] {
    registry::WriteBatch batch;
    if (addin::unregister_all() < 0 || batch.commit() != registry::status::success)
      return com::hr::selfreg_class;
    return automation::hr::ok;
  });
}

KELVO_MODULE_EXPORT kelvo::com::HRESULT DllGetClassObject(const kelvo::com::Guid* clsid,
                                                          const kelvo::com::Guid* iid,
                                                          void** factory) {
  using namespace kelvo;
  return com::at_module_boundary([&] {
    // Checked before the output pointer is cleared, so a null argument is never written through.
    // From then on a refused request leaves the caller with a null factory.
    if (!clsid || !iid || !factory) return automation::hr::invalid_arg;
    *factory = nullptr;
    // The command classes are registered too, but asking for one of them ends here, as KelvoMenus
    // creates them itself.
    if (*clsid != addin::kelvo_menus_class.clsid) return com::hr::class_not_available;
    if (*iid != com::iid_class_factory) return com::hr::no_interface;
    *factory = static_cast<com::ClassFactory*>(&addin::g_factory);
    return automation::hr::ok;
  });
}

KELVO_MODULE_EXPORT kelvo::com::HRESULT DllCanUnloadNow() {
  using namespace kelvo;
  // Zero means that no KelvoMenus and no command object is left, since both count themselves
  // through ModuleObject.
  return com::at_module_boundary([] { return addin::live_objects() == 0 ? automation::hr::ok : com::hr::s_false; });
}

namespace kelvo::addin {
namespace {
std::filesystem::path own_path() {
  // An address inside this library identifies its own file, whichever program has loaded it.
  return com::module_path_containing(reinterpret_cast<const void*>(&DllRegisterServer));
}
}  // namespace
}  // namespace kelvo::addin
