// KelvoMenus's connection calls: the shared menu steps (addin/menu_steps.h) over late-bound
// calls on the editor's objects, each step a status that the steps skip past when it fails.
#include "windows/menus/connection.h"

#include <array>
#include <string>

#include "addin/menu_steps.h"
#include "platform/system/utf16.h"
#include "windows/menus/addin_interfaces.h"
#include "windows/menus/command_objects.h"
#include "windows/menus/dispatch_base.h"
#include "windows/menus/late_bound.h"

namespace kelvo::windows {

namespace {

constexpr const wchar_t* application_class = L"FrontPage.Application";

std::wstring wide(const char* text) {
  const std::u16string w = system::utf16_from_utf8(text);
  return std::wstring(w.begin(), w.end());
}

// The editor's objects through IDispatch, as the menu steps use them. A call on a reference that
// a failed step left empty fails in turn (E_POINTER).
class DispatchEditor {
 public:
  using Object = DispatchRef;
  explicit DispatchEditor(std::array<DispatchRef, 6>* commands) : commands_(commands) {}

  // A get-object request with an empty path name: a new object of the class.
  bool application(Object& app) { return SUCCEEDED(create_object(application_class, &app)); }
  bool active_menu_bar(const Object& app, Object& bar) {
    DispatchRef bars, found;
    if (FAILED(get_object_property(app, L"CommandBars", &bars)) ||
        FAILED(get_object_property(bars, L"ActiveMenuBar", &found)))
      return false;
    bar = found;
    return true;
  }
  bool delete_control(const Object& bar, const char* caption) {
    DispatchRef controls, control;
    return SUCCEEDED(get_object_property(bar, L"Controls", &controls)) &&
           SUCCEEDED(call_method(controls, L"Item", {Argument::of(wide(caption))}, {}, &control)) &&
           SUCCEEDED(call_method(control, L"Delete", {}, {}, nullptr));
  }
  // Controls.Add(Type:=..., Temporary:=False); no position, so at the end.
  bool add_control(const Object& parent, int type, Object& control) {
    DispatchRef controls, added;
    if (FAILED(get_object_property(parent, L"Controls", &controls)) ||
        FAILED(call_method(controls, L"Add", {},
                           {{L"Type", Argument::of(static_cast<long>(type))}, {L"Temporary", Argument::boolean(false)}},
                           &added)))
      return false;
    control = added;
    return true;
  }
  bool set_caption(const Object& control, const char* caption) {
    return SUCCEEDED(put_property(control, L"Caption", Argument::of(wide(caption))));
  }
  bool store_button(addin::MenuEntry entry, const Object& button) {
    menu_button(entry) = button;
    return true;
  }
  Object stored_button(addin::MenuEntry entry) { return menu_button(entry); }
  bool create_command(addin::MenuEntry entry) {
    return SUCCEEDED(windows::create_command(entry, &(*commands_)[static_cast<std::size_t>(entry)]));
  }

 private:
  std::array<DispatchRef, 6>* commands_;
};

class KelvoMenusObject final : public DispatchObject<ExtensibilityInterface> {
 public:
  KelvoMenusObject() : DispatchObject(iid_extensibility) {}

  // The default interface _KelvoMenus has no members of its own; IDispatch callers reach the
  // connection members through it.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) &&
        !IsEqualIID(riid, iid_extensibility) && !IsEqualIID(riid, kelvo_menus_iid))
      return E_NOINTERFACE;
    AddRef();
    *object = static_cast<ExtensibilityInterface*>(this);
    return S_OK;
  }

  // Neither call reports anything: both always succeed. The Application argument is not used:
  // the editor's object is asked for by its class name.
  HRESULT STDMETHODCALLTYPE OnConnection(IDispatch*, int, IDispatch*, SAFEARRAY**) override {
    DispatchEditor editor(&commands_);
    addin::build_menu(editor);
    return S_OK;
  }
  // Takes the menu off; the buttons go with it, the command objects with this object.
  HRESULT STDMETHODCALLTYPE OnDisconnection(int, SAFEARRAY**) override {
    DispatchEditor editor(&commands_);
    addin::remove_menu(editor);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnAddInsUpdate(SAFEARRAY**) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnStartupComplete(SAFEARRAY**) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnBeginShutdown(SAFEARRAY**) override { return S_OK; }

 private:
  // One reference to each command object; released with the connection object, which ends
  // their bindings.
  std::array<DispatchRef, 6> commands_;
};

}  // namespace

HRESULT create_kelvo_menus(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  KelvoMenusObject* menus = nullptr;
  try {
    menus = new KelvoMenusObject();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = menus->QueryInterface(riid, object);
  menus->Release();
  return hr;
}

}  // namespace kelvo::windows
