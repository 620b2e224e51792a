// The test host's object model: hand-written IDispatch objects over a tree of controls.
#include "tests/windows/host/object_model.h"

#include <olectl.h>
#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <utility>

namespace kelvo::test_host {

namespace {

// {000C0351-0000-0000-C000-000000000046}: the button's click event interface.
const GUID diid_button_events = {0x000C0351, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr DISPID dispid_click = 1;
// The error a deleted control or a missing item raises.
constexpr HRESULT invalid_call = E_INVALIDARG;

// Raised and lowered by the constructors and destructors of Object and ButtonEvents, so a count
// above zero after everything was let go means a reference is still held.
std::atomic<long> g_live{0};

// The first conversion only measures, the second fills. Passing the length instead of -1 keeps
// embedded nulls and adds no terminator; empty text returns early because the API fails on a
// length of zero.
std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The reverse of utf8(), with the same measuring pass and the same early return for empty text.
std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Ignores case, as automation clients expect of member names, and compares ordinally so the user's
// locale has no say.
bool same_name(const wchar_t* a, const wchar_t* b) {
  return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

// One row of an object's dispatch table: GetIDsOfNames matches the name, and call() acts on the
// id.
struct Member {
  const wchar_t* name;
  DISPID id;
  std::vector<const wchar_t*> parameters;  // a named argument's DISPID is its position
};

// The argument at a position, given by name or by position; nullptr when it was not given.
VARIANT* argument(DISPPARAMS* params, UINT position) {
  // Named arguments come first in rgvarg and positional ones follow in reverse. For Add(10,
  // Temporary:=True), cArgs is 2 and cNamedArgs is 1: position 4 matches the name at rgvarg[0],
  // position 0 gives rgvarg[2 - 1 - 0], which is the 10, and position 1 gives nullptr.
  if (!params) return nullptr;
  for (UINT i = 0; i < params->cNamedArgs; ++i)
    if (params->rgdispidNamedArgs[i] == static_cast<DISPID>(position)) return &params->rgvarg[i];
  const UINT positional = params->cArgs - params->cNamedArgs;
  return position < positional ? &params->rgvarg[params->cArgs - 1 - position] : nullptr;
}

// Automation callers mark a skipped optional argument with this error value, so it counts as
// absent just like a null pointer.
bool missing(const VARIANT* v) { return !v || (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND); }

// VariantChangeType clears its destination first, so out must be initialised before the call. A
// result of type VT_BSTR belongs to the caller, who frees it with VariantClear.
HRESULT as(const VARIANT* in, VARTYPE type, VARIANT* out) {
  VariantInit(out);
  return VariantChangeType(out, const_cast<VARIANT*>(in), 0, type);
}

// Takes over one reference from the caller. It passes to the result, or is released when the
// caller wanted none, so a wrapper made just for this call is then destroyed.
void return_object(VARIANT* result, IDispatch* object) {
  if (!result) {
    object->Release();
    return;
  }
  VariantInit(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = object;
}

// What every object of the model shares: counting, IDispatch by a member table.
class Object : public IDispatch {
 public:
  // The count starts at 1, so whoever creates an object owns that first reference.
  Object() { ++g_live; }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() { --g_live; }

  // The derived class is asked first, then the two interfaces all objects have. IUnknown and
  // IDispatch give the same pointer, which keeps COM identity intact, and an unknown interface
  // leaves *object null.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = extra_interface(riid);
    if (!*object && (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)))
      *object = static_cast<IDispatch*>(this);
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because references_ no longer exists once the object has deleted itself.
    const long left = --references_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  // Reports no type information, so callers have to resolve names through GetIDsOfNames.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  // names[0] is the member and the rest are its argument names, whose ids are positions within
  // that member: "Temporary" gives 4 for Add but 0 for Delete.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    const Member* found = nullptr;
    for (const auto& m : members())
      if (same_name(m.name, names[0])) found = &m;
    if (!found) return DISP_E_UNKNOWNNAME;
    ids[0] = found->id;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
      for (std::size_t p = 0; p < found->parameters.size(); ++p)
        if (same_name(found->parameters[p], names[i])) ids[i] = static_cast<DISPID>(p);
      // One unknown argument name fails the call, but the names that were found keep their ids.
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    // Emptied up front, so a call() that fails or returns nothing leaves VT_EMPTY, and the
    // implementations can fill the result without clearing it.
    if (result) VariantInit(result);
    return call(id, flags, params, result);
  }

 protected:
  virtual const std::vector<Member>& members() const = 0;
  virtual HRESULT call(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) = 0;
  // An override returns the pointer without a reference; QueryInterface adds it.
  virtual void* extra_interface(REFIID) { return nullptr; }

 private:
  std::atomic<long> references_{1};
};

class ButtonEvents;

}  // namespace

// A control of a bar or popup. A deleted control refuses every further call.
class Control final : public Object, public IConnectionPointContainer {
 public:
  Control(long type, bool temporary, ControlList* owner);
  ~Control() override;

