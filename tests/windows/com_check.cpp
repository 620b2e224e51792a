// Checks of KelvoServer.dll from C++ under Wine: its type library against the core's member
// table, calls through the dual vtable, DllCanUnloadNow while instances and report recordsets
// live, and the VARIANT bridge (bounds, nesting, texts, limits). Argument: the DLL's path, beside
// a Kelvo.udl naming a quiz database. Prints "N passed, M failed" last.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/automation/dispatch.h"
#include "platform/data/connection.h"
#include "platform/data/pool.h"
#include "platform/data/udl.h"
#include "platform/system/module_path.h"
#include "platform/system/path_text.h"
#include "server/database_dispatch.h"
#include "windows/server/database_interface.h"
#include "windows/server/identity.h"
#include "windows/server/variant_bridge.h"

using namespace kelvo;
using automation::ParamType;
using automation::Variant;

namespace {

int passed = 0, failed = 0;
// A failed check is printed and counted but does not stop the run, so code that would use a
// missing object has to return by itself.
void check(const std::string& label, bool condition) {
  if (condition) {
    ++passed;
  } else {
    ++failed;
    std::printf("FAIL: %s\n", label.c_str());
  }
}

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();

// Maps the core's parameter types to the VARTYPE a type library declares for them. A recordset
// travels as a plain IDispatch pointer. VT_EMPTY is left for a value outside the enumeration and
// matches no declared parameter.
VARTYPE vt_of(ParamType type) {
  switch (type) {
    case ParamType::String: return VT_BSTR;
    case ParamType::Long: return VT_I4;
    case ParamType::Integer: return VT_I2;
    case ParamType::Boolean: return VT_BOOL;
    case ParamType::Variant: return VT_VARIANT;
    case ParamType::Recordset: return VT_DISPATCH;
  }
  return VT_EMPTY;
}

// Every member of the core's table is in the type library with its DISPID, kind, parameter
// types and flags, in a dual, hidden, non-extensible, automation-compatible interface.
void check_type_library(const std::wstring& dll) {
  ITypeLib* lib = nullptr;
  // REGKIND_NONE loads the library without registering it, so the check does not touch the
  // registry.
  check("the DLL's type library loads", SUCCEEDED(LoadTypeLibEx(dll.c_str(), REGKIND_NONE, &lib)));
  if (!lib) return;
  TLIBATTR* attr = nullptr;
  lib->GetLibAttr(&attr);
  check("LIBID", IsEqualGUID(attr->guid, windows::libid));
  check("version 62.0", attr->wMajorVerNum == 62 && attr->wMinorVerNum == 0);
  check("locale 1033", attr->lcid == 1033);
  lib->ReleaseTLibAttr(attr);

  ITypeInfo* coclass = nullptr;
  check("coclass Database", SUCCEEDED(lib->GetTypeInfoOfGuid(windows::database_clsid, &coclass)));
  if (coclass) {
    TYPEATTR* ta = nullptr;
    coclass->GetTypeAttr(&ta);
    check("Database is a creatable coclass", ta->typekind == TKIND_COCLASS && (ta->wTypeFlags & TYPEFLAG_FCANCREATE));
    coclass->ReleaseTypeAttr(ta);
    BSTR name = nullptr;
    coclass->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
    // The name is tested for null before a wstring is built from it; SysFreeString accepts null.
    check("its name", name && std::wstring(name) == L"Database");
    SysFreeString(name);
    coclass->Release();
  }

  ITypeInfo* dispatch = nullptr;
  check("_Database", SUCCEEDED(lib->GetTypeInfoOfGuid(windows::database_iid, &dispatch)));
  if (!dispatch) return;
  TYPEATTR* ta = nullptr;
  dispatch->GetTypeAttr(&ta);
  const WORD wanted = TYPEFLAG_FDUAL | TYPEFLAG_FHIDDEN | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE;
  // The mask lets further flags be set; only the four wanted ones have to be there.
  check("_Database is dual, hidden, non-extensible (flags " + std::to_string(ta->wTypeFlags) + ")", (ta->wTypeFlags & wanted) == wanted);
  dispatch->ReleaseTypeAttr(ta);
  // The vtable side: 34 functions of our own after IDispatch's.
  HREFTYPE ref = 0;
  ITypeInfo* vtable = nullptr;
  // Index -1 asks a dual dispinterface for its vtable counterpart. The functions are counted there
  // because the dispatch side also lists those inherited from IDispatch.
  if (SUCCEEDED(dispatch->GetRefTypeOfImplType(-1, &ref))) dispatch->GetRefTypeInfo(ref, &vtable);
  check("_Database has its vtable side", vtable != nullptr);
  if (!vtable) return;
  vtable->GetTypeAttr(&ta);
  check("the vtable side is automation-compatible", (ta->wTypeFlags & (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL)) ==
                                                       (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL));
  check("34 members on the vtable side", ta->cFuncs == 34);
  ITypeInfo* base = nullptr;
  BSTR base_name = nullptr;
  // Implemented type 0 of an interface is its direct base.
  if (SUCCEEDED(vtable->GetRefTypeOfImplType(0, &ref)) && SUCCEEDED(vtable->GetRefTypeInfo(ref, &base))) {
    base->GetDocumentation(MEMBERID_NIL, &base_name, nullptr, nullptr, nullptr);
    base->Release();
  }
  check("the vtable side derives from IDispatch", base_name && std::wstring(base_name) == L"IDispatch");
  SysFreeString(base_name);
  SHORT first_slot = -1;
  // Only the member table of this instance is read and no member is called, so the file name does
  // not matter.
  const auto members = server::make_database_dispatch("unused.udl")->members();
  check("the core's table has 34 members", members.size() == 34);
  // Bounded by both counts, so a member missing on either side shows up as a failed check and not
  // as a read past the end.
  for (UINT i = 0; i < ta->cFuncs && i < members.size(); ++i) {
    FUNCDESC* fd = nullptr;
    vtable->GetFuncDesc(i, &fd);
    const auto& m = members[i];
    BSTR name = nullptr;
    vtable->GetDocumentation(fd->memid, &name, nullptr, nullptr, nullptr);
    std::wstring wname = name ? name : L"";
    SysFreeString(name);
    const std::string label = "member " + std::to_string(i + 1) + " " + m.name;
    // The core's names are widened byte by byte, which is right for ASCII names only.
    check(label + ": name in vtable order", std::wstring(m.name.begin(), m.name.end()) == wname);
    check(label + ": DISPID", fd->memid == m.dispid);
    check(label + ": kind", fd->invkind == (m.kind == automation::InvokeKind::PropertyGet ? INVOKE_PROPERTYGET : INVOKE_FUNC));
    const int declared = m.required_params + m.optional_params;
    // On the vtable side each function returns an HRESULT, so the member's result is one more
    // parameter after the declared ones.
    check(label + ": parameters and the retval", fd->cParams == declared + 1);
    // Slots follow one another in table order after IDispatch's seven, as a caller that binds
    // through the type library (ITypeInfo::Invoke) reaches them.
    if (i == 0) first_slot = fd->oVft;
    // With 8-byte pointers the first member sits at offset 7 x 8 = 56 and the third at 56 + 2 x 8
    // = 72. A member inserted in the middle of the table moves every slot after it.
    check(label + ": vtable slot in table order",
          first_slot == static_cast<SHORT>(7 * sizeof(void*)) &&
              fd->oVft == static_cast<SHORT>(first_slot + i * sizeof(void*)));
    for (int p = 0; p < declared && p < fd->cParams; ++p) {
      const ELEMDESC& e = fd->lprgelemdescParam[p];
      // The by_ref and types lists may be shorter than the parameter list; a position past their
      // end counts as a by-value Variant. A by-reference parameter is declared as a pointer, and
      // the type it points to is compared.
      const bool by_ref = p < static_cast<int>(m.by_ref.size()) && m.by_ref[p];
      const ParamType type = p < static_cast<int>(m.types.size()) ? m.types[p] : ParamType::Variant;
      const VARTYPE vt = by_ref ? e.tdesc.lptdesc->vt : e.tdesc.vt;
      check(label + " parameter " + std::to_string(p) + ": type", (by_ref ? e.tdesc.vt == VT_PTR : true) && vt == vt_of(type));
      const USHORT flags = e.paramdesc.wParamFlags;
      // A by-reference parameter must be marked both in and out; a by-value one must not be marked
      // out.
      check(label + " parameter " + std::to_string(p) + ": in/out", by_ref ? (flags & PARAMFLAG_FIN) && (flags & PARAMFLAG_FOUT)
                                                                           : !(flags & PARAMFLAG_FOUT));
      // Optional parameters follow the required ones. With two required and one optional, only
      // position 2 carries the flag.
      const bool optional = p >= m.required_params;
      check(label + " parameter " + std::to_string(p) + ": optional", optional == ((flags & PARAMFLAG_FOPT) != 0));
    }
    vtable->ReleaseFuncDesc(fd);
  }
  vtable->ReleaseTypeAttr(ta);
  vtable->Release();
  dispatch->Release();
  lib->Release();
}

// The caller owns the string and frees it with SysFreeString.
BSTR bstr(const wchar_t* text) { return SysAllocString(text); }

// Calls through the dual vtable, and the module's count of live objects.
void check_vtable_and_lifetime(HMODULE module) {
  // Through void*: an export's address has no type of its own.
  auto get_class_object = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  auto can_unload = reinterpret_cast<CanUnloadFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  check("the exports are found by name", get_class_object && can_unload);
  if (!get_class_object || !can_unload) return;
  IClassFactory* factory = nullptr;
  check("DllGetClassObject for Database", SUCCEEDED(get_class_object(windows::database_clsid, IID_IClassFactory,
                                                                     reinterpret_cast<void**>(&factory))));
  IClassFactory* none = nullptr;
  // IID_IDispatch serves as a valid GUID that is not a class of this DLL.
  check("DllGetClassObject refuses another class",
        get_class_object(IID_IDispatch, IID_IClassFactory, reinterpret_cast<void**>(&none)) == CLASS_E_CLASSNOTAVAILABLE);
  if (!factory) return;
  // S_OK means that nothing keeps the DLL and S_FALSE that something does. The factory is held at
  // this point, so a class factory alone does not count as a live object.
  check("no object yet: the DLL can unload", can_unload() == S_OK);
  factory->LockServer(TRUE);
  check("a server lock keeps it", can_unload() == S_FALSE);
  factory->LockServer(FALSE);
  check("unlocked", can_unload() == S_OK);

  windows::DatabaseInterface* db = nullptr;
  check("CreateInstance(_Database)", SUCCEEDED(factory->CreateInstance(nullptr, windows::database_iid,
                                                                        reinterpret_cast<void**>(&db))));
  IUnknown* outer = reinterpret_cast<IUnknown*>(db);
  void* aggregated = nullptr;
  // COM allows an aggregated object to be asked only for IUnknown, so requesting it leaves the
  // outer object as the sole reason for the refusal.
  check("aggregation refused", factory->CreateInstance(outer, IID_IUnknown, &aggregated) == CLASS_E_NOAGGREGATION);
  if (!db) return;
  check("a live instance keeps the DLL", can_unload() == S_FALSE);

  BSTR text = nullptr;
  check("CheckRDS through the vtable", SUCCEEDED(db->CheckRDS(&text)) && text &&
                                           std::wstring(text).rfind(L"RDS check successful.  The time is:  ", 0) == 0);
  SysFreeString(text);
  // Starts at 1, so the expected 0 can only come from the call.
  short score = 1;
  check("Score of a new instance", SUCCEEDED(db->get_Score(&score)) && score == 0);
  check("a null result pointer", db->get_Score(nullptr) == E_POINTER);

  // These strings are used until the end of the function and freed there together.
  BSTR name = bstr(L"Vtable test"), web = bstr(L"web_vtable"), folder = bstr(L"vquiz");
  long id = 0;
  // The folder is an in/out parameter passed by address, so the call may put another string into
  // the variable.
  check("AddTest through the vtable", SUCCEEDED(db->AddTest(name, VARIANT_TRUE, VARIANT_FALSE, &folder, 0, VARIANT_FALSE, web, &id)) && id > 0);
  check("the in/out folder comes back", folder && std::wstring(folder) == L"vquiz");
  BSTR got = nullptr;
  check("GetTestFolderName", SUCCEEDED(db->GetTestFolderName(id, &got)) && got && std::wstring(got) == L"vquiz");
  SysFreeString(got);
  VARIANT question;
  VariantInit(&question);
  BSTR page = bstr(L"q1.htm");
  check("AddQuestion", SUCCEEDED(db->AddQuestion(web, folder, page, 2, 1, &question)) && question.vt == (VT_ARRAY | VT_VARIANT));
  VariantClear(&question);

  // A lone surrogate has no UTF-8 form: the call is refused with its reason in the error object.
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  BSTR bad = bstr(lone);
  long none_id = 0;
  const HRESULT refused = db->AddTest(bad, VARIANT_TRUE, VARIANT_FALSE, &folder, 0, VARIANT_FALSE, web, &none_id);
  // 0x80020005 is DISP_E_TYPEMISMATCH.
  check("a lone surrogate is a type mismatch", refused == static_cast<HRESULT>(0x80020005));
  IErrorInfo* error = nullptr;
  BSTR description = nullptr;
  // GetErrorInfo hands over the thread's error object and clears it, so it is read right after the
  // failed call and released here.
  if (GetErrorInfo(0, &error) == S_OK) {
    error->GetDescription(&description);
    error->Release();
  }
  check("its description reaches IErrorInfo", description && std::wstring(description).find(L"surrogate") != std::wstring::npos);
  SysFreeString(description);
  SysFreeString(bad);

  // Starts at 7, so the 0 for an unknown login must have been written by the call.
  long user = 7;
  BSTR login = bstr(L"nobody"), password = bstr(L"x");
  // At the vtable level an optional argument still has its place, and a null pointer there stands
  // for leaving it out. A refused login is a successful call with user 0.
  check("ValidateUser with the optional argument left out", SUCCEEDED(db->ValidateUser(login, password, web, nullptr, &user)) && user == 0);

  // Kept until after the Database is released, to show that a recordset lives on without it.
  IDispatch* report = nullptr;
  check("a report through the vtable", SUCCEEDED(db->GetTestQuestionResults(id, &report)) && report);

  // Named arguments are refused.
  DISPID named = 0;
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_I4;
  arg.lVal = id;
  // The fields are the arguments, the named DISPIDs, the argument count and the named count, so
  // this passes one argument by name.
  DISPPARAMS params{&arg, &named, 1, 1};
  VARIANT result;
  VariantInit(&result);
  check("named arguments are refused", db->Invoke(0x6003000E, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr) == DISP_E_NONAMEDARGS);
  DISPPARAMS put{&arg, nullptr, 1, 0};
  check("no property can be set", db->Invoke(0x68030006, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr) == DISP_E_MEMBERNOTFOUND);

  db->Release();
  // The Database is gone, so S_FALSE here can only come from the recordset being counted as a live
  // object of its own.
  check("the report recordset alone keeps the DLL", can_unload() == S_FALSE);
  if (report) {
    DISPID eof = 0;
    // GetIDsOfNames takes pointers to non-const text although it only reads the name.
    LPOLESTR eof_name = const_cast<LPOLESTR>(L"EOF");
    DISPPARAMS none_args{nullptr, nullptr, 0, 0};
    check("the recordset still answers after its Database is gone",
          SUCCEEDED(report->GetIDsOfNames(IID_NULL, &eof_name, 1, 0, &eof)) &&
              SUCCEEDED(report->Invoke(eof, IID_NULL, 0, DISPATCH_PROPERTYGET, &none_args, &result, nullptr, nullptr)) &&
              result.vt == VT_BOOL);
    report->Release();
  }
  check("everything released: the DLL can unload", can_unload() == S_OK);
  // The loop copies the pointers at this point, so the folder is freed with whatever string the
  // calls left in it.
  for (BSTR b : {name, web, folder, page, login, password}) SysFreeString(b);
  factory->Release();
}

// A SAFEARRAY descriptor with the given bounds (first dimension first) and elements filled by
// their position.
SAFEARRAY* make_array(const std::vector<SAFEARRAYBOUND>& bounds) {
  // Each bound is a count followed by a lower index, so {2, -2} covers -2 and -1. The elements
  // start as VT_EMPTY until the caller puts values in.
  SAFEARRAY* a = SafeArrayCreate(VT_VARIANT, static_cast<UINT>(bounds.size()), const_cast<SAFEARRAYBOUND*>(bounds.data()));
  return a;
}

void check_bridge() {
  // Three dimensions with lower bounds -2, 5 and 1: bounds and every element survive the round trip.
  SAFEARRAY* a = make_array({{2, -2}, {3, 5}, {2, 1}});
  std::vector<LONG> index(3);
  int n = 0;
  for (index[0] = -2; index[0] < 0; ++index[0])
    for (index[1] = 5; index[1] < 8; ++index[1])
      for (index[2] = 1; index[2] < 3; ++index[2]) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        // The value encodes its indexes: {-1, 6, 2} holds -100 + 60 + 2 = -38. Dimensions swapped
        // in the conversion would therefore show up as a wrong number.
        v.lVal = index[0] * 100 + index[1] * 10 + index[2];
        // The array stores a copy, so v can be used again for the next element.
        SafeArrayPutElement(a, index.data(), &v);
        ++n;
      }
  VARIANT in;
  VariantInit(&in);
  in.vt = VT_ARRAY | VT_VARIANT;
  // The VARIANT only borrows the array and is never cleared; the array is destroyed at the end,
  // and other arrays take this place below.
  in.parray = a;
  Variant value = windows::from_variant(in);
  const auto* sa = value.as_array();
  check("3-D array: dimensions", sa && sa->dims() == 3);
  check("3-D array: lower bounds", sa && sa->bound(0).lower == -2 && sa->bound(1).lower == 5 && sa->bound(2).lower == 1);
  check("3-D array: an element by its indexes", sa && sa->at({-1, 6, 2}).as_i4() == -100 + 60 + 2);
  VARIANT out;
  VariantInit(&out);
  windows::to_variant(value, &out);
  bool same = out.vt == (VT_ARRAY | VT_VARIANT);
  for (UINT d = 1; same && d <= 3; ++d) {
    LONG l1 = 0, u1 = 0, l2 = 0, u2 = 0;
    // These functions count dimensions from 1, unlike bound() of the core's array, which counts
    // from 0.
    SafeArrayGetLBound(a, d, &l1), SafeArrayGetUBound(a, d, &u1);
    SafeArrayGetLBound(out.parray, d, &l2), SafeArrayGetUBound(out.parray, d, &u2);
    same = l1 == l2 && u1 == u2;
  }
  // Another element than the one read above, looked up in the converted copy: -100 + 70 + 1 = -29.
  LONG probe[3] = {-1, 7, 1};
  VARIANT element;
  VariantInit(&element);
  same = same && SUCCEEDED(SafeArrayGetElement(out.parray, probe, &element)) && element.lVal == -100 + 70 + 1;
  check("3-D array back to a SAFEARRAY: bounds and elements", same);
  // The converted array belongs to this VARIANT, so clearing it frees the copy and leaves the
  // source array alone.
  VariantClear(&out);

