// The loadable module KelvoServer serves the Database class, behind its dispatch table, and
// registers the class, its type library and its interface (its exports: module_exports.cpp).
#include "platform/com/boundary.h"
#include "platform/com/module_class.h"
#include "server/database_dispatch.h"
#include "server/module/identity.h"

namespace kelvo::com::module_class {

namespace {
std::atomic<long> g_live{0};  // instances and server locks, for DllCanUnloadNow
}  // namespace

const Guid& clsid() { return server::database_clsid; }

std::atomic<long>& live_objects() { return g_live; }

// A Database behind its dispatch table, seen through the module's edge; the caller's
// reference keeps it, and its release is counted for DllCanUnloadNow.
std::shared_ptr<automation::Object> create() {
  auto instance = std::make_shared<BoundaryDispatch>(server::make_database_dispatch());
  auto* raw = instance.get();
  ++g_live;
  return std::shared_ptr<automation::Object>(raw, [keep = std::move(instance)](automation::Object*) mutable {
    keep.reset();
    --g_live;
  });
}

ModuleRegistration registration(const std::filesystem::path& module) {
  using namespace server;
  return {{libid, library_name, library_version, library_locale_hex, module},
          {{database_clsid, database_progid, database_progid, module, "Apartment", libid, library_version}},
          {{database_iid, "_Database", libid, library_version}},
          {}};
}

}  // namespace kelvo::com::module_class
