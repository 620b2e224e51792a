// Writing and removing KelvoMenus's keys.
#include "windows/addin/registration.h"

#include <olectl.h>

#include <string>
#include <vector>

#include "addin/identity.h"
#include "platform/com/guid.h"
#include "platform/system/utf16.h"
#include "windows/com/module_state.h"

namespace kelvo::windows {

namespace {

std::wstring wide(const std::string& text) {
  const std::u16string w = system::utf16_from_utf8(text);
  return std::wstring(w.begin(), w.end());
}

// The marshaller that carries calls of an interface described by a type library.
const wchar_t* const typelib_marshaller = L"{00020424-0000-0000-C000-000000000046}";
#ifdef _WIN64
const wchar_t* const typelib_platform = L"win64";
#else
const wchar_t* const typelib_platform = L"win32";
#endif
// Where the editor looks for its add-ins, under HKEY_CURRENT_USER.
const wchar_t* const addins_key = L"Software\\Microsoft\\Office\\FrontPage\\Addins\\";

struct Value {
  HKEY root;
  std::wstring key;
  std::wstring name;  // empty: the key's default value
  DWORD type;         // REG_SZ or REG_DWORD
  std::wstring text;
  DWORD number = 0;
};

struct Tree {
  HKEY root;
  std::wstring key;
};

// What registration writes, and the roots that unregistration deletes with all below them.
struct Entries {
  std::vector<Value> values;
  std::vector<Tree> trees;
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
    e.values.push_back({root, key, name, REG_SZ, value});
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
  e.values.push_back({HKEY_CURRENT_USER, addin_key, L"LoadBehavior", REG_DWORD, L"", addin::addin_load_behavior});
  return e;
}

LSTATUS write(const Value& v) {
  HKEY key = nullptr;
  LSTATUS st = RegCreateKeyExW(v.root, v.key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                               &key, nullptr);
  if (st != ERROR_SUCCESS) return st;
  const wchar_t* name = v.name.empty() ? nullptr : v.name.c_str();
  if (v.type == REG_DWORD)
    st = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v.number), sizeof v.number);
  else
    st = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.text.c_str()),
                        static_cast<DWORD>((v.text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return st;
}

LSTATUS remove_tree(const Tree& t) {
  LSTATUS st = RegDeleteTreeW(t.root, t.key.c_str());
  if (st == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (st != ERROR_SUCCESS) return st;
  st = RegDeleteKeyW(t.root, t.key.c_str());
  return st == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : st;
}

// A key that registration may have created as a parent goes only when nothing else is under it.
LSTATUS remove_if_empty(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return ERROR_SUCCESS;
  DWORD subkeys = 0, values = 0;
  LSTATUS st = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (st != ERROR_SUCCESS || subkeys != 0 || values != 0) return st;
  st = RegDeleteKeyW(root, path.c_str());
  return st == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : st;
}

// Carries on after a failure so that one stubborn key does not keep the rest in place, and returns
// the first error met.
LSTATUS remove_all(const Entries& e) {
  LSTATUS first = ERROR_SUCCESS;
  auto keep_first = [&](LSTATUS st) {
    if (first == ERROR_SUCCESS) first = st;
  };
  for (const auto& t : e.trees) keep_first(remove_tree(t));
  // Must follow the loop: until the version subtree is gone, the library key is not empty.
  keep_first(remove_if_empty(HKEY_CLASSES_ROOT, e.typelib_key));
  // The editor's keys above the add-in entry, innermost first, when ours was all they held.
  std::wstring parent = addins_key;
  // Drops the trailing backslash, which would otherwise make the first cut remove nothing but the
  // separator.
  parent.pop_back();
  for (;;) {
    keep_first(remove_if_empty(HKEY_CURRENT_USER, parent));
    const auto cut = parent.find_last_of(L'\\');
    // The loop tries Addins, then FrontPage, then Office, and stops before Software\Microsoft,
    // which is not the add-in's to remove.
    if (cut == std::wstring::npos || parent.substr(0, cut) == L"Software\\Microsoft") break;
    parent.resize(cut);
  }
  return first;
}

}  // namespace

HRESULT register_addin() {
  try {
    const Entries e = entries();
    for (const auto& v : e.values) {
      if (write(v) != ERROR_SUCCESS) {
        // Half a registration would name a class that cannot be created: take it all back.
        remove_all(e);
        return SELFREG_E_CLASS;
      }
    }
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT unregister_addin() {
  try {
    return remove_all(entries()) == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace kelvo::windows
