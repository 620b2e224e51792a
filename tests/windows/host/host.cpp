// The test host: an editor as its COM add-ins see it. It offers its application object as the
// class "FrontPage.Application" (registered in the prefix for the run), loads the add-ins
// registered to load at start-up the way the editor's loader reads them, and runs the actions
// of its command line (host_script.h), printing what it sees:
//   connect <progid>: 0x........        tree: <path> type=N temporary=True|False
//   click <path>: 0x........ [scode 0x........ <description>]
//   disconnect <progid>: 0x........     release: DllCanUnloadNow <dll> 0x........
// With --late-bound the connection calls go through IDispatch by name.
//   advised receivers left: N
// It exits 0 when the run could be made (whatever the add-ins answered), 2 otherwise.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/windows/host/host_script.h"
#include "tests/windows/host/object_model.h"

namespace kelvo::test_host {

// The add-in connection interface as the loader calls it. Declared outside the anonymous
// namespace: only the add-ins implement it, and the compiler must not conclude from this program
// alone that no object of the type can exist.
struct Extensibility : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE OnConnection(IDispatch*, int, IDispatch*, SAFEARRAY**) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDisconnection(int, SAFEARRAY**) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnAddInsUpdate(SAFEARRAY**) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnStartupComplete(SAFEARRAY**) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnBeginShutdown(SAFEARRAY**) = 0;
};

namespace {

// {B65AD801-ABAF-11D0-BB8B-00A0C90F2744}: the add-in connection interface.
const GUID iid_extensibility = {0xB65AD801, 0xABAF, 0x11D0, {0xBB, 0x8B, 0x00, 0xA0, 0xC9, 0x0F, 0x27, 0x44}};
// The host's own class behind "FrontPage.Application" in the test prefix.
const GUID application_clsid = {0x5E1C6B7A, 0x2F4D, 0x4C1E, {0x9A, 0x3B, 0x71, 0x0D, 0x22, 0x6E, 0x5F, 0x90}};
const wchar_t* const application_progid = L"FrontPage.Application";
const wchar_t* const addins_key = L"Software\\Microsoft\\Office\\FrontPage\\Addins";
constexpr DWORD load_at_startup = 3;
constexpr std::size_t max_addins = 32;

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// The factory behind "FrontPage.Application": every request gets the running editor's object.
class ApplicationFactory final : public IClassFactory {
 public:
  explicit ApplicationFactory(Editor& editor) : editor_(editor) {}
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
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    IDispatch* app = editor_.application();
    HRESULT hr = app->QueryInterface(riid, object);
    app->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  Editor& editor_;
};

std::wstring clsid_text(const GUID& g) {
  wchar_t text[40];
  StringFromGUID2(g, text, 40);
  return text;
}

// The ProgID and class keys of the application class, written for the run and removed after.
bool register_application_class() {
  const std::wstring clsid = clsid_text(application_clsid);
  const std::pair<std::wstring, std::wstring> values[] = {
      {std::wstring(application_progid) + L"\\CLSID", clsid},
      {L"CLSID\\" + clsid + L"\\ProgID", application_progid},
  };
  for (const auto& [key, value] : values) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
      return false;
    LSTATUS st = RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
    if (st != ERROR_SUCCESS) return false;
  }
  return true;
}

void unregister_application_class() {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, application_progid);
  RegDeleteKeyW(HKEY_CLASSES_ROOT, application_progid);
  const std::wstring key = L"CLSID\\" + clsid_text(application_clsid);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
}

// The add-ins registered for the editor with load behaviour 3, by ProgID, as the loader reads
// them: one sub-key per ProgID under the Addins key of the current user.
std::vector<std::wstring> startup_addins() {
  std::vector<std::wstring> progids;
  HKEY addins = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, addins_key, 0, KEY_READ, &addins) != ERROR_SUCCESS) return progids;
  for (DWORD i = 0; progids.size() < max_addins; ++i) {
    wchar_t name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(addins, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    DWORD behaviour = 0, size = sizeof behaviour, type = 0;
    if (RegGetValueW(addins, name, L"LoadBehavior", RRF_RT_REG_DWORD, &type, &behaviour, &size) == ERROR_SUCCESS &&
        behaviour == load_at_startup)
      progids.emplace_back(name, length);
  }
  RegCloseKey(addins);
  return progids;
}

struct Connected {
  std::wstring progid;
  Extensibility* addin;
};

// A connection member called by name through IDispatch, as a late-bound loader calls it: the
// add-in's type library decides how the arguments reach the member.
HRESULT call_by_name(Extensibility* addin, const wchar_t* member, std::vector<VARIANT> arguments_last_first) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR name = const_cast<LPOLESTR>(member);
  HRESULT hr = addin->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  DISPPARAMS params{arguments_last_first.data(), nullptr, static_cast<UINT>(arguments_last_first.size()), 0};
  EXCEPINFO error{};
  UINT arg_error = 0;
  hr = addin->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, &error, &arg_error);
  SysFreeString(error.bstrSource);
  SysFreeString(error.bstrDescription);
  SysFreeString(error.bstrHelpFile);
  return hr;
}

VARIANT custom_argument(SAFEARRAY** custom) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_VARIANT | VT_BYREF;
  v.pparray = custom;
  return v;
}

VARIANT number_argument(long n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}

VARIANT object_argument(IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = object;
  return v;
}

void print_tree(const Editor& editor) {
  for (const auto& line : editor.tree()) std::printf("tree: %s\n", line.c_str());
}

