// The command objects and the receiver of their buttons' click events.
#include "windows/menus/command_objects.h"

#include <ocidl.h>

#include <array>
#include <string>

#include "addin/wizard_start.h"
#include "platform/automation/hresult.h"
#include "platform/system/utf16.h"
#include "windows/menus/addin_interfaces.h"
#include "windows/menus/dispatch_base.h"

namespace kelvo::windows {

namespace {

struct CommandInfo {
  const addin::ClassIdentity& identity;
  addin::Wizard wizard;
  const char* verb;
};

const CommandInfo& info_of(addin::MenuEntry entry) {
  using addin::Wizard;
  const auto& c = addin::command_classes;
  static const std::array<CommandInfo, 6> infos{{
      {c[0], Wizard::Test, "new"},
      {c[1], Wizard::Question, "new"},
      {c[2], Wizard::Test, "edit"},
      {c[3], Wizard::Question, "edit"},
      {c[4], Wizard::Test, "delete"},
      {c[5], Wizard::Question, "delete"},
  }};
  return infos[static_cast<std::size_t>(entry)];
}

BSTR bstr(const std::string& utf8) {
  const std::u16string w = system::utf16_from_utf8(utf8);
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(w.data()), static_cast<UINT>(w.size()));
}

class CommandObject;

// Receives the button's events for one command object. It is a separate object because the
// button's connection point holds a reference to it: the command object itself stays free to
// be released, and its release unbinds the receiver.
class ClickReceiver final : public AddinObject<IDispatch> {
 public:
  explicit ClickReceiver(const CommandInfo& info) : info_(&info) {}
  void detach() { info_ = nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) &&
        !IsEqualIID(riid, diid_button_events))
      return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IDispatch*>(this);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids) return E_POINTER;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (count >= 1 && names[0] && CompareStringOrdinal(names[0], -1, L"Click", -1, TRUE) == CSTR_EQUAL) {
      ids[0] = dispid_click;
      return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
    return DISP_E_UNKNOWNNAME;
  }
  // Click(Ctrl, CancelDefault): neither argument is read or changed. When the wizard cannot be
  // started, the failure goes back to the caller of the event.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO* error,
                                   UINT*) override {
    if (id != dispid_click) return DISP_E_MEMBERNOTFOUND;
    if (!info_) return S_OK;  // unbound while the event was on its way
    try {
      addin::start_wizard(info_->wizard, info_->verb);
      return S_OK;
    } catch (const automation::ComError& e) {
      return fail(error, e.code(), e.description());
    } catch (const std::bad_alloc&) {
      return fail(error, E_OUTOFMEMORY, "Out of memory");
    } catch (...) {
      return fail(error, E_FAIL, "Unexpected failure");
    }
  }

 private:
  static HRESULT fail(EXCEPINFO* error, HRESULT code, const std::string& description) {
    if (!error) return code;
    *error = EXCEPINFO{};
    error->scode = code;
    error->bstrSource = bstr(addin::library_name);
    error->bstrDescription = bstr(description);
    return DISP_E_EXCEPTION;
  }
  const CommandInfo* info_;
};

class CommandObject final : public DispatchObject<IDispatch> {
 public:
  CommandObject(const CommandInfo& info, const DispatchRef& button)
      : DispatchObject(to_guid(info.identity.iid)), info_(info) {
    bind(button);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) &&
        !IsEqualIID(riid, to_guid(info_.identity.iid)))
      return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IDispatch*>(this);
    return S_OK;
  }

 private:
  ~CommandObject() override { unbind(); }

  // The button's connection point for its click events, advised with a new receiver.
  void bind(const DispatchRef& button) {
    if (!button) return;
    receiver_ = new ClickReceiver(info_);
    IConnectionPointContainer* container = nullptr;
    HRESULT hr = button.get()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (SUCCEEDED(hr)) {
      hr = container->FindConnectionPoint(diid_button_events, &point_);
      container->Release();
    }
    if (FAILED(hr)) point_ = nullptr;
    if (!point_ || FAILED(point_->Advise(static_cast<IDispatch*>(receiver_), &cookie_))) unbind();
  }

  void unbind() {
    if (point_) {
      if (cookie_) point_->Unadvise(cookie_);
      point_->Release();
      point_ = nullptr;
    }
    cookie_ = 0;
    if (receiver_) {
      receiver_->detach();
      receiver_->Release();
      receiver_ = nullptr;
    }
  }

  const CommandInfo& info_;
  IConnectionPoint* point_ = nullptr;
  ClickReceiver* receiver_ = nullptr;
  DWORD cookie_ = 0;
};

}  // namespace

DispatchRef& menu_button(addin::MenuEntry entry) {
  static std::array<DispatchRef, 6> buttons;
  return buttons[static_cast<std::size_t>(entry)];
}

HRESULT create_command(addin::MenuEntry entry, DispatchRef* result) {
  if (!result) return E_POINTER;
  try {
    *result = DispatchRef(new CommandObject(info_of(entry), menu_button(entry)));
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace kelvo::windows