  // Both bases bring their own IUnknown. These three overrides send them to the one count in
  // Object, so a reference taken through either interface keeps the whole control alive.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** o) override { return Object::QueryInterface(riid, o); }
  ULONG STDMETHODCALLTYPE AddRef() override { return Object::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Object::Release(); }
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

  long type() const { return type_; }
  bool temporary() const { return temporary_; }
  const std::wstring& caption() const { return caption_; }
  void set_caption(std::wstring caption) { caption_ = std::move(caption); }
  ControlList& children() { return children_; }
  const ControlList& children() const { return children_; }
  // A borrowed pointer, null for anything but a button.
  ButtonEvents* events() const { return events_; }
  // Taken off its bar: it and everything in it are marked deleted.
  void mark_deleted();

 protected:
  const std::vector<Member>& members() const override;
  HRESULT call(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) override;
  // Only buttons have events, so a popup denies being a connection point container.
  void* extra_interface(REFIID riid) override {
    return events_ && IsEqualIID(riid, IID_IConnectionPointContainer) ? static_cast<IConnectionPointContainer*>(this)
                                                                      : nullptr;
  }

 private:
  long type_;
  bool temporary_;
  std::wstring caption_;
  // The list holding this control, not counted. Null means deleted, and call() tests it before
  // anything else.
  ControlList* owner_;
  ControlList children_;
  ButtonEvents* events_ = nullptr;  // buttons only
};

namespace {

// Holds a reference to every event source made, so receivers left advised on a deleted button can
// still be counted. The list belongs to the process, not to one Editor, and an Editor's destructor
// empties it.
std::vector<IConnectionPoint*>& all_points() {
  static std::vector<IConnectionPoint*> points;
  return points;
}

// The click event source of one button.
class ButtonEvents final : public IConnectionPoint {
 public:
  // The button is not counted: it owns this source, and a counted pointer back would keep both
  // alive forever.
  explicit ButtonEvents(Control* button) : button_(button) { ++g_live; }
  ~ButtonEvents() {
    // Receivers that never called Unadvise are released here.
    for (auto& s : sinks_) s.second->Release();
    --g_live;
  }
  void button_gone() { button_ = nullptr; }
  // Copies the list but adds no references, so a caller that invokes the receivers must hold them
  // itself.
  std::vector<std::pair<DWORD, IDispatch*>> sinks() const { return sinks_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IConnectionPoint)) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IConnectionPoint*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --references_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
    if (!iid) return E_POINTER;
    *iid = diid_button_events;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override {
    if (!container) return E_POINTER;
    *container = nullptr;
    // The source can outlive its button, which clears the pointer through button_gone().
    if (!button_) return E_UNEXPECTED;
    return button_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container));
  }
  // The receiver must answer to the event interface, as an event sink does.
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
    if (!sink || !cookie) return E_POINTER;
    *cookie = 0;
    IDispatch* receiver = nullptr;
    if (FAILED(sink->QueryInterface(diid_button_events, reinterpret_cast<void**>(&receiver))))
      return CONNECT_E_CANNOTCONNECT;
    *cookie = next_cookie_++;
    // Keeps the reference QueryInterface gave until Unadvise or the destructor. Cookies count up
    // from 1, so the 0 written on failure never names a first connection.
    sinks_.emplace_back(*cookie, receiver);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
    auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](const auto& s) { return s.first == cookie; });
    if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
    // The receiver is taken out of the list before it is released, since that release may run its
    // destructor, which could call back here.
    IDispatch* receiver = it->second;
    sinks_.erase(it);
    receiver->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

 private:
  std::atomic<long> references_{1};
  Control* button_;
  std::vector<std::pair<DWORD, IDispatch*>> sinks_;
  DWORD next_cookie_ = 1;
};

