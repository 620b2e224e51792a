// Writing and removing KelvoMenus's keys.
#include "windows/menus/registration.h"

#include <olectl.h>

#include <string>
#include <vector>

#include "addin/identity.h"
#include "platform/com/guid.h"
#include "windows/kit/module_state.h"
#include "windows/kit/registry_writes.h"

namespace kelvo::windows {

namespace {

// Where the editor looks for its add-ins, under HKEY_CURRENT_USER.
const wchar_t* const addins_key = L"Software\\Microsoft\\Office\\FrontPage\\Addins\\";

// What registration writes, and the roots that unregistration deletes with all below them.
struct Entries {
  std::vector<RegistryValue> values;
  std::vector<RegistryTree> trees;
  std::wstring typelib_key;  // deleted only when no other version is left under it
};

Entries entries() {
  const std::wstring file = module_file_name();
  const std::wstring folder = file.substr(0, file.find_last_of(L"\\/"));
  const std::wstring libid = wide(com::guid_text(addin::libid));
  const std::wstring version = wide(addin::library_version);
  const std::wstring library = wide(addin::library_name);
  Entries e;
  auto text = [&](HKEY root, const std::wstring& key, const std::wstring& name, const std::wstring& value) {
    e.values.push_back({root, key, name, value});
  };
  auto add_class = [&](const addin::ClassIdentity& c, const std::wstring& progid) {
    const std::wstring key = L"CLSID\\" + wide(com::guid_text(c.clsid));
    e.trees.push_back({HKEY_CLASSES_ROOT, key});
    text(HKEY_CLASSES_ROOT, key, L"", library + L"." + wide(c.name));
    text(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"", file);
    text(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
    text(HKEY_CLASSES_ROOT, key + L"\\TypeLib", L"", libid);
    text(HKEY_CLASSES_ROOT, key + L"\\VERSION", L"", version);
    if (!progid.empty()) {
      text(HKEY_CLASSES_ROOT, key + L"\\ProgID", L"", progid);
      e.trees.push_back({HKEY_CLASSES_ROOT, progid});
      text(HKEY_CLASSES_ROOT, progid, L"", progid);
      text(HKEY_CLASSES_ROOT, progid + L"\\CLSID", L"", wide(com::guid_text(c.clsid)));
    }
    const std::wstring interface_key = L"Interface\\" + wide(com::guid_text(c.iid));
    e.trees.push_back({HKEY_CLASSES_ROOT, interface_key});
    text(HKEY_CLASSES_ROOT, interface_key, L"", wide(c.interface_name));
    text(HKEY_CLASSES_ROOT, interface_key + L"\\ProxyStubClsid", L"", typelib_marshaller);
    text(HKEY_CLASSES_ROOT, interface_key + L"\\ProxyStubClsid32", L"", typelib_marshaller);
    text(HKEY_CLASSES_ROOT, interface_key + L"\\TypeLib", L"", libid);
    text(HKEY_CLASSES_ROOT, interface_key + L"\\TypeLib", L"Version", version);
  };

  e.typelib_key = L"TypeLib\\" + libid;
  const std::wstring typelib_version_key = e.typelib_key + L"\\" + version;
  e.trees.push_back({HKEY_CLASSES_ROOT, typelib_version_key});
  text(HKEY_CLASSES_ROOT, typelib_version_key, L"", library);
  text(HKEY_CLASSES_ROOT, typelib_version_key + L"\\FLAGS", L"", L"0");
  text(HKEY_CLASSES_ROOT,
       typelib_version_key + L"\\" + wide(addin::library_locale_hex) + L"\\" + typelib_platform, L"", file);
  text(HKEY_CLASSES_ROOT, typelib_version_key + L"\\HELPDIR", L"", folder);

  add_class(addin::kelvo_menus_class, wide(addin::kelvo_menus_progid));
  for (const auto& c : addin::command_classes) add_class(c, L"");

  const std::wstring addin_key = addins_key + wide(addin::kelvo_menus_progid);
  e.trees.push_back({HKEY_CURRENT_USER, addin_key});
  text(HKEY_CURRENT_USER, addin_key, L"FriendlyName", wide(addin::addin_friendly_name));
  text(HKEY_CURRENT_USER, addin_key, L"Description", wide(addin::addin_description));
  e.values.push_back({HKEY_CURRENT_USER, addin_key, L"LoadBehavior", L"", REG_DWORD, addin::addin_load_behavior});
  return e;
}

LSTATUS remove_all(const Entries& e) {
  LSTATUS first = ERROR_SUCCESS;
  auto keep_first = [&](LSTATUS st) {
    if (first == ERROR_SUCCESS) first = st;
  };
  for (const auto& t : e.trees) keep_first(remove_tree(t));
  keep_first(remove_if_empty(HKEY_CLASSES_ROOT, e.typelib_key));
  // The editor's keys above the add-in entry, innermost first, when ours was all they held.
  std::wstring parent = addins_key;
  parent.pop_back();
  for (;;) {
    keep_first(remove_if_empty(HKEY_CURRENT_USER, parent));
    const auto cut = parent.find_last_of(L'\\');
    if (cut == std::wstring::npos || parent.substr(0, cut) == L"Software\\Microsoft") break;
    parent.resize(cut);
  }
  return first;
}

}  // namespace

HRESULT register_addin() { return register_entries(entries, remove_all); }

HRESULT unregister_addin() { return unregister_entries(entries, remove_all); }

}  // namespace kelvo::windows
