// KelvoMenus.dll serves the add-in's connection class, KelvoMenus (its exports:
// module_exports.cpp). The six command classes are not creatable: only the connection object
// creates them.
#include "windows/menus/addin_interfaces.h"
#include "windows/menus/connection.h"
#include "windows/menus/registration.h"
#include "windows/kit/module_class.h"

namespace kelvo::windows::module_class {

const CLSID& clsid() { return kelvo_menus_clsid; }
HRESULT create(REFIID riid, void** object) { return create_kelvo_menus(riid, object); }
HRESULT register_module() { return register_addin(); }
HRESULT unregister_module() { return unregister_addin(); }

}  // namespace kelvo::windows::module_class
