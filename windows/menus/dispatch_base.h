// IDispatch for the add-in's own objects, from the interface's entry in the module's type
// library (TYPELIB 1), and the reference counting they share.
#pragma once

#include <oaidl.h>

#include <atomic>

#include "windows/kit/module_state.h"

namespace kelvo::windows {

// The type description of one of the module's interfaces, loaded once from the DLL's own type
// library; nullptr when it cannot be loaded.
ITypeInfo* addin_type_info(const GUID& iid);

// A COM object of the module: counted while it lives, deleted at its last Release.
template <typename Interface>
class AddinObject : public Interface {
 public:
  AddinObject(const AddinObject&) = delete;
  AddinObject& operator=(const AddinObject&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --references_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 protected:
  AddinObject() { module_object_created(); }
  virtual ~AddinObject() { module_object_released(); }

 private:
  std::atomic<long> references_{1};
};

// IDispatch of a dual interface through its type description.
template <typename Interface>
class DispatchObject : public AddinObject<Interface> {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    ITypeInfo* t = addin_type_info(iid_);
    if (!t) return TYPE_E_CANTLOADLIBRARY;
    t->AddRef();
    *info = t;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    ITypeInfo* t = addin_type_info(iid_);
    return t ? DispGetIDsOfNames(t, names, count, ids) : TYPE_E_CANTLOADLIBRARY;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* error, UINT* arg_error) override {
    ITypeInfo* t = addin_type_info(iid_);
    if (!t) return TYPE_E_CANTLOADLIBRARY;
    return DispInvoke(static_cast<Interface*>(this), t, id, flags, params, result, error, arg_error);
  }

 protected:
  explicit DispatchObject(const GUID& iid) : iid_(iid) {}

 private:
  GUID iid_;
};

}  // namespace kelvo::windows
