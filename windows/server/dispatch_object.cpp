// IDispatch over the core's member tables: argument checks in the order automation callers
// expect, each argument read from its VARIANT and converted into its parameter once (by the
// member table), by-reference write-back, failures as EXCEPINFO.
#include "windows/server/dispatch_object.h"

#include <new>
#include <string>

#include "platform/data/recordset.h"
#include "platform/system/utf16.h"
#include "windows/server/enumerator.h"
#include "windows/server/recordset_object.h"
#include "windows/server/variant_bridge.h"

namespace kelvo::windows {

using automation::ComError;
using automation::Variant;
namespace hr = automation::hr;

namespace {

// No member takes more; a call with more arguments is refused before any is read.
constexpr UINT max_arguments = 32;
// Member names are short; a longer one is refused unread.
constexpr std::size_t max_name_units = 256;

// The DISP_E_ code a failed argument conversion is reported with.
HRESULT argument_failure(const ComError& e) {
  if (e.code() == hr::overflow) return DISP_E_OVERFLOW;
  if (e.code() == hr::type_mismatch) return DISP_E_TYPEMISMATCH;
  return e.code();
}

// Argument `index` in declaration order; DISPPARAMS holds them last first.
Variant read_argument(const void* source, std::size_t index) {
  const auto& params = *static_cast<const DISPPARAMS*>(source);
  return from_variant(params.rgvarg[params.cArgs - 1 - index]);
}

const automation::MemberInfo* find_member(automation::Dispatch& object, DISPID id) {
  for (const auto& m : object.members())
    if (m.dispid == id) return &m;
  return nullptr;
}

HRESULT new_enumerator(automation::Dispatch& object, VARIANT* result) {
  auto* items = dynamic_cast<Enumerable*>(&object);
  if (!items) return DISP_E_MEMBERNOTFOUND;
  if (!result) return S_OK;
  VariantInit(result);
  result->punkVal = new VariantEnumerator(items->items());
  result->vt = VT_UNKNOWN;
  return S_OK;
}

}  // namespace

HRESULT exception_result(EXCEPINFO* exception) {
  HRESULT code = E_UNEXPECTED;
  std::string description = "Unexpected failure";
  try {
    throw;
  } catch (const ComError& e) {
    code = e.code();
    description = e.description();
  } catch (const std::bad_alloc&) {
    code = E_OUTOFMEMORY;
    description = "Out of memory";
  } catch (const std::exception& e) {
    description = e.what();
  } catch (...) {
  }
  if (exception) {
    *exception = EXCEPINFO{};
    exception->scode = code;
    try {
      exception->bstrSource = bstr_from_text("KelvoServer");
      exception->bstrDescription = bstr_from_text(description);
    } catch (...) {
      // Without memory for the texts the code alone is reported.
    }
  }
  return DISP_E_EXCEPTION;
}

HRESULT ids_of_names(automation::Dispatch& object, LPOLESTR* names, UINT count, DISPID* ids) {
  if (count == 0) return S_OK;
  if (!names || !ids) return E_POINTER;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (!names[0]) return DISP_E_UNKNOWNNAME;
  std::u16string_view name(reinterpret_cast<const char16_t*>(names[0]));
  if (name.size() > max_name_units) return DISP_E_UNKNOWNNAME;
  auto utf8 = system::utf8_from_utf16(name);
  if (!utf8) return DISP_E_UNKNOWNNAME;
  try {
    ids[0] = object.GetIDOfName(*utf8);
  } catch (const ComError&) {
    return DISP_E_UNKNOWNNAME;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // Parameter names would only serve named arguments, which no member takes.
  return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
}

HRESULT invoke_member(automation::Dispatch& object, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* arg_error) {
  if (!params || (params->cArgs > 0 && !params->rgvarg)) return E_INVALIDARG;
  if (params->cNamedArgs > 0) return DISP_E_NONAMEDARGS;
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return DISP_E_MEMBERNOTFOUND;
  if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return E_INVALIDARG;
  if (params->cArgs > max_arguments) return DISP_E_BADPARAMCOUNT;
  try {
    if (id == DISPID_NEWENUM) return new_enumerator(object, result);
    const automation::MemberInfo* info = find_member(object, id);
    if (!info) return DISP_E_MEMBERNOTFOUND;
    const UINT count = params->cArgs;
    if (static_cast<int>(count) < info->required_params ||
        static_cast<int>(count) > info->required_params + info->optional_params)
      return DISP_E_BADPARAMCOUNT;
    // The member table reads each argument and converts it before the next is looked at, so
    // the first bad one is the one reported, at its place in DISPPARAMS (last first).
    std::vector<Variant> values;
    automation::Arguments args(values, count, read_argument, params);
    Variant value;
    try {
      value = object.Invoke(id, args);
    } catch (const automation::ArgumentError& e) {
      if (arg_error) *arg_error = count - 1 - static_cast<UINT>(e.index());
      return argument_failure(e);
    }
    for (UINT i = 0; i < count && i < values.size(); ++i)
      if (i < info->by_ref.size() && info->by_ref[i]) write_back(values[i], params->rgvarg[count - 1 - i]);
    if (result) {
      VariantInit(result);
      to_variant(value, result);
    }
    return S_OK;
  } catch (...) {
    return exception_result(exception);
  }
}

IDispatch* dispatch_for(const automation::ObjectRef& object) {
  if (!object) return nullptr;
  if (auto callable = std::dynamic_pointer_cast<automation::Dispatch>(object))
    return new DispatchObject<IDispatch>(std::move(callable), IID_IDispatch, nullptr);
  if (auto recordset = std::dynamic_pointer_cast<data::Recordset>(object))
    return new DispatchObject<IDispatch>(make_recordset_dispatch(std::move(recordset)), IID_IDispatch, nullptr);
  throw ComError(hr::type_mismatch, "Type mismatch: an object of kind " + object->type_name());
}

}  // namespace kelvo::windows
