#include "windows/kit/registry_writes.h"

#include "platform/system/utf16.h"

namespace kelvo::windows {

std::wstring wide(const std::string& utf8) {
  const std::u16string w = system::utf16_from_utf8(utf8);
  return std::wstring(w.begin(), w.end());
}

LSTATUS write_value(const RegistryValue& v) {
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

LSTATUS remove_tree(const RegistryTree& t) {
  LSTATUS st = RegDeleteTreeW(t.root, t.key.c_str());
  if (st == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (st != ERROR_SUCCESS) return st;
  st = RegDeleteKeyW(t.root, t.key.c_str());
  return st == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : st;
}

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

}  // namespace kelvo::windows
