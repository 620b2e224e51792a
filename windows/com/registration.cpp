// Writing and removing KelvoServer's keys under HKEY_CLASSES_ROOT.
#include "windows/com/registration.h"

#include <olectl.h>

#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/system/utf16.h"
#include "windows/com/module_state.h"
#include "server/module/identity.h"

namespace kelvo::windows {

namespace {

std::wstring wide(const std::string& text) {
  const std::u16string w = system::utf16_from_utf8(text);
  return std::wstring(w.begin(), w.end());
}

// The marshaller that carries calls of an interface described by a type library.
const wchar_t* const typelib_marshaller = L"{00020424-0000-0000-C000-000000000046}";
// The type library's platform key: the loader of a 64-bit process looks under win64.
#ifdef _WIN64
const wchar_t* const typelib_platform = L"win64";
#else
const wchar_t* const typelib_platform = L"win32";
#endif

struct Value {
  std::wstring key;   // below HKEY_CLASSES_ROOT
  std::wstring name;  // empty: the key's default value
  std::wstring text;
};

// The roots of what registration writes; unregistration deletes each with all below it.
struct Entries {
  std::wstring clsid_key, progid_key, typelib_version_key, typelib_key, interface_key;
  std::vector<Value> values;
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
      {e.clsid_key, L"", progid},
      {e.clsid_key + L"\\InprocServer32", L"", file},
      {e.clsid_key + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {e.clsid_key + L"\\ProgID", L"", progid},
      {e.clsid_key + L"\\TypeLib", L"", libid},
      {e.clsid_key + L"\\VERSION", L"", version},
      {e.progid_key, L"", progid},
      {e.progid_key + L"\\CLSID", L"", clsid},
      {e.typelib_version_key, L"", wide(server::library_name)},
      {e.typelib_version_key + L"\\FLAGS", L"", L"0"},
      {e.typelib_version_key + L"\\" + wide(server::library_locale_hex) + L"\\" + typelib_platform, L"", file},
      {e.typelib_version_key + L"\\HELPDIR", L"", folder},
      {e.interface_key, L"", L"_Database"},
      {e.interface_key + L"\\ProxyStubClsid", L"", typelib_marshaller},
      {e.interface_key + L"\\ProxyStubClsid32", L"", typelib_marshaller},
      {e.interface_key + L"\\TypeLib", L"", libid},
      {e.interface_key + L"\\TypeLib", L"Version", version},
  };
  return e;
}

LSTATUS write(const Value& v) {
  HKEY key = nullptr;
  LSTATUS st = RegCreateKeyExW(HKEY_CLASSES_ROOT, v.key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                               nullptr, &key, nullptr);
  if (st != ERROR_SUCCESS) return st;
  st = RegSetValueExW(key, v.name.empty() ? nullptr : v.name.c_str(), 0, REG_SZ,
                      reinterpret_cast<const BYTE*>(v.text.c_str()),
                      static_cast<DWORD>((v.text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return st;
}

LSTATUS remove_tree(const std::wstring& path) {
  LSTATUS st = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
  if (st == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (st != ERROR_SUCCESS) return st;
  st = RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
  return st == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : st;
}

// The type library's own key goes only when no other version of it is registered.
LSTATUS remove_if_empty(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return ERROR_SUCCESS;
  DWORD subkeys = 0, values = 0;
  LSTATUS st = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (st != ERROR_SUCCESS || subkeys != 0 || values != 0) return st;
  st = RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
  return st == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : st;
}

LSTATUS remove_all(const Entries& e) {
  LSTATUS first = ERROR_SUCCESS;
  for (const auto* path : {&e.clsid_key, &e.progid_key, &e.typelib_version_key, &e.interface_key}) {
    LSTATUS st = remove_tree(*path);
    if (first == ERROR_SUCCESS) first = st;
  }
  LSTATUS st = remove_if_empty(e.typelib_key);
  return first == ERROR_SUCCESS ? st : first;
}

}  // namespace

HRESULT register_server() {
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

HRESULT unregister_server() {
  try {
    return remove_all(entries()) == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace kelvo::windows