  // A variable passed by reference (VT_BYREF|VT_VARIANT) is read through, and written back.
  VARIANT target;
  VariantInit(&target);
  target.vt = VT_BSTR;
  target.bstrVal = bstr(L"before");
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = &target;
  check("a by-reference Variant is read through", windows::from_variant(ref).as_text() == "before");
  // The variable changes its type as well, from a string to a Long, as a script variable may.
  windows::write_back(Variant::i4(5), ref);
  check("and written back", target.vt == VT_I4 && target.lVal == 5);

  // The empty-array value: VT_ARRAY|VT_VARIANT with no SAFEARRAY.
  windows::to_variant(Variant::empty_array(), &out);
  check("an array value with no array", out.vt == (VT_ARRAY | VT_VARIANT) && out.parray == nullptr);

  // Limits: an array descriptor claiming more elements than allowed is refused before its data is
  // touched; nesting beyond the limit is refused.
  SAFEARRAY* huge = nullptr;
  // Only the descriptor is allocated, with no element data behind it. 4096 x 4096 = 16,777,216
  // elements are claimed, so the count has to be checked before any element is read.
  SafeArrayAllocDescriptorEx(VT_VARIANT, 2, &huge);
  huge->rgsabound[0] = {4096, 0};
  huge->rgsabound[1] = {4096, 0};
  in.parray = huge;
  // Stays 0 when nothing is thrown, so a missing refusal fails the check below.
  HRESULT code = 0;
  try {
    windows::from_variant(in);
  } catch (const automation::ComError& e) {
    code = e.code();
  }
  check("an array of 16M elements is refused as overflow", code == automation::hr::overflow);
  SafeArrayDestroyDescriptor(huge);