// A Controls collection handed to a caller: a view of a bar's or popup's list that keeps the
// popup alive while the caller holds it.
class ControlsObject final : public Object {
 public:
  // list_ is a member of the popup, so the reference held on the popup keeps the list in
  // existence. For the menu bar popup is null, and the Editor has to outlive this view.
  ControlsObject(ControlList& list, Control* popup) : list_(list), popup_(popup) {
    if (popup_) popup_->AddRef();
  }
  ~ControlsObject() override {
    if (popup_) popup_->Release();
  }

 protected:
  const std::vector<Member>& members() const override {
    // The order of the parameter names is what add() relies on: it reads positions 0, 3 and 4,
    // while Id and Parameter are accepted and not read.
    static const std::vector<Member> m = {
        {L"Add", 1, {L"Type", L"Id", L"Parameter", L"Before", L"Temporary"}},
        {L"Item", DISPID_VALUE, {L"Index"}},
        {L"Count", 2, {}},
    };
    return m;
  }
  HRESULT call(DISPID id, WORD, DISPPARAMS* params, VARIANT* result) override {
    if (id == 1) return add(params, result);
    // DISPID_VALUE makes Item the default member, so a script can write Controls(1).
    if (id == DISPID_VALUE) return item(argument(params, 0), result);
    if (id == 2 && result) {
      result->vt = VT_I4;
      result->lVal = static_cast<LONG>(list_.items().size());
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  // Arguments left out give a permanent button at the end. Everything is converted and checked
  // before the list is touched, so a refused call adds nothing.
  HRESULT add(DISPPARAMS* params, VARIANT* result) {
    long type = control_button, before = 0;
    bool temporary = false;
    VARIANT v;
    if (VARIANT* a = argument(params, 0); !missing(a)) {
      if (FAILED(as(a, VT_I4, &v))) return DISP_E_TYPEMISMATCH;
      type = v.lVal;
    }
    if (VARIANT* a = argument(params, 3); !missing(a)) {
      if (FAILED(as(a, VT_I4, &v))) return DISP_E_TYPEMISMATCH;
      before = v.lVal;
    }
    if (VARIANT* a = argument(params, 4); !missing(a)) {
      if (FAILED(as(a, VT_BOOL, &v))) return DISP_E_TYPEMISMATCH;
      temporary = v.boolVal != VARIANT_FALSE;
    }
    if (type != control_button && type != control_popup) return invalid_call;
    // Before is 1-based and may be one past the last: with two controls, 3 appends and 4 is
    // refused, as is a negative value. ControlList::add does not check this itself.
    if (before < 0 || before > static_cast<long>(list_.items().size()) + 1) return invalid_call;
    Control* c = list_.add(type, temporary, before);
    // The list keeps the reference from creation; this second one goes to the caller, or is
    // dropped by return_object when there is no result.
    c->AddRef();
    return_object(result, static_cast<IDispatch*>(static_cast<Object*>(c)));
    return S_OK;
  }

  HRESULT item(VARIANT* index, VARIANT* result) {
    if (missing(index)) return DISP_E_PARAMNOTFOUND;
    Control* found = nullptr;
    VARIANT v;
    // Text is tested before the numeric conversion, which would turn a caption such as "2" into a
    // position. The caption must match exactly, case included, and the first match wins.
    if (index->vt == VT_BSTR || index->vt == (VT_BSTR | VT_BYREF)) {
      if (FAILED(as(index, VT_BSTR, &v))) return DISP_E_TYPEMISMATCH;
      for (Control* c : list_.items())
        if (!found && c->caption() == std::wstring(v.bstrVal, SysStringLen(v.bstrVal))) found = c;
      // Frees the copy that the conversion made.
      VariantClear(&v);
    } else {
      if (FAILED(as(index, VT_I4, &v))) return DISP_E_TYPEMISMATCH;
      // Positions are 1-based, so index 1 is items()[0]; 0 and anything past the count find
      // nothing.
      if (v.lVal >= 1 && v.lVal <= static_cast<long>(list_.items().size())) found = list_.items()[v.lVal - 1];
    }
    if (!found) return invalid_call;
    found->AddRef();
    return_object(result, static_cast<IDispatch*>(static_cast<Object*>(found)));
    return S_OK;
  }

  ControlList& list_;
  Control* popup_;
};

// The menu bar as callers see it. It is only a view, made anew for each request, so two requests
// give different objects over the same controls.
class CommandBarObject final : public Object {
 public:
  explicit CommandBarObject(ControlList& controls) : controls_(controls) {}

 protected:
  const std::vector<Member>& members() const override {
    static const std::vector<Member> m = {{L"Controls", 1, {}}, {L"Name", 2, {}}};
    return m;
  }
  HRESULT call(DISPID id, WORD, DISPPARAMS*, VARIANT* result) override {
    if (id == 1) {
      // The bar is no Control, so there is no popup to keep alive.
      return_object(result, new ControlsObject(controls_, nullptr));
      return S_OK;
    }
    if (id == 2 && result) {
      result->vt = VT_BSTR;
      result->bstrVal = SysAllocString(L"Menu Bar");
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  ControlList& controls_;
};

// The step between the application and its menu bar; like the objects on either side, it merely
// passes on a reference to the Editor's list.
class CommandBarsObject final : public Object {
 public:
  explicit CommandBarsObject(ControlList& bar) : bar_(bar) {}

 protected:
  const std::vector<Member>& members() const override {
    static const std::vector<Member> m = {{L"ActiveMenuBar", 1, {}}};
    return m;
  }
  HRESULT call(DISPID id, WORD, DISPPARAMS*, VARIANT* result) override {
    if (id != 1) return DISP_E_MEMBERNOTFOUND;
    return_object(result, new CommandBarObject(bar_));
    return S_OK;
  }

 private:
  ControlList& bar_;
};

// The root that add-ins start from: CommandBars, then ActiveMenuBar, then Controls leads to the
// Editor's own list.
class ApplicationObject final : public Object {
 public:
  explicit ApplicationObject(ControlList& bar) : bar_(bar) {}

 protected:
  const std::vector<Member>& members() const override {
    static const std::vector<Member> m = {{L"CommandBars", 1, {}}};
    return m;
  }
  HRESULT call(DISPID id, WORD, DISPPARAMS*, VARIANT* result) override {
    if (id != 1) return DISP_E_MEMBERNOTFOUND;
    return_object(result, new CommandBarsObject(bar_));
    return S_OK;
  }

 private:
  ControlList& bar_;
};

// Writes a control ahead of its children and extends the path on the way down, giving for example
// "Menu Bar/Tools type=10 temporary=False".
void describe(const Control* c, const std::string& parent, std::vector<std::string>& out) {
  const std::string path = parent + "/" + caption_of(c);
  out.push_back(path + " type=" + std::to_string(c->type()) + " temporary=" + (c->temporary() ? "True" : "False"));
  for (const Control* child : c->children().items()) describe(child, path, out);
}

}  // namespace

// A button's event source ends up with two references, one for the button and one for the list in
// all_points(). Other types get no source.
Control::Control(long type, bool temporary, ControlList* owner) : type_(type), temporary_(temporary), owner_(owner) {
  if (type_ == control_button) {
    events_ = new ButtonEvents(this);
    events_->AddRef();  // the run's list of event sources keeps one
    all_points().push_back(events_);
  }
}

Control::~Control() {
  if (events_) {
    // The back pointer is cut before the release, because the run's list or an add-in may keep the
    // source alive longer than the button.
    events_->button_gone();
    events_->Release();
  }
}

HRESULT Control::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (!events_ || !IsEqualIID(riid, diid_button_events)) return CONNECT_E_NOCONNECTION;
  // The caller receives its own reference and must release it.
  events_->AddRef();
  *point = events_;
  return S_OK;
}

void Control::mark_deleted() {
  // Cleared first, so the control refuses calls from here on even if an add-in still holds it.
  // Removing a child marks that child in turn, which carries the deletion through the whole
  // subtree; a second call finds nothing left to do.
  owner_ = nullptr;
  while (!children_.items().empty()) children_.remove(children_.items().front());
}

const std::vector<Member>& Control::members() const {
  static const std::vector<Member> m = {{L"Caption", 1, {}}, {L"Type", 2, {}}, {L"Temporary", 3, {}},
                                        {L"Delete", 4, {L"Temporary"}}, {L"Controls", 5, {}}};
  return m;
}

HRESULT Control::call(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
  // Covers reading as well as writing: even Caption and Type fail once the control is deleted.
  if (!owner_) return invalid_call;
  switch (id) {
    case 1:
      if (flags & DISPATCH_PROPERTYPUT) {
        VARIANT v;
        // The new value of a property put arrives as a named argument with the special id
        // DISPID_PROPERTYPUT, so argument() would not find it at position 0. It is taken straight
        // from rgvarg.
        VARIANT* a = params && params->cArgs == 1 ? &params->rgvarg[0] : nullptr;
        if (!a || FAILED(as(a, VT_BSTR, &v))) return DISP_E_TYPEMISMATCH;
        caption_.assign(v.bstrVal, SysStringLen(v.bstrVal));
        VariantClear(&v);
        return S_OK;
      }
      if (result) {
        result->vt = VT_BSTR;
        // Copies by length, so a caption with embedded nulls comes back whole.
        result->bstrVal = SysAllocStringLen(caption_.data(), static_cast<UINT>(caption_.size()));
      }
      return S_OK;
    case 2:
      if (result) result->vt = VT_I4, result->lVal = type_;
      return S_OK;
    case 3:
      if (result) result->vt = VT_BOOL, result->boolVal = temporary_ ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    case 4: {
      // Without this reference, the release inside remove() could destroy the control while its
      // own method is still running.
      AddRef();  // the list lets go of it
      // Saved because mark_deleted() clears owner_, and the list is still needed to drop the
      // control.
      ControlList* owner = owner_;
      mark_deleted();
      owner->remove(this);
      Release();
      return S_OK;
    }
    case 5:
      if (type_ != control_popup) return DISP_E_MEMBERNOTFOUND;
      // Passing this makes the collection hold the popup, so the caller may release the popup
      // first.
      return_object(result, new ControlsObject(children_, this));
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

// An add-in may hold a control longer than its list exists. Marking it deleted clears its owner
// pointer, so later calls are refused instead of reaching the destroyed list.
ControlList::~ControlList() {
  for (Control* c : items_) {
    c->mark_deleted();
    static_cast<Object*>(c)->Release();
  }
}

// The list owns the reference from creation and the returned pointer is borrowed. With before 1
// the control goes first; with 0 it goes last. The caller must have checked the range.
Control* ControlList::add(long type, bool temporary, long before) {
  Control* c = new Control(type, temporary, this);
  auto at = before >= 1 ? items_.begin() + (before - 1) : items_.end();
  items_.insert(at, c);
  return c;
}

void ControlList::remove(Control* control) {
  auto it = std::find(items_.begin(), items_.end(), control);
  // A control that is not in this list is left alone, with no reference released.
  if (it == items_.end()) return;
  // Erased before the release, so the list never holds a pointer to a destroyed control. After the
  // call the pointer is valid only for someone holding a reference of their own.
  items_.erase(it);
  control->mark_deleted();
  static_cast<Object*>(control)->Release();
}

// app_ is declared before menu_bar_, so the list is not constructed yet at this point. That works
// because the application object only stores the reference.
Editor::Editor() : app_(new ApplicationObject(menu_bar_)) {}

// This body runs before menu_bar_ is destroyed. A button still on the bar keeps its own reference
// to its event source, so the release here does not take the source away from it.
Editor::~Editor() {
  app_->Release();
  for (IConnectionPoint* p : all_points()) p->Release();
  all_points().clear();
}

IDispatch* Editor::application() {
  app_->AddRef();
  return app_;
}

// For "Tools/Run" the first pass matches "Tools" and moves to its children, the second matches
// "Run" at position 6, and start becomes 10, past the size of 9, which ends the loop. The result
// is borrowed, and captions must match exactly.
Control* Editor::find(const std::string& path) const {
  const ControlList* list = &menu_bar_;
  Control* found = nullptr;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::wstring caption = wide(path.substr(start, end - start));
    found = nullptr;
    if (!list) return nullptr;
    for (Control* c : list->items())
      if (!found && c->caption() == caption) found = c;
    if (!found) return nullptr;
    // A button has no list to go on with, so a path that continues beyond it gives nullptr on the
    // next pass.
    list = found->type() == control_popup ? &found->children() : nullptr;
    start = end + 1;
  }
  return found;
}

std::vector<std::string> Editor::tree() const {
  std::vector<std::string> out;
  for (const Control* c : menu_bar_.items()) describe(c, "Menu Bar", out);
  return out;
}

// Calls the receivers in the order they were advised. A null control or a popup is refused, and a
// button without receivers succeeds.
HRESULT Editor::click(Control* button, std::string* detail) {
  if (!button || !button->events()) return invalid_call;
  // Works on a copy with references of its own, because a handler may call Unadvise or Advise,
  // which would change the live list under the loop.
  auto sinks = button->events()->sinks();
  for (auto& s : sinks) s.second->AddRef();
  HRESULT first = S_OK;
  for (auto& s : sinks) {
    // Click(Ctrl, CancelDefault): arguments from last to first.
    VARIANT_BOOL cancel = VARIANT_FALSE;
    // args[1] is the first parameter, the button, and args[0] is the second, passed by reference
    // so the handler can write to it. Neither is cleared afterwards: the button pointer is lent
    // without a reference.
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[0].vt = VT_BOOL | VT_BYREF;
    args[0].pboolVal = &cancel;
    args[1].vt = VT_DISPATCH;
    args[1].pdispVal = static_cast<IDispatch*>(static_cast<Object*>(button));
    DISPPARAMS params{args, nullptr, 2, 0};
    EXCEPINFO error{};
    UINT arg_error = 0;
    HRESULT hr = s.second->Invoke(dispid_click, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                                  &error, &arg_error);
    // A failing receiver does not stop the ones after it; only the first failure is kept and
    // returned.
    if (FAILED(hr) && SUCCEEDED(first)) {
      first = hr;
      // Only this code says that the receiver filled in the error record. With scode E_FAIL the
      // detail starts "scode 0x80004005 "; for other failures *detail stays as it was.
      if (detail && hr == DISP_E_EXCEPTION) {
        char code[16];
        wsprintfA(code, "0x%08lX", static_cast<unsigned long>(error.scode));
        *detail = std::string("scode ") + code + " " +
                  utf8(error.bstrDescription ? std::wstring(error.bstrDescription) : std::wstring());
      }
    }
    // The receiver allocates these strings and the caller frees them. It is done on every pass, as
    // each receiver gets a fresh record, and null strings are accepted.
    SysFreeString(error.bstrSource);
    SysFreeString(error.bstrDescription);
    SysFreeString(error.bstrHelpFile);
  }
  for (auto& s : sinks) s.second->Release();
  return first;
}

// The cast holds because only the Control constructor fills the list, and it adds nothing but
// ButtonEvents.
std::size_t Editor::advised_receivers() const {
  std::size_t n = 0;
  for (IConnectionPoint* p : all_points()) n += static_cast<ButtonEvents*>(p)->sinks().size();
  return n;
}

long live_model_objects() { return g_live; }

// The control is permanent and goes last. The list keeps the only reference, so the returned
// pointer is borrowed.
Control* add_control(ControlList& list, long type, const std::string& caption) {
  Control* c = list.add(type, false, 0);
  c->set_caption(wide(caption));
  return c;
}

ControlList& children_of(Control* popup) { return popup->children(); }

std::string caption_of(const Control* control) { return utf8(control->caption()); }
bool is_button(const Control* control) { return control->type() == control_button; }

}  // namespace kelvo::test_host
