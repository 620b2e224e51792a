// The interface a loadable module hands out for each of its creatable classes, the four
// exports every module has, and the status codes of class creation.
#pragma once

#include <memory>

#include "platform/automation/hresult.h"
#include "platform/automation/variant.h"
#include "platform/com/guid.h"

namespace kelvo::com {

using automation::HRESULT;

namespace hr {
constexpr HRESULT s_false = 1;
constexpr HRESULT unexpected = static_cast<HRESULT>(0x8000FFFFu);  // a failure of no known kind
constexpr HRESULT no_interface = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT class_not_available = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT class_not_registered = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT selfreg_class = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT module_not_found = static_cast<HRESULT>(0x8007007Eu);
constexpr HRESULT proc_not_found = static_cast<HRESULT>(0x8007007Fu);
// A registry status as an HRESULT.
constexpr HRESULT from_win32(std::int32_t status) {
  return status == 0 ? 0 : static_cast<HRESULT>(0x80070000u | (static_cast<unsigned>(status) & 0xFFFFu));
}
}  // namespace hr

// The interface identifier asked of DllGetClassObject.
inline constexpr Guid iid_class_factory = make_guid("{00000001-0000-0000-C000-000000000046}");

// Creates instances of one class. Objects are shared: the caller's reference keeps the
// instance alive, and the module counts its live instances for DllCanUnloadNow.
class ClassFactory {
 public:
  virtual HRESULT CreateInstance(std::shared_ptr<automation::Object>* object) = 0;
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~ClassFactory() = default;  // factories belong to their module
};

// The four exports, as C functions the class registry finds by name.
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();
using DllGetClassObjectFn = HRESULT (*)(const Guid* clsid, const Guid* iid, void** factory);
using DllCanUnloadNowFn = HRESULT (*)();

}  // namespace kelvo::com

// Marks a module's export definitions: extern "C" and visible from outside the module.
#if defined(_WIN32)
#define KELVO_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define KELVO_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif
