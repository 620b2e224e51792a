// KelvoServer.dll serves the Database class (its exports: module_exports.cpp).
#include "windows/server/database_object.h"
#include "windows/server/identity.h"
#include "windows/kit/module_class.h"
#include "windows/server/registration.h"

namespace kelvo::windows::module_class {

// Binds the module_class functions to this DLL's one class: its identifier, the creation of
// instances for a requested interface, and registration and its removal.
const CLSID& clsid() { return database_clsid; }
HRESULT create(REFIID riid, void** object) { return create_database_object(riid, object); }
HRESULT register_module() { return register_server(); }
HRESULT unregister_module() { return unregister_server(); }

}  // namespace kelvo::windows::module_class
