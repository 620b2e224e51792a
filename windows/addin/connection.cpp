// Building and removing the "&Corvane" menu through late-bound calls on the editor's objects,
// one skippable step at a time: a failing step is skipped silently and the next one runs, and
// both connection calls always return success.
#include "windows/addin/connection.h"

#include <array>

#include "windows/addin/addin_interfaces.h"
#include "windows/addin/command_objects.h"
#include "windows/addin/dispatch_base.h"
#include "windows/addin/late_bound.h"

namespace kelvo::windows {

namespace {

constexpr const wchar_t* application_class = L"FrontPage.Application";
constexpr const wchar_t* menu_caption = L"&Corvane";
constexpr long control_button = 1;
constexpr long control_popup = 10;

// Controls.Add(Type:=..., Temporary:=False); no position, so at the end.
HRESULT add_control(const DispatchRef& parent, long type, DispatchRef* control) {
  DispatchRef controls;
  HRESULT hr = get_object_property(parent, L"Controls", &controls);
  if (FAILED(hr)) return hr;
  return call_method(controls, L"Add", {},
                     {{L"Type", Argument::of(type)}, {L"Temporary", Argument::boolean(false)}}, control);
}

HRESULT set_caption(const DispatchRef& control, const wchar_t* caption) {
  return put_property(control, L"Caption", Argument::of(std::wstring(caption)));
}

// The application's active menu bar (fails when there is no application).
HRESULT active_menu_bar(const DispatchRef& app, DispatchRef* bar) {
  DispatchRef bars;
  HRESULT hr = get_object_property(app, L"CommandBars", &bars);
  return FAILED(hr) ? hr : get_object_property(bars, L"ActiveMenuBar", bar);
}

// Deletes the bar's first control captioned "&Corvane", when there is one.
HRESULT delete_menu(const DispatchRef& bar) {
  DispatchRef controls, menu;
  HRESULT hr = get_object_property(bar, L"Controls", &controls);
  if (SUCCEEDED(hr)) hr = call_method(controls, L"Item", {Argument::of(std::wstring(menu_caption))}, {}, &menu);
  if (SUCCEEDED(hr)) hr = call_method(menu, L"Delete", {}, {}, nullptr);
  return hr;
}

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

  // The Application argument is not used: the editor's object is asked for by its class name.
  HRESULT STDMETHODCALLTYPE OnConnection(IDispatch*, int, IDispatch*, SAFEARRAY**) override {
    DispatchRef app, bar, menu;
    create_object(application_class, &app);
    active_menu_bar(app, &bar);
    delete_menu(bar);  // a menu left from an earlier run that ended without disconnecting
    bar = DispatchRef();
    active_menu_bar(app, &bar);
    add_control(bar, control_popup, &menu);
    set_caption(menu, menu_caption);
    add_submenu(menu, L"&New", Command::NewTest, Command::NewQuestion);
    add_submenu(menu, L"&Edit", Command::EditTest, Command::EditQuestion);
    add_submenu(menu, L"&Delete", Command::DeleteTest, Command::DeleteQuestion);
    return S_OK;  // the references to the application, bar and popups go here
  }

  // Takes the menu off; the buttons go with it, the command objects with this object.
  HRESULT STDMETHODCALLTYPE OnDisconnection(int, SAFEARRAY**) override {
    DispatchRef app, bar;
    create_object(application_class, &app);
    active_menu_bar(app, &bar);
    delete_menu(bar);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnAddInsUpdate(SAFEARRAY**) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnStartupComplete(SAFEARRAY**) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnBeginShutdown(SAFEARRAY**) override { return S_OK; }

 private:
  // Adds a popup with the buttons "&Test" and "&Question", storing each button in its
  // library-wide reference before its command object is created and binds to it. A step on a
  // reference that a failed step left empty fails in turn (E_POINTER) and is skipped.
  void add_submenu(const DispatchRef& menu, const wchar_t* caption, Command test, Command question) {
    DispatchRef sub;
    add_control(menu, control_popup, &sub);
    set_caption(sub, caption);
    add_button(sub, L"&Test", test);
    add_button(sub, L"&Question", question);
  }

  void add_button(const DispatchRef& sub, const wchar_t* caption, Command command) {
    DispatchRef button;
    if (SUCCEEDED(add_control(sub, control_button, &button))) menu_button(command) = button;
    set_caption(menu_button(command), caption);
    create_command(command, &commands_[static_cast<std::size_t>(command)]);
  }

  // Released with the connection object, which ends their bindings.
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
