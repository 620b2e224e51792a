// Writing and removing registration entries in the registry stand-in.
#include "platform/com/registration.h"

#include <algorithm>

namespace kelvo::com {

namespace {

namespace reg = registry;
// Turns class, type-library, interface and module entries into registry keys, and removes them
// again. The register functions chain write_text calls, each made only while the status is still
// non-negative, so the first failure ends the chain and is returned. Removal goes through
// remove_key, which deletes a whole tree and then the parents left empty. Nothing here undoes a
// partial write; the module's exports wrap these calls in a WriteBatch for that.
const std::string classes = "Software\\Classes\\";
// The marshaller that carries calls of an interface described by a type library.
const std::string typelib_marshaller = "{00020424-0000-0000-C000-000000000046}";

// Creates the key if needed, and closes it whether or not the write succeeded. The registry status
// becomes an HRESULT here, which is why callers test its sign.
HRESULT with_key(reg::HKey root, const std::string& path, auto write) {
  reg::HKey key = 0;
  reg::Status st = reg::create_key(root, path, reg::key_all_access, &key);
  if (st == reg::status::success) {
    st = write(key);
    reg::close_key(key);
  }
  return hr::from_win32(st);
}

// Deletes a key and its sub-keys, deepest first.
reg::Status delete_tree(reg::HKey root, const std::string& path) {
  reg::HKey key = 0;
  reg::Status st = reg::open_key(root, path, reg::key_read, &key);
  if (st != reg::status::success) return st;
  // The names are gathered before anything is deleted, because deleting a sub-key during
  // enumeration would shift the indexes and skip some.
  std::vector<std::string> children;
  std::string name;
  for (std::uint32_t i = 0; reg::enum_key(key, i, &name) == reg::status::success; ++i)
    children.push_back(name);
  reg::close_key(key);
  for (const auto& child : children) {
    st = delete_tree(root, path + "\\" + child);
    if (st != reg::status::success) return st;
  }
  return reg::delete_key(root, path);
}

// A key that cannot be opened, or whose enumeration fails in another way, counts as not empty, so
// remove_key leaves it alone.
bool key_is_empty(reg::HKey root, const std::string& path) {
  reg::HKey key = 0;
  if (reg::open_key(root, path, reg::key_read, &key) != reg::status::success) return false;
  std::string name;
  bool empty = reg::enum_key(key, 0, &name) == reg::status::no_more_items &&
               reg::enum_value(key, 0, &name) == reg::status::no_more_items;
  reg::close_key(key);
  return empty;
}

}  // namespace

HRESULT write_text(reg::HKey root, const std::string& path, const std::string& name,
                   const std::string& text) {
  return with_key(root, path, [&](reg::HKey key) { return reg::set_text(key, name, text); });
}

HRESULT write_dword(reg::HKey root, const std::string& path, const std::string& name,
                    std::uint32_t number) {
  return with_key(root, path, [&](reg::HKey key) { return reg::set_dword(key, name, number); });
}

HRESULT remove_key(reg::HKey root, const std::string& path) {
  reg::Status st = delete_tree(root, path);
  // A missing key counts as removed, so unregistering twice succeeds.
  if (st != reg::status::success && st != reg::status::file_not_found) return hr::from_win32(st);
  std::string parent = path;
  // Climbs one level at a time: from Software\Classes\CLSID\{id} it tries Software\Classes\CLSID,
  // then Software\Classes, then Software, and stops at the first that holds a sub-key or value.
  // Failing to delete a parent only ends the climb; it does not change the result.
  for (auto cut = parent.rfind('\\'); cut != std::string::npos && cut > 0;
       cut = parent.rfind('\\')) {
    parent.resize(cut);
    if (!key_is_empty(root, parent) || reg::delete_key(root, parent) != reg::status::success)
      break;
  }
  return automation::hr::ok;
}

HRESULT register_class(const ClassEntry& e) {
  const std::string key = classes + "CLSID\\" + guid_text(e.clsid);
  const auto root = reg::hkey_current_user;
  HRESULT st = write_text(root, key, "", e.name);
  if (st >= 0) st = write_text(root, key + "\\InprocServer32", "", e.module.string());
  if (st >= 0)
    st = write_text(root, key + "\\InprocServer32", "ThreadingModel", e.threading_model);
  // The two-way link between ProgID and CLSID is written only for a class with a ProgID.
  if (st >= 0 && !e.progid.empty()) {
    st = write_text(root, key + "\\ProgID", "", e.progid);
    if (st >= 0) st = write_text(root, classes + e.progid, "", e.name);
    if (st >= 0) st = write_text(root, classes + e.progid + "\\CLSID", "", guid_text(e.clsid));
  }
  if (st >= 0 && e.type_library) {
    st = write_text(root, key + "\\TypeLib", "", guid_text(*e.type_library));
    if (st >= 0) st = write_text(root, key + "\\VERSION", "", e.version);
  }
  return st;
}

HRESULT unregister_class(const ClassEntry& e) {
  const auto root = reg::hkey_current_user;
  HRESULT st = remove_key(root, classes + "CLSID\\" + guid_text(e.clsid));
  // Without the check for an empty ProgID, the path would be the bare Classes prefix and not a key
  // of this class.
  if (st >= 0 && !e.progid.empty()) st = remove_key(root, classes + e.progid);
  return st;
}

// The version and locale are levels of the path: version 1.0 with locale 409 puts the module's
// file under {libid}\1.0\409\win32.
HRESULT register_type_library(const TypeLibraryEntry& e) {
  const std::string key = classes + "TypeLib\\" + guid_text(e.libid) + "\\" + e.version;
  const auto root = reg::hkey_current_user;
  HRESULT st = write_text(root, key, "", e.name);
  if (st >= 0) st = write_text(root, key + "\\FLAGS", "", "0");
  if (st >= 0)
    st = write_text(root, key + "\\" + e.locale_hex + "\\win32", "", e.module.string());
  if (st >= 0) st = write_text(root, key + "\\HELPDIR", "", e.module.parent_path().string());
  return st;
}

// Removes just this version's key; the {libid} key above it goes only if no other version or value
// remains there.
HRESULT unregister_type_library(const TypeLibraryEntry& e) {
  return remove_key(reg::hkey_current_user,
                    classes + "TypeLib\\" + guid_text(e.libid) + "\\" + e.version);
}

HRESULT register_interface(const InterfaceEntry& e) {
  const std::string key = classes + "Interface\\" + guid_text(e.iid);
  const auto root = reg::hkey_current_user;
  HRESULT st = write_text(root, key, "", e.name);
  if (st >= 0) st = write_text(root, key + "\\ProxyStubClsid", "", typelib_marshaller);
  if (st >= 0) st = write_text(root, key + "\\ProxyStubClsid32", "", typelib_marshaller);
  if (st >= 0) st = write_text(root, key + "\\TypeLib", "", guid_text(e.type_library));
  if (st >= 0) st = write_text(root, key + "\\TypeLib", "Version", e.version);
  return st;
}

HRESULT unregister_interface(const InterfaceEntry& e) {
  return remove_key(reg::hkey_current_user, classes + "Interface\\" + guid_text(e.iid));
}

HRESULT register_module(const ModuleRegistration& m) {
  HRESULT st = register_type_library(m.type_library);
  for (const auto& c : m.classes)
    if (st >= 0) st = register_class(c);
  for (const auto& i : m.interfaces)
    if (st >= 0) st = register_interface(i);
  // A number that is set wins over the text, and a set number of 0 is still written as a DWORD,
  // since the test is for presence, not value.
  for (const auto& v : m.values)
    if (st >= 0)
      st = v.number ? write_dword(v.root, v.key, v.name, *v.number) : write_text(v.root, v.key, v.name, v.text);
  return st;
}

HRESULT unregister_module(const ModuleRegistration& m) {
  HRESULT first = automation::hr::ok;
  // Later failures do not overwrite the first: if an interface and then a class fail, the
  // interface's HRESULT is returned, yet the type library is still attempted.
  auto keep_first = [&](HRESULT st) {
    if (st < 0 && first >= 0) first = st;
  };
  // Each key of the module's own values goes once, with all below it.
  std::vector<std::pair<registry::HKey, std::string>> own_keys;
  for (const auto& v : m.values)
    if (std::find(own_keys.begin(), own_keys.end(), std::pair(v.root, v.key)) == own_keys.end())
      own_keys.emplace_back(v.root, v.key);
  for (const auto& [root, key] : own_keys) keep_first(remove_key(root, key));
  for (const auto& i : m.interfaces) keep_first(unregister_interface(i));
  for (const auto& c : m.classes) keep_first(unregister_class(c));
  keep_first(unregister_type_library(m.type_library));
  return first;
}

}  // namespace kelvo::com
