// A DLL's entry point, the class factory of its one creatable class and the four exports.
#include <windows.h>
#include <olectl.h>

#include "windows/kit/module_class.h"
#include "windows/kit/module_state.h"

namespace kelvo::windows {

namespace {

// The one factory of the module; it lives as long as the DLL, so its references are not counted
// (LockServer is what keeps the DLL loaded for a caller that holds it).
class ClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object) *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return module_class::create(riid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock)
      module_object_created();
    else
      module_object_released();
    return S_OK;
  }
};

ClassFactory g_factory;

}  // namespace

}  // namespace kelvo::windows

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    kelvo::windows::set_module_handle(instance);
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!IsEqualCLSID(clsid, kelvo::windows::module_class::clsid())) return CLASS_E_CLASSNOTAVAILABLE;
  return kelvo::windows::g_factory.QueryInterface(iid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return kelvo::windows::module_references() == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() { return kelvo::windows::module_class::register_module(); }

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return kelvo::windows::module_class::unregister_module();
}
