// The Database COM object: late-bound calls go through IDispatch over the core's member table;
// the dual vtable's members pack their arguments and call the same table by DISPID, so both
// ways share one set of conversions and checks.
#include "windows/server/database_object.h"

#include <oleauto.h>

#include "platform/automation/convert.h"
#include "server/database_dispatch.h"
#include "windows/server/database_interface.h"
#include "windows/server/dispatch_object.h"
#include "windows/server/identity.h"
#include "windows/kit/module_state.h"
#include "windows/server/variant_bridge.h"

namespace kelvo::windows {

using automation::Variant;
using Args = std::vector<Variant>;

namespace {

// The _Database description from the type library the DLL carries (nullptr when it cannot be
// read: the object then answers without type information).
ITypeInfo* load_type_info() {
  ITypeLib* library = nullptr;
  if (FAILED(LoadTypeLibEx(module_file_name().c_str(), REGKIND_NONE, &library))) return nullptr;
  ITypeInfo* info = nullptr;
  if (FAILED(library->GetTypeInfoOfGuid(database_iid, &info))) info = nullptr;
  library->Release();
  return info;
}

// The failure being handled, as the vtable's HRESULT with its description in the thread's
// error object (what IErrorInfo callers read).
HRESULT vtable_failure() {
  EXCEPINFO info{};
  exception_result(&info);
  ICreateErrorInfo* create = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&create))) {
    create->SetGUID(database_iid);
    create->SetSource(info.bstrSource);
    create->SetDescription(info.bstrDescription);
    IErrorInfo* error = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&error)))) {
      SetErrorInfo(0, error);
      error->Release();
    }
    create->Release();
  }
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  return info.scode;
}

// Each described type's argument as a Variant (VARIANT_BOOL is a short to C++, so every type
// goes through its own name), and its result's destination.
Variant arg_String(BSTR text) { return Variant::text(text_from_bstr(text)); }
Variant arg_Boolean(VARIANT_BOOL value) { return Variant::boolean(value != VARIANT_FALSE); }
Variant arg_Integer(short number) { return Variant::i2(number); }
Variant arg_Long(long number) { return Variant::i4(static_cast<std::int32_t>(number)); }
Variant arg_Variant(const VARIANT& value) { return from_variant(value); }
// An omitted optional VARIANT* comes as a null pointer or as the missing-argument error value.
Variant optional_arg(const VARIANT* value) { return value ? from_variant(*value) : Variant::missing(); }

struct BoolResult {
  VARIANT_BOOL* out;
};
BSTR* out_String(BSTR* out) { return out; }
long* out_Long(long* out) { return out; }
short* out_Integer(short* out) { return out; }
BoolResult out_Boolean(VARIANT_BOOL* out) { return {out}; }
VARIANT* out_Variant(VARIANT* out) { return out; }
IDispatch** out_Recordset(IDispatch** out) { return out; }

void store(const Variant& v, long* out) { *out = automation::to_i4(v); }
void store(const Variant& v, short* out) { *out = automation::to_i2(v); }
void store(const Variant& v, BoolResult result) { *result.out = automation::to_bool(v) ? VARIANT_TRUE : VARIANT_FALSE; }
void store(const Variant& v, BSTR* out) { *out = bstr_from_text(automation::to_text(v)); }
void store(const Variant& v, VARIANT* out) {
  VariantInit(out);
  to_variant(v, out);
}
void store(const Variant& v, IDispatch** out) { *out = v.type() == automation::VarType::Object ? dispatch_for(v.as_object()) : nullptr; }

// Hands an in/out text back to the caller's BSTR.
void give_back(const Variant& v, BSTR* text) {
  BSTR fresh = bstr_from_text(automation::to_text(v));
  SysFreeString(*text);
  *text = fresh;
}

// Hands an optional in/out VARIANT back when the caller gave one: through its reference, or as
// a fresh value in its place.
void give_back_optional(const Variant& v, VARIANT* value) {
  if (!value || v.is_missing()) return;
  if (value->vt & VT_BYREF) {
    write_back(v, *value);
  } else {
    VARIANT fresh;
    VariantInit(&fresh);
    to_variant(v, &fresh);
    VariantClear(value);
    *value = fresh;
  }
}