  // The element limit counts nested arrays together: one element plus a (fake, never read)
  // array of exactly the limit is one too many.
  SAFEARRAY* outer = make_array({{2, 0}});
  VARIANT* slots = nullptr;
  // Access locks the array until SafeArrayUnaccessData; a locked array cannot be destroyed.
  SafeArrayAccessData(outer, reinterpret_cast<void**>(&slots));
  slots[0].vt = VT_ARRAY | VT_VARIANT;
  slots[0].parray = make_array({{1, 0}});
  SAFEARRAY* at_limit = nullptr;
  SafeArrayAllocDescriptorEx(VT_VARIANT, 2, &at_limit);
  // 1024 x 4096 = 4,194,304 elements, which the limit would allow for this array alone.
  at_limit->rgsabound[0] = {1024, 0};
  at_limit->rgsabound[1] = {4096, 0};
  slots[1].vt = VT_ARRAY | VT_VARIANT;
  slots[1].parray = at_limit;
  SafeArrayUnaccessData(outer);
  in.parray = outer;
  code = 0;
  try {
    windows::from_variant(in);
  } catch (const automation::ComError& e) {
    code = e.code();
  }
  check("nested arrays past the element limit together are refused", code == automation::hr::overflow);
  SafeArrayAccessData(outer, reinterpret_cast<void**>(&slots));
  // Destroying the outer array also destroys what its elements hold. The descriptor without data
  // is taken out first and freed separately; the real one-element array in slot 0 goes with the
  // outer one.
  slots[1].vt = VT_EMPTY;
  SafeArrayUnaccessData(outer);
  SafeArrayDestroyDescriptor(at_limit);
  SafeArrayDestroy(outer);

