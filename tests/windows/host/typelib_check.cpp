// Checks the type library embedded in a KelvoMenus.dll (x64 or x86, read as data): the library's
// identity, the seven classes with their GUIDs and default interfaces (only KelvoMenus creatable),
// and the add-in connection interface: dual, its five members with DISPIDs 1 to 5 in the vtable
// slots after IDispatch's seven. The pointer size given is the DLL's, which its library names. Prints "N passed, M failed" last.
//
//   kelvo_menus_typelib_check.exe <KelvoMenus.dll> <pointer size: 4 or 8>
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "windows/menus/addin_interfaces.h"

namespace {

int passed = 0, failed = 0;

void check(const std::string& what, bool ok) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    std::printf("FAIL: %s\n", what.c_str());
  }
}

std::wstring name_of(ITypeInfo* info, MEMBERID id = MEMBERID_NIL) {
  BSTR name = nullptr;
  std::wstring result;
  if (SUCCEEDED(info->GetDocumentation(id, &name, nullptr, nullptr, nullptr)) && name) result = name;
  SysFreeString(name);
  return result;
}

// The names here are ASCII.
std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }
std::wstring widen(const char* s) { return std::wstring(s, s + strlen(s)); }

// The class's default interface: found by IID, named, and without members of its own.
void check_class(ITypeLib* library, const kelvo::addin::ClassIdentity& c, bool creatable) {
  using kelvo::windows::to_guid;
  ITypeInfo* info = nullptr;
  const std::string label = std::string("class ") + c.name;
  check(label + " present", SUCCEEDED(library->GetTypeInfoOfGuid(to_guid(c.clsid), &info)));
  if (!info) return;
  TYPEATTR* attr = nullptr;
  info->GetTypeAttr(&attr);
  check(label + " is a class of that name", attr->typekind == TKIND_COCLASS && name_of(info) == widen(c.name));
  check(label + (creatable ? " creatable" : " not creatable"), ((attr->wTypeFlags & TYPEFLAG_FCANCREATE) != 0) == creatable);
  info->ReleaseTypeAttr(attr);
  HREFTYPE ref = 0;
  ITypeInfo* iface = nullptr;
  if (SUCCEEDED(info->GetRefTypeOfImplType(0, &ref))) info->GetRefTypeInfo(ref, &iface);
  check(label + ": default interface " + c.interface_name, iface && narrow(name_of(iface)) == c.interface_name);
  if (iface) {
    iface->GetTypeAttr(&attr);
    check(label + ": interface GUID", IsEqualGUID(attr->guid, to_guid(c.iid)));
    iface->ReleaseTypeAttr(attr);
    // Dual, with no members of its own on the vtable side.
    ITypeInfo* vtable = nullptr;
    if (SUCCEEDED(iface->GetRefTypeOfImplType(-1, &ref))) iface->GetRefTypeInfo(ref, &vtable);
    check(label + ": interface is dual", vtable != nullptr);
    if (vtable) {
      vtable->GetTypeAttr(&attr);
      check(label + ": interface has no members", attr->cFuncs == 0);
      vtable->ReleaseTypeAttr(attr);
      vtable->Release();
    }
    iface->Release();
  }
  info->Release();
}

void check_connection_interface(ITypeLib* library) {
  ITypeInfo* dispatch = nullptr;
  check("connection interface present", SUCCEEDED(library->GetTypeInfoOfGuid(kelvo::windows::iid_extensibility, &dispatch)));
  if (!dispatch) return;
  HREFTYPE ref = 0;
  ITypeInfo* vtable = nullptr;
  if (SUCCEEDED(dispatch->GetRefTypeOfImplType(-1, &ref))) dispatch->GetRefTypeInfo(ref, &vtable);
  check("connection interface is dual", vtable != nullptr);
  if (vtable) {
    TYPEATTR* attr = nullptr;
    vtable->GetTypeAttr(&attr);
    check("connection interface has five members", attr->cFuncs == 5);
    const wchar_t* names[] = {L"OnConnection", L"OnDisconnection", L"OnAddInsUpdate", L"OnStartupComplete",
                              L"OnBeginShutdown"};
    const short params[] = {4, 2, 1, 1, 1};
    for (UINT i = 0; i < attr->cFuncs && i < 5; ++i) {
      FUNCDESC* f = nullptr;
      vtable->GetFuncDesc(i, &f);
      const std::string label = narrow(names[i]);
      check(label + ": name", name_of(vtable, f->memid) == names[i]);
      check(label + ": DISPID " + std::to_string(i + 1), f->memid == static_cast<MEMBERID>(i + 1));
      check(label + ": parameters", f->cParams == params[i]);
      // The reader gives slot offsets in its own pointer size, whatever the library's.
      check(label + ": vtable slot after IDispatch's seven (offset " + std::to_string(f->oVft) + ")",
            f->oVft == static_cast<SHORT>((7 + i) * sizeof(void*)));
      vtable->ReleaseFuncDesc(f);
    }
    vtable->ReleaseTypeAttr(attr);
    vtable->Release();
  }
  dispatch->Release();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::printf("usage: kelvo_menus_typelib_check <KelvoMenus.dll> <4|8>\n");
    return 2;
  }
  const int pointer_size = _wtoi(argv[2]);
  ITypeLib* library = nullptr;
  check("the DLL carries a type library", SUCCEEDED(LoadTypeLibEx(argv[1], REGKIND_NONE, &library)));
  if (library) {
    TLIBATTR* attr = nullptr;
    library->GetLibAttr(&attr);
    check("library GUID", IsEqualGUID(attr->guid, kelvo::windows::addin_libid));
    check("library version 1.0", attr->wMajorVerNum == 1 && attr->wMinorVerNum == 0);
    check("library locale 1033", attr->lcid == 1033);
    check("library for the DLL's pointer size", (attr->syskind == SYS_WIN64) == (pointer_size == 8));
    library->ReleaseTLibAttr(attr);
    BSTR name = nullptr;
    library->GetDocumentation(-1, &name, nullptr, nullptr, nullptr);
    check("library named AddInProject1", name && std::wstring(name) == L"AddInProject1");
    SysFreeString(name);
    check_class(library, kelvo::addin::kelvo_menus_class, true);
    for (const auto& c : kelvo::addin::command_classes) check_class(library, c, false);
    check_connection_interface(library);
    library->Release();
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