// Connects each start-up add-in: created by its ProgID, asked for the connection interface,
// given the application object. An add-in that cannot be created is reported and left out.
void connect(Editor& editor, std::vector<Connected>& connected, bool late_bound) {
  const auto progids = startup_addins();
  if (progids.empty()) std::printf("connect: no add-in registered to load at start-up\n");
  for (const auto& progid : progids) {
    CLSID clsid{};
    IUnknown* object = nullptr;
    Extensibility* addin = nullptr;
    HRESULT hr = CLSIDFromProgID(progid.c_str(), &clsid);
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object));
    if (SUCCEEDED(hr)) hr = object->QueryInterface(iid_extensibility, reinterpret_cast<void**>(&addin));
    if (object) object->Release();
    if (SUCCEEDED(hr)) {
      SAFEARRAY* custom = SafeArrayCreateVector(VT_VARIANT, 0, 0);
      IDispatch* app = editor.application();
      constexpr int at_startup = 1;
      if (late_bound)
        hr = call_by_name(addin, L"OnConnection",
                          {custom_argument(&custom), object_argument(nullptr), number_argument(at_startup),
                           object_argument(app)});
      else
        hr = addin->OnConnection(app, at_startup, nullptr, &custom);
      app->Release();
      SafeArrayDestroy(custom);
      connected.push_back({progid, addin});
    }
    std::printf("connect %s: %s\n", utf8(progid).c_str(), hex(hr).c_str());
  }
}

void disconnect(std::vector<Connected>& connected, bool late_bound) {
  constexpr int host_shutdown = 0;
  for (const auto& c : connected) {
    SAFEARRAY* custom = SafeArrayCreateVector(VT_VARIANT, 0, 0);
    HRESULT hr = late_bound ? call_by_name(c.addin, L"OnDisconnection",
                                           {custom_argument(&custom), number_argument(host_shutdown)})
                            : c.addin->OnDisconnection(host_shutdown, &custom);
    SafeArrayDestroy(custom);
    std::printf("disconnect %s: %s\n", utf8(c.progid).c_str(), hex(hr).c_str());
  }
}

// Releases the add-ins, then asks each DLL loaded for them whether it can be unloaded.
void release(std::vector<Connected>& connected, const Editor& editor) {
  for (const auto& c : connected) c.addin->Release();
  connected.clear();
  for (const wchar_t* dll : {L"KelvoMenus.dll"}) {
    HMODULE module = GetModuleHandleW(dll);
    if (!module) {
      std::printf("release: %ls not loaded\n", dll);
      continue;
    }
    using CanUnload = HRESULT(STDAPICALLTYPE*)();
    auto can_unload = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    std::printf("release: DllCanUnloadNow %ls %s\n", dll, can_unload ? hex(can_unload()).c_str() : "missing");
  }
  std::printf("advised receivers left: %zu\n", editor.advised_receivers());
}

int run(const Script& script) {
  Editor editor;
  for (const char* caption : {"&File", "&Edit", "&View", "&Insert", "&Format", "&Tools", "&Window", "&Help"}) {
    if (!script.leftover_menu.empty() && std::string(caption) == "&Help") {
      Control* leftover = add_control(editor.menu_bar(), control_popup, script.leftover_menu);
      Control* sub = add_control(children_of(leftover), control_popup, "&New");
      add_control(children_of(sub), control_button, "&Test");
    }
    add_control(editor.menu_bar(), control_popup, caption);
  }
  ApplicationFactory factory(editor);
  DWORD class_cookie = 0;
  if (script.provide_application) {
    if (!register_application_class()) {
      std::printf("host: cannot register %ls\n", application_progid);
      return 2;
    }
    HRESULT hr = CoRegisterClassObject(application_clsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                       &class_cookie);
    if (FAILED(hr)) {
      std::printf("host: cannot offer %ls: %s\n", application_progid, hex(hr).c_str());
      unregister_application_class();
      return 2;
    }
  }
  std::vector<Connected> connected;
  for (const auto& action : script.actions) {
    switch (action.kind) {
      case ActionKind::Connect:
        connect(editor, connected, script.late_bound);
        break;
      case ActionKind::Tree:
        print_tree(editor);
        break;
      case ActionKind::Click: {
        Control* button = editor.find(action.path);
        if (!button || !is_button(button)) {
          std::printf("click %s: no such button\n", action.path.c_str());
          break;
        }
        std::string detail;
        HRESULT hr = editor.click(button, &detail);
        std::printf("click %s: %s%s%s\n", action.path.c_str(), hex(hr).c_str(), detail.empty() ? "" : " ",
                    detail.c_str());
        break;
      }
      case ActionKind::Disconnect:
        disconnect(connected, script.late_bound);
        break;
      case ActionKind::Release:
        release(connected, editor);
        break;
    }
  }
  for (const auto& c : connected) c.addin->Release();
  if (class_cookie) CoRevokeClassObject(class_cookie);
  if (script.provide_application) unregister_application_class();
  return 0;
}

}  // namespace

}  // namespace kelvo::test_host

int wmain(int argc, wchar_t** argv) {
  using namespace kelvo::test_host;
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(utf8(argv[i]));
  std::string error;
  const auto script = parse_script(arguments, &error);
  if (!script) {
    std::printf("host: %s\n", error.c_str());
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  const int code = run(*script);
  std::fflush(stdout);
  CoUninitialize();
  return code;
}
