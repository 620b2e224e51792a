// Writing and removing KelvoServer's keys under HKEY_CLASSES_ROOT.
#include "windows/server/registration.h"

#include <olectl.h>

#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "windows/kit/module_state.h"
#include "windows/kit/registry_writes.h"
#include "server/module/identity.h"

namespace kelvo::windows {

namespace {

// The roots of what registration writes; unregistration deletes each with all below it.
struct Entries {
  std::wstring clsid_key, progid_key, typelib_version_key, typelib_key, interface_key;
  std::vector<RegistryValue> values;
};

Entries entries() {
  const std::wstring clsid = wide(com::guid_text(server::database_clsid));
  const std::wstring libid = wide(com::guid_text(server::libid));
  const std::wstring iid = wide(com::guid_text(server::database_iid));
  const std::wstring progid = wide(server::database_progid);
  const std::wstring version = wide(server::library_version);
  const std::wstring file = module_file_name();
  const std::wstring folder = file.substr(0, file.find_last_of(L"\\/"));
  Entries e;
  e.clsid_key = L"CLSID\\" + clsid;
  e.progid_key = progid;
  e.typelib_key = L"TypeLib\\" + libid;
  e.typelib_version_key = e.typelib_key + L"\\" + version;
  e.interface_key = L"Interface\\" + iid;
  e.values = {
      {HKEY_CLASSES_ROOT, e.clsid_key, L"", progid},
      {HKEY_CLASSES_ROOT, e.clsid_key + L"\\InprocServer32", L"", file},
      {HKEY_CLASSES_ROOT, e.clsid_key + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {HKEY_CLASSES_ROOT, e.clsid_key + L"\\ProgID", L"", progid},
      {HKEY_CLASSES_ROOT, e.clsid_key + L"\\TypeLib", L"", libid},
      {HKEY_CLASSES_ROOT, e.clsid_key + L"\\VERSION", L"", version},
      {HKEY_CLASSES_ROOT, e.progid_key, L"", progid},
      {HKEY_CLASSES_ROOT, e.progid_key + L"\\CLSID", L"", clsid},
      {HKEY_CLASSES_ROOT, e.typelib_version_key, L"", wide(server::library_name)},
      {HKEY_CLASSES_ROOT, e.typelib_version_key + L"\\FLAGS", L"", L"0"},
      {HKEY_CLASSES_ROOT, e.typelib_version_key + L"\\" + wide(server::library_locale_hex) + L"\\" + typelib_platform, L"", file},
      {HKEY_CLASSES_ROOT, e.typelib_version_key + L"\\HELPDIR", L"", folder},
      {HKEY_CLASSES_ROOT, e.interface_key, L"", L"_Database"},
      {HKEY_CLASSES_ROOT, e.interface_key + L"\\ProxyStubClsid", L"", typelib_marshaller},
      {HKEY_CLASSES_ROOT, e.interface_key + L"\\ProxyStubClsid32", L"", typelib_marshaller},
      {HKEY_CLASSES_ROOT, e.interface_key + L"\\TypeLib", L"", libid},
      {HKEY_CLASSES_ROOT, e.interface_key + L"\\TypeLib", L"Version", version},
  };
  return e;
}

LSTATUS remove_all(const Entries& e) {
  LSTATUS first = ERROR_SUCCESS;
  for (const auto* path : {&e.clsid_key, &e.progid_key, &e.typelib_version_key, &e.interface_key}) {
    LSTATUS st = remove_tree({HKEY_CLASSES_ROOT, *path});
    if (first == ERROR_SUCCESS) first = st;
  }
  // The type library's own key goes only when no other version of it is registered.
  LSTATUS st = remove_if_empty(HKEY_CLASSES_ROOT, e.typelib_key);
  return first == ERROR_SUCCESS ? st : first;
}

}  // namespace

HRESULT register_server() { return register_entries(entries, remove_all); }

HRESULT unregister_server() { return unregister_entries(entries, remove_all); }

}  // namespace kelvo::windows
