// Registry values a DLL of ours writes when it registers, and the removal of exactly those.
#pragma once

#include <windows.h>
#include <olectl.h>

#include <string>
#include <vector>

namespace kelvo::windows {

// The marshaller that carries calls of an interface described by a type library.
inline const wchar_t* const typelib_marshaller = L"{00020424-0000-0000-C000-000000000046}";
// The type library's platform key: the loader of a 64-bit process looks under win64.
#ifdef _WIN64
inline const wchar_t* const typelib_platform = L"win64";
#else
inline const wchar_t* const typelib_platform = L"win32";
#endif

std::wstring wide(const std::string& utf8);

struct RegistryValue {
  HKEY root;
  std::wstring key;
  std::wstring name;  // empty: the key's default value
  std::wstring text;
  DWORD type = REG_SZ;  // REG_SZ (text) or REG_DWORD (number)
  DWORD number = 0;
};

// A key registration made, deleted with all below it.
struct RegistryTree {
  HKEY root;
  std::wstring key;
};

LSTATUS write_value(const RegistryValue& v);
LSTATUS remove_tree(const RegistryTree& t);
// A key registration may have created as a parent goes only when nothing else is under it.
LSTATUS remove_if_empty(HKEY root, const std::wstring& path);

// Writes every value; after a failure takes back what `remove_all` removes (half a registration
// would name a class that cannot be created) and answers SELFREG_E_CLASS.
template <class Entries, class RemoveAll>
HRESULT register_entries(Entries make_entries, RemoveAll remove_all) {
  try {
    const auto e = make_entries();
    for (const RegistryValue& v : e.values) {
      if (write_value(v) != ERROR_SUCCESS) {
        remove_all(e);
        return SELFREG_E_CLASS;
      }
    }
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

template <class Entries, class RemoveAll>
HRESULT unregister_entries(Entries make_entries, RemoveAll remove_all) {
  try {
    return remove_all(make_entries()) == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace kelvo::windows