// The vtable functions, one per member of server/members.def: each checks its in/out pointers,
// packs its arguments, calls the member table by DISPID, hands in/out values back and stores the
// result.
#define KELVO_IN(type, name) (In, type, name),
#define KELVO_INOUT(type, name) (InOut, type, name),
#define KELVO_OPTIONAL(type, name) (Optional, type, name),
#define KELVO_COLUMN(name)
#define KELVO_NEEDED(kind, type, name) KELVO_NEEDED_##kind(name)
#define KELVO_NEEDED_In(name)
#define KELVO_NEEDED_InOut(name) \
  if (!name) return E_POINTER;
#define KELVO_NEEDED_Optional(name)
#define KELVO_ARGUMENT(kind, type, name) KELVO_ARGUMENT_##kind(type, name)
#define KELVO_ARGUMENT_In(type, name) arg_##type(name),
#define KELVO_ARGUMENT_InOut(type, name) arg_##type(*name),
#define KELVO_ARGUMENT_Optional(type, name) optional_arg(name),
#define KELVO_GIVE_BACK(kind, type, name) KELVO_GIVE_BACK_##kind(name)
#define KELVO_GIVE_BACK_In(name) ++i;
#define KELVO_GIVE_BACK_InOut(name) give_back(a[i++], name);
#define KELVO_GIVE_BACK_Optional(name) give_back_optional(a[i++], name);
#define KELVO_METHOD(name, dispid, type, params, columns)                                                     \
  HRESULT STDMETHODCALLTYPE name(KELVO_EACH(KELVO_SIGNATURE, params) KELVO_COM_##type* result) override {     \
    KELVO_EACH(KELVO_NEEDED, params)                                                                          \
    return call(                                                                                              \
        dispid, out_##type(result), [&] { return Args{KELVO_EACH(KELVO_ARGUMENT, params)}; },                   \
        [&]([[maybe_unused]] const Args& a) {                                                                 \
          [[maybe_unused]] std::size_t i = 0;                                                                 \
          KELVO_EACH(KELVO_GIVE_BACK, params)                                                                 \
        });                                                                                                   \
  }
#define KELVO_GETTER(name, dispid, type, columns) \
  HRESULT STDMETHODCALLTYPE get_##name(KELVO_COM_##type* result) override { return call(dispid, out_##type(result)); }

class DatabaseObject final : public DispatchObject<DatabaseInterface>, public ISupportErrorInfo {
 public:
  DatabaseObject(std::shared_ptr<automation::Dispatch> inner, ITypeInfo* info)
      : DispatchObject(std::move(inner), database_iid, info) {}

  // ISupportErrorInfo shares the object's reference count.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return DispatchObject::QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return DispatchObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return DispatchObject::Release(); }
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return IsEqualIID(riid, database_iid) ? S_OK : S_FALSE;
  }

#include "server/members.def"

 protected:
  void* other_interface(REFIID riid) override {
    return IsEqualIID(riid, IID_ISupportErrorInfo) ? static_cast<ISupportErrorInfo*>(this) : nullptr;
  }

 private:
  // One vtable call: the arguments, the member by DISPID, the in/out values handed back, the
  // result stored; a failure leaves the result untouched and sets the thread's error object.
  static bool missing(BoolResult result) { return !result.out; }
  template <typename T>
  static bool missing(T* result) { return !result; }

  template <typename Out, typename Build = Args (*)(), typename After = void (*)(const Args&)>
  HRESULT call(DISPID id, Out result, Build build = [] { return Args{}; }, After after = [](const Args&) {}) {
    if (missing(result)) return E_POINTER;
    try {
      Args args = build();
      Variant value = inner().Invoke(id, args);
      after(args);
      store(value, result);
      return S_OK;
    } catch (...) {
      return vtable_failure();
    }
  }
};

#undef KELVO_METHOD
#undef KELVO_GETTER

}  // namespace

HRESULT create_database_object(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  DatabaseObject* instance = nullptr;
  ITypeInfo* info = load_type_info();
  try {
    instance = new DatabaseObject(server::make_database_dispatch(), info);
  } catch (...) {
    EXCEPINFO failure{};
    exception_result(&failure);
    SysFreeString(failure.bstrSource);
    SysFreeString(failure.bstrDescription);
    if (info) info->Release();
    return failure.scode;
  }
  if (info) info->Release();
  const HRESULT status = instance->QueryInterface(iid, object);
  instance->Release();
  return status;
}

}  // namespace kelvo::windows
