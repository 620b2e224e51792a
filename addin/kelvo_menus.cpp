// Building and removing the "&Corvane" menu over the editor host: the object model the shared
// menu steps (menu_steps.h) run on in this build.
#include "addin/kelvo_menus.h"

#include "addin/menu_buttons.h"
#include "addin/menu_steps.h"
#include "platform/com/class_registry.h"
#include "platform/host/application.h"

namespace kelvo::addin {

namespace {

using automation::ComError;

// Connects the generic menu steps to the editor's real objects. OnConnection and OnDisconnection
// each make a short-lived HostEditor and pass it to build_menu or remove_menu, which call it one
// step at a time. Inside a step, a missing or wrongly typed object raises an error that step()
// turns into false. Buttons go into library-wide slots, while the command objects bound to them
// are held by the KelvoMenus object.
constexpr automation::HRESULT object_required = static_cast<automation::HRESULT>(0x800A01A8u);

// Runs one step; a failing step is skipped silently, as the add-in reports nothing.
template <typename Step>
bool step(Step&& s) noexcept {
  // The function is noexcept, so anything escaping this block would end the process. Catching
  // everything also lets the steps after a failed one run.
  try {
    s();
    return true;
  } catch (...) {
    return false;
  }
}

// The object behind a reference as the type a call needs; a missing one fails the step.
template <typename T>
T& need(const std::shared_ptr<automation::Object>& p) {
  if (!p) throw ComError(object_required, "Object required");
  auto* object = dynamic_cast<T*>(p.get());
  if (!object) throw ComError(automation::hr::type_mismatch, "Type mismatch");
  return *object;
}

// The controls of a menu bar or of a popup.
host::CommandBarControls& controls_of(const std::shared_ptr<automation::Object>& parent) {
  // A null parent fails this cast as well and then raises "Object required" in need().
  if (auto* bar = dynamic_cast<host::CommandBar*>(parent.get())) return bar->Controls();
  return need<host::CommandBarControl>(parent).Controls();
}

std::shared_ptr<host::CommandBarButton>& button_slot(MenuEntry entry) {
  auto& b = menu_buttons();
  switch (entry) {
    case MenuEntry::NewTest: return b.NewTest;
    case MenuEntry::NewQuestion: return b.NewQuestion;
    case MenuEntry::EditTest: return b.EditTest;
    case MenuEntry::EditQuestion: return b.EditQuestion;
    case MenuEntry::DeleteTest: return b.DeleteTest;
    case MenuEntry::DeleteQuestion: break;
  }
  // DeleteQuestion leaves the switch to arrive here, so the function has a return on every path.
  return b.DeleteQuestion;
}

}  // namespace

// The editor host's objects as the menu steps use them.
class KelvoMenus::HostEditor {
 public:
  using Object = std::shared_ptr<automation::Object>;
  explicit HostEditor(KelvoMenus& menus) : menus_(menus) {}

  bool application(Object& app) {
    return step([&] {
      auto found = com::get_object("", host::application_class);
      // Checks the type before app is assigned, so a failing step leaves the caller's reference as
      // it was.
      need<host::Application>(found);
      app = std::move(found);
    });
  }
  bool active_menu_bar(const Object& app, Object& bar) {
    return step([&] {
      auto bars = need<host::Application>(app).CommandBars();
      if (!bars) throw ComError(object_required, "Object required");
      bar = bars->ActiveMenuBar();
    });
  }
  bool delete_control(const Object& bar, const char* caption) {
    return step([&] { need<host::CommandBar>(bar).Controls().Item(caption)->Delete(); });
  }
  bool add_control(const Object& parent, int type, Object& control) {
    return step([&] { control = controls_of(parent).Add({.Type = type, .Temporary = false}); });
  }
  bool set_caption(const Object& control, const char* caption) {
    return step([&] { need<host::CommandBarControl>(control).put_Caption(caption); });
  }
  bool store_button(MenuEntry entry, const Object& button) {
    return step([&] {
      auto b = std::dynamic_pointer_cast<host::CommandBarButton>(button);
      // The cast gives null for an empty reference and for a control that is no button, so neither
      // can overwrite the slot.
      if (!b) throw ComError(automation::hr::type_mismatch, "Type mismatch");
      button_slot(entry) = std::move(b);
    });
  }
  // May be empty if no button was ever stored; set_caption then fails as a skipped step.
  Object stored_button(MenuEntry entry) { return button_slot(entry); }
  bool create_command(MenuEntry entry) {
    // The constructor reads the button slot, so store_button has to come first. The new command is
    // complete before the assignment drops the reference to the one held earlier.
    return step([&] {
      switch (entry) {
        case MenuEntry::NewTest: menus_.mNewTest = std::make_shared<cNewTest>(); break;
        case MenuEntry::NewQuestion: menus_.mNewQuestion = std::make_shared<cNewQuestion>(); break;
        case MenuEntry::EditTest: menus_.mEditTest = std::make_shared<cEditTest>(); break;
        case MenuEntry::EditQuestion: menus_.mEditQuestion = std::make_shared<cEditQuestion>(); break;
        case MenuEntry::DeleteTest: menus_.mDeleteTest = std::make_shared<cDeleteTest>(); break;
        case MenuEntry::DeleteQuestion: menus_.mDeleteQuestion = std::make_shared<cDeleteQuestion>(); break;
      }
    });
  }

 private:
  KelvoMenus& menus_;
};

HRESULT KelvoMenus::OnConnection(ObjectRef, host::ext_ConnectMode, ObjectRef, SafeArray&) {
  HostEditor editor(*this);
  build_menu(editor);
  return automation::hr::ok;
}

HRESULT KelvoMenus::OnDisconnection(host::ext_DisconnectMode, SafeArray&) {
  // Only the menu is removed here. The command objects stay until this KelvoMenus object is
  // destroyed.
  HostEditor editor(*this);
  remove_menu(editor);
  return automation::hr::ok;
}

}  // namespace kelvo::addin