  VARIANT layers[12];
  for (int i = 0; i < 12; ++i) {
    VariantInit(&layers[i]);
    layers[i].vt = VT_BYREF | VT_VARIANT;
    // The last reference leads to a valid variable, so the chain ends properly and its length
    // alone is the reason for the refusal.
    layers[i].pvarVal = i + 1 < 12 ? &layers[i + 1] : &target;
  }
  code = 0;
  try {
    windows::from_variant(layers[0]);
  } catch (const automation::ComError& e) {
    code = e.code();
  }
  check("references nested past the limit are refused", code == automation::hr::type_mismatch);

  // Texts: a surrogate pair round-trips, the UTF-8 form is what the core sees.
  const wchar_t clef[] = {L'x', static_cast<wchar_t>(0xD834), static_cast<wchar_t>(0xDD1E), 0};
  BSTR b = bstr(clef);
  // 0xD834 and 0xDD1E combine to 0x10000 + 0x34 x 0x400 + 0x11E = 0x1D11E, which UTF-8 writes as
  // F0 9D 84 9E.
  check("a surrogate pair becomes 4 UTF-8 bytes", windows::text_from_bstr(b) == "x\xF0\x9D\x84\x9E");
  BSTR back = windows::bstr_from_text("x\xF0\x9D\x84\x9E");
  // The length counts UTF-16 units: one for x and two for the pair.
  check("and comes back as the same UTF-16", SysStringLen(back) == 3 && std::wstring(back) == clef);
  SysFreeString(b);
  SysFreeString(back);
  VariantClear(&target);
  SafeArrayDestroy(a);
}

