// Late-bound calls through IDispatch::GetIDsOfNames and Invoke.
#include "windows/menus/late_bound.h"

#include <objbase.h>

#include <memory>

namespace kelvo::windows {

namespace {

// An argument as a VARIANT, cleared when the call is done.
class VariantArg {
 public:
  explicit VariantArg(const Argument& a) {
    VariantInit(&v_);
    switch (a.kind) {
      case Argument::Kind::Text:
        v_.vt = VT_BSTR;
        v_.bstrVal = SysAllocStringLen(a.text.data(), static_cast<UINT>(a.text.size()));
        break;
      case Argument::Kind::Int:
        v_.vt = VT_I4;
        v_.lVal = a.number;
        break;
      case Argument::Kind::Bool:
        v_.vt = VT_BOOL;
        v_.boolVal = a.number ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    }
  }
  VariantArg(const VariantArg&) = delete;
  VariantArg& operator=(const VariantArg&) = delete;
  ~VariantArg() { VariantClear(&v_); }
  bool ok() const { return v_.vt != VT_BSTR || v_.bstrVal != nullptr; }
  const VARIANT& get() const { return v_; }

 private:
  VARIANT v_;
};

// A result that must be an object: its IDispatch, taken over.
HRESULT take_object(VARIANT& v, DispatchRef* result) {
  HRESULT hr = S_OK;
  if (v.vt == VT_DISPATCH && v.pdispVal) {
    *result = DispatchRef(v.pdispVal);
    v.vt = VT_EMPTY;
  } else if (v.vt == VT_UNKNOWN && v.punkVal) {
    IDispatch* d = nullptr;
    hr = v.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
    if (SUCCEEDED(hr)) *result = DispatchRef(d);
  } else {
    hr = DISP_E_TYPEMISMATCH;
  }
  VariantClear(&v);
  return hr;
}

HRESULT invoke(const DispatchRef& object, WORD flags, const wchar_t* name, const std::vector<Argument>& positional,
               const std::vector<NamedArgument>& named, VARIANT* result) {
  if (!object) return E_POINTER;
  // The member's name first, then the named arguments' names.
  std::vector<std::wstring> names{name};
  for (const auto& n : named) names.push_back(n.name);
  std::vector<LPOLESTR> name_ptrs;
  for (auto& n : names) name_ptrs.push_back(n.data());
  std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
  HRESULT hr = object.get()->GetIDsOfNames(IID_NULL, name_ptrs.data(), static_cast<UINT>(name_ptrs.size()),
                                           LOCALE_USER_DEFAULT, ids.data());
  if (FAILED(hr)) return hr;

  // rgvarg holds the named arguments first (in the order of their DISPIDs), then the positional
  // ones from last to first.
  std::vector<std::unique_ptr<VariantArg>> owned;
  std::vector<VARIANT> args;
  std::vector<DISPID> named_ids;
  auto add = [&](const Argument& a) {
    owned.push_back(std::make_unique<VariantArg>(a));
    args.push_back(owned.back()->get());
    return owned.back()->ok();
  };
  bool built = true;
  for (std::size_t i = 0; i < named.size(); ++i) {
    built = add(named[i].value) && built;
    named_ids.push_back(ids[i + 1]);
  }
  for (auto it = positional.rbegin(); it != positional.rend(); ++it) built = add(*it) && built;
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS params{args.data(), named_ids.data(), static_cast<UINT>(args.size()),
                    static_cast<UINT>(named_ids.size())};
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put_id;
    params.cNamedArgs = 1;
  }
  if (built) {
    EXCEPINFO error{};
    UINT arg_error = 0;
    hr = object.get()->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &error, &arg_error);
    SysFreeString(error.bstrSource);
    SysFreeString(error.bstrDescription);
    SysFreeString(error.bstrHelpFile);
  } else {
    hr = E_OUTOFMEMORY;
  }
  return hr;
}

}  // namespace

HRESULT create_object(const wchar_t* progid, DispatchRef* result) {
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(progid, &clsid);
  if (FAILED(hr)) return hr;
  IDispatch* d = nullptr;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d));
  if (SUCCEEDED(hr)) *result = DispatchRef(d);
  return hr;
}

HRESULT get_object_property(const DispatchRef& object, const wchar_t* name, DispatchRef* result) {
  VARIANT v;
  VariantInit(&v);
  HRESULT hr = invoke(object, DISPATCH_PROPERTYGET, name, {}, {}, &v);
  if (FAILED(hr)) {
    VariantClear(&v);
    return hr;
  }
  return take_object(v, result);
}

HRESULT put_property(const DispatchRef& object, const wchar_t* name, const Argument& value) {
  return invoke(object, DISPATCH_PROPERTYPUT, name, {value}, {}, nullptr);
}

HRESULT call_method(const DispatchRef& object, const wchar_t* name, const std::vector<Argument>& positional,
                    const std::vector<NamedArgument>& named, DispatchRef* result) {
  VARIANT v;
  VariantInit(&v);
  HRESULT hr = invoke(object, DISPATCH_METHOD | DISPATCH_PROPERTYGET, name, positional, named, &v);
  if (FAILED(hr) || !result) {
    VariantClear(&v);
    return hr;
  }
  return take_object(v, result);
}

}  // namespace kelvo::windows
