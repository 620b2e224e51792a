// The Database COM object: late-bound calls go through IDispatch over the core's member table;
// the dual vtable's members pack their arguments and call the same table by DISPID, so both
// ways share one set of conversions and checks.
#include "windows/com/database_object.h"

#include <oleauto.h>

#include "platform/automation/convert.h"
#include "server/database_dispatch.h"
#include "windows/com/database_interface.h"
#include "windows/com/dispatch_object.h"
#include "windows/com/identity.h"
#include "windows/com/module_state.h"
#include "windows/com/variant_bridge.h"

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

Variant arg(BSTR text) { return Variant::text(text_from_bstr(text)); }
// VARIANT_BOOL is a short to C++: Booleans go through their own names.
Variant flag(VARIANT_BOOL value) { return Variant::boolean(value != VARIANT_FALSE); }
struct BoolResult {
  VARIANT_BOOL* out;
};
Variant arg(short number) { return Variant::i2(number); }
Variant arg(long number) { return Variant::i4(static_cast<std::int32_t>(number)); }
Variant arg(const VARIANT& value) { return from_variant(value); }
// An omitted optional VARIANT* comes as a null pointer or as the missing-argument error value.
Variant optional_arg(const VARIANT* value) { return value ? from_variant(*value) : Variant::missing(); }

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

  HRESULT STDMETHODCALLTYPE AddTest(BSTR name, VARIANT_BOOL review, VARIANT_BOOL retake, BSTR* folder, short subset,
                                    VARIANT_BOOL random, BSTR web, long* result) override {
    if (!folder) return E_POINTER;
    return call(0x60030007, result, [&] { return Args{arg(name), flag(review), flag(retake), arg(*folder), arg(subset), flag(random), arg(web)}; },
                [&](const Args& a) { give_back(a[3], folder); });
  }
  HRESULT STDMETHODCALLTYPE CurrentDate(BSTR* result) override { return call(0x60030008, result); }
  HRESULT STDMETHODCALLTYPE AddQuestion(BSTR web, BSTR folder, BSTR file, short answers, short correct,
                                        VARIANT* result) override {
    return call(0x60030009, result, [&] { return Args{arg(web), arg(folder), arg(file), arg(answers), arg(correct)}; });
  }
  HRESULT STDMETHODCALLTYPE UpdateTest(long id, BSTR name, VARIANT_BOOL review, VARIANT_BOOL retake, BSTR* folder,
                                       short subset, VARIANT_BOOL random, VARIANT_BOOL* result) override {
    if (!folder) return E_POINTER;
    return call(0x6003000A, BoolResult{result}, [&] { return Args{arg(id), arg(name), flag(review), flag(retake), arg(*folder), arg(subset), flag(random)}; },
                [&](const Args& a) { give_back(a[4], folder); });
  }
  HRESULT STDMETHODCALLTYPE GetTests(BSTR web, VARIANT* result) override {
    return call(0x6003000B, result, [&] { return Args{arg(web)}; });
  }
  HRESULT STDMETHODCALLTYPE GetQuestionsForTest(long id, VARIANT* result) override {
    return call(0x6003000C, result, [&] { return Args{arg(id)}; });
  }
  HRESULT STDMETHODCALLTYPE GetAnswersForTest(long id, VARIANT* result) override {
    return call(0x6003000D, result, [&] { return Args{arg(id)}; });
  }
  HRESULT STDMETHODCALLTYPE GetTestFolderName(long id, BSTR* result) override {
    return call(0x6003000E, result, [&] { return Args{arg(id)}; });
  }
  HRESULT STDMETHODCALLTYPE SaveResults(long user, long test, VARIANT questions, VARIANT answers,
                                        VARIANT_BOOL* result) override {
    return call(0x6003000F, BoolResult{result}, [&] { return Args{arg(user), arg(test), arg(questions), arg(answers)}; });
  }
  HRESULT STDMETHODCALLTYPE get_Score(short* result) override { return call(0x68030006, result); }
  HRESULT STDMETHODCALLTYPE get_TotalCorrect(short* result) override { return call(0x68030005, result); }
  HRESULT STDMETHODCALLTYPE ValidateUser(BSTR login, BSTR password, BSTR web, VARIANT* test, long* result) override {
    return call(0x60030011, result, [&] { return Args{arg(login), arg(password), arg(web), optional_arg(test)}; },
                [&](const Args& a) {
                  if (!test || a[3].is_missing()) return;
                  if (test->vt & VT_BYREF) {
                    write_back(a[3], *test);
                  } else {
                    VARIANT fresh;
                    VariantInit(&fresh);
                    to_variant(a[3], &fresh);
                    VariantClear(test);
                    *test = fresh;
                  }
                });
  }
  HRESULT STDMETHODCALLTYPE get_ErrorMessage(BSTR* result) override { return call(0x68030004, result); }
  HRESULT STDMETHODCALLTYPE GetUserTests(long user, VARIANT* result) override {
    return call(0x60030012, result, [&] { return Args{arg(user)}; });
  }
  HRESULT STDMETHODCALLTYPE GetUsers(BSTR web, VARIANT* result) override {
    return call(0x60030013, result, [&] { return Args{arg(web)}; });
  }
  HRESULT STDMETHODCALLTYPE AddUser(BSTR name, BSTR password, BSTR web, BSTR* result) override {
    return call(0x60030014, result, [&] { return Args{arg(name), arg(password), arg(web)}; });
  }
  HRESULT STDMETHODCALLTYPE GetUserTestResults(BSTR users, IDispatch** result) override {
    return call(0x60030015, result, [&] { return Args{arg(users)}; });
  }
  HRESULT STDMETHODCALLTYPE GetUser(long user, BSTR* result) override {
    return call(0x60030016, result, [&] { return Args{arg(user)}; });
  }
  HRESULT STDMETHODCALLTYPE GetTestUserResults(BSTR tests, IDispatch** result) override {
    return call(0x60030017, result, [&] { return Args{arg(tests)}; });
  }
  HRESULT STDMETHODCALLTYPE GetTestQuestionResults(long test, IDispatch** result) override {
    return call(0x60030018, result, [&] { return Args{arg(test)}; });
  }
  HRESULT STDMETHODCALLTYPE AssignTestsToUsers(BSTR tests, BSTR users, VARIANT_BOOL* result) override {
    return call(0x60030019, BoolResult{result}, [&] { return Args{arg(tests), arg(users)}; });
  }
  HRESULT STDMETHODCALLTYPE get_CanReview(VARIANT_BOOL* result) override { return call(0x68030003, BoolResult{result}); }
  HRESULT STDMETHODCALLTYPE CanRetakeTest(long test, VARIANT_BOOL* result) override {
    return call(0x6003001A, BoolResult{result}, [&] { return Args{arg(test)}; });
  }
  HRESULT STDMETHODCALLTYPE HasUserTakenTest(long user, long test, VARIANT_BOOL* result) override {
    return call(0x6003001B, BoolResult{result}, [&] { return Args{arg(user), arg(test)}; });
  }
  HRESULT STDMETHODCALLTYPE CheckRDS(BSTR* result) override { return call(0x6003001D, result); }
  HRESULT STDMETHODCALLTYPE CheckADO(BSTR* result) override { return call(0x6003001E, result); }
  HRESULT STDMETHODCALLTYPE DeleteTest(long test, VARIANT_BOOL* result) override {
    return call(0x6003001F, BoolResult{result}, [&] { return Args{arg(test)}; });
  }
  HRESULT STDMETHODCALLTYPE DeleteQuestion(BSTR file, BSTR folder, BSTR web, VARIANT_BOOL* result) override {
    return call(0x60030020, BoolResult{result}, [&] { return Args{arg(file), arg(folder), arg(web)}; });
  }
  HRESULT STDMETHODCALLTYPE UpdateQuestionFileName(BSTR file, BSTR folder, BSTR web, VARIANT_BOOL* result) override {
    return call(0x60030021, BoolResult{result}, [&] { return Args{arg(file), arg(folder), arg(web)}; });
  }
  HRESULT STDMETHODCALLTYPE get_AnswersForTest(VARIANT* result) override { return call(0x68030002, result); }
  HRESULT STDMETHODCALLTYPE ResetTestsForUsers(BSTR tests, BSTR users, VARIANT_BOOL* result) override {
    return call(0x60030022, BoolResult{result}, [&] { return Args{arg(tests), arg(users)}; });
  }
  HRESULT STDMETHODCALLTYPE GetQuestionsForReview(long test, long user, VARIANT* result) override {
    return call(0x60030023, result, [&] { return Args{arg(test), arg(user)}; });
  }
  HRESULT STDMETHODCALLTYPE get_ReviewAnswers(VARIANT* result) override { return call(0x68030001, result); }
  HRESULT STDMETHODCALLTYPE get_ReviewCorrectAnswers(VARIANT* result) override { return call(0x68030000, result); }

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