// Windows path texts: the data-link file's folder and a data source relative to it.
void check_paths() {
  check("a drive path is absolute", system::is_absolute_path("C:\\quiz\\quiz.db"));
  check("a UNC path is absolute", system::is_absolute_path("\\\\server\\share\\quiz.db"));
  check("a bare name is relative", !system::is_absolute_path("quiz.db"));
  check("the folder of a data-link file", data::parent_folder("Z:\\tmp\\site\\Kelvo.udl") == "Z:\\tmp\\site");
  // "C:" without the separator would mean the current folder of that drive, not its root.
  check("a drive's root keeps its separator", data::parent_folder("C:\\Kelvo.udl") == "C:\\");
  check("forward slashes too", data::parent_folder("C:/site/Kelvo.udl") == "C:/site");
  check("the separator", system::path_separator == '\\');
}

// Connections to one SQLite site reuse the pooled session on Windows too (its file system layer
// cannot say whether the file moved, which must not count as a failed session).
void check_pool(const std::string& udl) {
  auto& pool = data::SessionPool::instance();
  // The pool is shared by the whole process, so sessions and counters are reset for the numbers
  // below to cover this loop only.
  pool.clear();
  pool.reset_stats();
  for (int i = 0; i < 3; ++i) {
    // Each connection is closed before the next one opens, so the first opens a session and the
    // other two find it free: 1 opened, 2 reused.
    data::Connection conn;
    conn.Open("File Name=" + udl, "", "");
    conn.Close();
  }
  const auto stats = pool.stats();
  check("three connections open one session (" + std::to_string(stats.opened) + ")", stats.opened == 1);
  check("and reuse it twice (" + std::to_string(stats.reused) + ")", stats.reused == 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: kelvo_com_check path\\to\\KelvoServer.dll\n");
    return 2;
  }
  CoInitialize(nullptr);
  std::string path = argv[1];
  // Widened byte by byte, so the path has to be ASCII.
  std::wstring wide(path.begin(), path.end());
  check_type_library(wide);
  HMODULE module = LoadLibraryW(wide.c_str());
  check("the DLL loads", module != nullptr);
  if (module) check_vtable_and_lifetime(module);
  check_bridge();
  check_paths();
  // Cuts at the last separator of either kind: C:\site\KelvoServer.dll leads to C:\site\Kelvo.udl.
  check_pool(path.substr(0, path.find_last_of("\\/")) + "\\Kelvo.udl");
  CoUninitialize();
  std::printf("%d passed, %d failed\n", passed, failed);
  // A failed check gives 1, apart from the 2 for wrong usage.
  return failed == 0 ? 0 : 1;
}
