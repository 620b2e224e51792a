// What a loadable module of ours serves through its four exports: one creatable class, the
// count DllCanUnloadNow reads, and the registry entries it writes. Each module defines these
// four; module_exports.cpp (linked into every module) holds the exports themselves.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

#include "platform/com/registration.h"

// Hidden: two modules loaded into one process each call their own definitions.
#define KELVO_MODULE_LOCAL __attribute__((visibility("hidden")))

namespace kelvo::com::module_class {

// The class DllGetClassObject hands out a factory for.
KELVO_MODULE_LOCAL const Guid& clsid();
// One new instance of it (may throw anything: the factory turns that into a status).
KELVO_MODULE_LOCAL std::shared_ptr<automation::Object> create();
// Instances and server locks alive; DllCanUnloadNow answers S_OK only at zero.
KELVO_MODULE_LOCAL std::atomic<long>& live_objects();
// Everything the module registers, given the module's own file.
KELVO_MODULE_LOCAL ModuleRegistration registration(const std::filesystem::path& module);

}  // namespace kelvo::com::module_class
