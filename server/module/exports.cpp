// The loadable module KelvoServer: its four exports, creating Database instances behind
// their dispatch table and registering the class, its type library and its interface.
#include <atomic>

#include "platform/com/boundary.h"
#include "platform/com/dynamic_library.h"
#include "platform/com/registration.h"
#include "server/database_dispatch.h"
#include "server/module/identity.h"

namespace kelvo::server {

namespace {

using com::HRESULT;

std::atomic<long> g_live{0};  // instances and server locks, for DllCanUnloadNow

// A Database behind its dispatch table, seen through the module's edge; the caller's
// reference keeps it, and its release is counted for DllCanUnloadNow.
std::shared_ptr<automation::Object> make_database() {
  auto instance = std::make_shared<com::BoundaryDispatch>(make_database_dispatch());
  auto* raw = instance.get();
  ++g_live;
  return std::shared_ptr<automation::Object>(raw, [keep = std::move(instance)](automation::Object*) mutable {
    keep.reset();
    --g_live;
  });
}

com::ObjectFactory g_factory(make_database, g_live);

std::filesystem::path own_path();

com::ClassEntry class_entry() {
  return {database_clsid, database_progid, database_progid, own_path(), "Apartment", libid,
          library_version};
}

com::TypeLibraryEntry type_library() {
  return {libid, library_name, library_version, library_locale_hex, own_path()};
}

com::InterfaceEntry interface_entry() {
  return {database_iid, "_Database", libid, library_version};
}

}  // namespace

}  // namespace kelvo::server

// Each runs as one batch of registry writes: all of it is written, or (on failure) none.
KELVO_MODULE_EXPORT kelvo::com::HRESULT DllRegisterServer() {
  using namespace kelvo;
  return com::at_module_boundary([] {
    registry::WriteBatch batch;
    com::HRESULT st = com::register_type_library(server::type_library());
    if (st >= 0) st = com::register_class(server::class_entry());
    if (st >= 0) st = com::register_interface(server::interface_entry());
    if (st < 0 || batch.commit() != registry::status::success) return com::hr::selfreg_class;
    return automation::hr::ok;
  });
}

KELVO_MODULE_EXPORT kelvo::com::HRESULT DllUnregisterServer() {
  using namespace kelvo;
  return com::at_module_boundary([] {
    registry::WriteBatch batch;
    com::HRESULT st = com::unregister_interface(server::interface_entry());
    if (st >= 0) st = com::unregister_class(server::class_entry());
    if (st >= 0) st = com::unregister_type_library(server::type_library());
    if (st < 0 || batch.commit() != registry::status::success) return com::hr::selfreg_class;
    return automation::hr::ok;
  });
}

KELVO_MODULE_EXPORT kelvo::com::HRESULT DllGetClassObject(const kelvo::com::Guid* clsid,
                                                          const kelvo::com::Guid* iid,
                                                          void** factory) {
  using namespace kelvo;
  return com::at_module_boundary([&] {
    if (!clsid || !iid || !factory) return automation::hr::invalid_arg;
    *factory = nullptr;
    if (*clsid != server::database_clsid) return com::hr::class_not_available;
    if (*iid != com::iid_class_factory) return com::hr::no_interface;
    *factory = static_cast<com::ClassFactory*>(&server::g_factory);
    return automation::hr::ok;
  });
}

KELVO_MODULE_EXPORT kelvo::com::HRESULT DllCanUnloadNow() {
  using namespace kelvo;
  return com::at_module_boundary([] { return server::g_live == 0 ? automation::hr::ok : com::hr::s_false; });
}

namespace kelvo::server {
namespace {
std::filesystem::path own_path() {
  return com::module_path_containing(reinterpret_cast<const void*>(&DllRegisterServer));
}
}  // namespace
}  // namespace kelvo::server
