// The COM face of a core automation object: IDispatch over an automation::Dispatch (its member
// table gives the names and DISPIDs), with by-reference arguments written back, named
// arguments refused and failures reported through EXCEPINFO.
#pragma once

#include <oaidl.h>

#include <atomic>
#include <memory>
#include <vector>

#include "platform/automation/dispatch.h"
#include "windows/kit/module_state.h"

namespace kelvo::windows {

// An object whose DISPID_NEWENUM hands out its items (a collection For Each and Enumerator
// walk through).
class Enumerable {
 public:
  virtual ~Enumerable() = default;
  virtual std::vector<automation::Variant> items() = 0;
};

// Turns an object a core value carries into the COM object that stands for it (AddRef'd;
// nullptr for no object). Report recordsets get their automation object model.
IDispatch* dispatch_for(const automation::ObjectRef& object);

// One COM object over a core object. `Interface` is IDispatch or a dual interface derived from
// it; `iid` is that interface's identifier (IID_IDispatch for a plain object).
template <typename Interface>
class DispatchObject : public Interface {
 public:
  DispatchObject(std::shared_ptr<automation::Dispatch> inner, const IID& iid, ITypeInfo* type_info);
  virtual ~DispatchObject();
  DispatchObject(const DispatchObject&) = delete;
  DispatchObject& operator=(const DispatchObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* arg_error) override;

 protected:
  automation::Dispatch& inner() { return *inner_; }
  // Answers interfaces beyond IUnknown, IDispatch and `iid`; nullptr when there is none.
  virtual void* other_interface(REFIID) { return nullptr; }

 private:
  std::atomic<ULONG> references_{1};
  std::shared_ptr<automation::Dispatch> inner_;
  IID iid_;
  ITypeInfo* type_info_;
};

// The work of IDispatch for any object, shared by every DispatchObject.
HRESULT ids_of_names(automation::Dispatch& object, LPOLESTR* names, UINT count, DISPID* ids);
HRESULT invoke_member(automation::Dispatch& object, DISPID id, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* exception, UINT* arg_error);

// Fills *exception (when given) from the failure being handled and returns the HRESULT for it:
// DISP_E_EXCEPTION with the failure's code and description.
HRESULT exception_result(EXCEPINFO* exception);

template <typename Interface>
DispatchObject<Interface>::DispatchObject(std::shared_ptr<automation::Dispatch> inner, const IID& iid,
                                          ITypeInfo* type_info)
    : inner_(std::move(inner)), iid_(iid), type_info_(type_info) {
  module_object_created();
  if (type_info_) type_info_->AddRef();
}

template <typename Interface>
DispatchObject<Interface>::~DispatchObject() {
  if (type_info_) type_info_->Release();
  module_object_released();
}

template <typename Interface>
HRESULT DispatchObject<Interface>::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, iid_))
    *object = static_cast<Interface*>(this);
  else
    *object = other_interface(riid);
  if (!*object) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

template <typename Interface>
ULONG DispatchObject<Interface>::AddRef() {
  return ++references_;
}

template <typename Interface>
ULONG DispatchObject<Interface>::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

template <typename Interface>
HRESULT DispatchObject<Interface>::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = type_info_ ? 1 : 0;
  return S_OK;
}

template <typename Interface>
HRESULT DispatchObject<Interface>::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (index != 0 || !type_info_) return DISP_E_BADINDEX;
  type_info_->AddRef();
  *info = type_info_;
  return S_OK;
}

template <typename Interface>
HRESULT DispatchObject<Interface>::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  return ids_of_names(*inner_, names, count, ids);
}

template <typename Interface>
HRESULT DispatchObject<Interface>::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                          VARIANT* result, EXCEPINFO* exception, UINT* arg_error) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  return invoke_member(*inner_, id, flags, params, result, exception, arg_error);
}

}  // namespace kelvo::windows
