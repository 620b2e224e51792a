// Self-registration helpers for modules: the class, type-library and interface entries
// under the current user's Software\Classes, and their removal.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/class_factory.h"
#include "platform/registry/registry.h"

namespace kelvo::com {

struct ClassEntry {
  Guid clsid;
  std::string name;    // the key's default value
  std::string progid;  // empty for a class that is not created by name
  std::filesystem::path module;
  std::string threading_model = "Apartment";
  std::optional<Guid> type_library;
  std::string version;  // of the type library, "1.0"
};

struct TypeLibraryEntry {
  Guid libid;
  std::string name;
  std::string version;      // "1.0"
  std::string locale_hex;   // "409" for 1033
  std::filesystem::path module;  // the type library travels inside the module
};

struct InterfaceEntry {
  Guid iid;
  std::string name;
  Guid type_library;
  std::string version;
};

// Each writes its keys and values; an HRESULT from the first registry failure.
HRESULT register_class(const ClassEntry& entry);
HRESULT register_type_library(const TypeLibraryEntry& entry);
HRESULT register_interface(const InterfaceEntry& entry);

// Each removes what the matching register call wrote. Keys left empty on the way up are
// removed too, so registering and unregistering leaves the registry as it was. Entries
// that are already gone are no failure.
HRESULT unregister_class(const ClassEntry& entry);
HRESULT unregister_type_library(const TypeLibraryEntry& entry);
HRESULT unregister_interface(const InterfaceEntry& entry);

// A value of a module's own beside its classes (an add-in's entry for its host): text, or a
// number when `number` is set.
struct ModuleValue {
  registry::HKey root;
  std::string key;
  std::string name;
  std::string text;
  std::optional<std::uint32_t> number;
};

// Everything one module registers.
struct ModuleRegistration {
  TypeLibraryEntry type_library;
  std::vector<ClassEntry> classes;
  std::vector<InterfaceEntry> interfaces;
  std::vector<ModuleValue> values;
};

// Writes the type library, the classes, the interfaces and then the module's own values,
// stopping at the first failure, whose HRESULT it answers.
HRESULT register_module(const ModuleRegistration& module);
// Removes the keys of the module's own values, the interfaces, the classes and the type
// library, going on past a failure; the HRESULT of the first failure.
HRESULT unregister_module(const ModuleRegistration& module);

// The building blocks, also for a module's own entries (an add-in's host registration):
// write the default or a named text value of a key, creating it.
HRESULT write_text(registry::HKey root, const std::string& path, const std::string& name,
                   const std::string& text);
HRESULT write_dword(registry::HKey root, const std::string& path, const std::string& name,
                    std::uint32_t number);
// Deletes the key with everything below it, then its ancestors that are left empty.
HRESULT remove_key(registry::HKey root, const std::string& path);

}  // namespace kelvo::com
