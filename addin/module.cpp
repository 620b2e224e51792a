// The loadable module KelvoMenus serves the add-in's connection class and registers it with
// the six command classes, their interfaces, the type library and the editor's add-in entry
// (its exports: module_exports.cpp). Only the connection class is created by the factory.
#include "addin/identity.h"
#include "addin/kelvo_menus.h"
#include "platform/com/module_class.h"
#include "platform/host/editor_host.h"

namespace kelvo::com::module_class {

const Guid& clsid() { return addin::kelvo_menus_class.clsid; }

// KelvoMenus objects count themselves (with the command objects) in live_objects().
std::atomic<long>& live_objects() { return addin::live_objects(); }

std::shared_ptr<automation::Object> create() { return std::make_shared<addin::KelvoMenus>(); }

ModuleRegistration registration(const std::filesystem::path& module) {
  using namespace addin;
  ModuleRegistration m;
  m.type_library = {libid, library_name, library_version, library_locale_hex, module};
  m.classes.push_back({kelvo_menus_class.clsid, std::string(library_name) + "." + kelvo_menus_class.name,
                       kelvo_menus_progid, module, "Apartment", libid, library_version});
  m.interfaces.push_back({kelvo_menus_class.iid, kelvo_menus_class.interface_name, libid, library_version});
  for (const auto& c : command_classes) {
    m.classes.push_back({c.clsid, std::string(library_name) + "." + c.name, "", module, "Apartment", libid,
                         library_version});
    m.interfaces.push_back({c.iid, c.interface_name, libid, library_version});
  }
  const auto user = registry::hkey_current_user;
  const std::string key = std::string(host::addins_key) + "\\" + kelvo_menus_progid;
  m.values = {{user, key, "FriendlyName", addin_friendly_name, std::nullopt},
              {user, key, "Description", addin_description, std::nullopt},
              {user, key, "LoadBehavior", "", addin_load_behavior}};
  return m;
}

}  // namespace kelvo::com::module_class
