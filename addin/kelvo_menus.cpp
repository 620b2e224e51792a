// Building and removing the "&Corvane" menu, one skippable step at a time.
#include "addin/kelvo_menus.h"

#include "addin/menu_buttons.h"
#include "platform/com/class_registry.h"
#include "platform/host/application.h"

namespace kelvo::addin {

namespace {

using automation::ComError;
using host::ControlAddArgs;

constexpr automation::HRESULT object_required = static_cast<automation::HRESULT>(0x800A01A8u);
constexpr const char* menu_caption = "&Corvane";
const ControlAddArgs popup{.Type = host::msoControlPopup, .Temporary = false};
const ControlAddArgs button{.Type = host::msoControlButton, .Temporary = false};

// Runs one step; a failing step is skipped silently, as the add-in reports nothing.
template <typename Step>
void step(Step&& s) noexcept {
  try {
    s();
  } catch (...) {
  }
}

// The object behind a reference; a missing one fails the step that needs it.
template <typename T>
T& need(const std::shared_ptr<T>& p) {
  if (!p) throw ComError(object_required, "Object required");
  return *p;
}

std::shared_ptr<host::Application> editor_application() {
  auto app = std::dynamic_pointer_cast<host::Application>(
      com::get_object("", host::application_class));
  if (!app) throw ComError(automation::hr::type_mismatch, "Type mismatch");
  return app;
}

std::shared_ptr<host::CommandBarButton> as_button(std::shared_ptr<host::CommandBarControl> c) {
  auto b = std::dynamic_pointer_cast<host::CommandBarButton>(std::move(c));
  if (!b) throw ComError(automation::hr::type_mismatch, "Type mismatch");
  return b;
}

// Adds a popup with the two buttons "&Test" and "&Question" to the menu, storing each button
// in its library-wide reference before its command object is created and binds to it.
template <typename TestCommand, typename QuestionCommand>
void add_submenu(const std::shared_ptr<host::CommandBarControl>& menu, const char* caption,
                 std::shared_ptr<host::CommandBarButton>& test_button,
                 std::shared_ptr<TestCommand>& test_command,
                 std::shared_ptr<host::CommandBarButton>& question_button,
                 std::shared_ptr<QuestionCommand>& question_command) {
  std::shared_ptr<host::CommandBarControl> sub;
  step([&] { sub = need(menu).Controls().Add(popup); });
  step([&] { need(sub).put_Caption(caption); });
  step([&] { test_button = as_button(need(sub).Controls().Add(button)); });
  step([&] { need(test_button).put_Caption("&Test"); });
  step([&] { test_command = std::make_shared<TestCommand>(); });
  step([&] { question_button = as_button(need(sub).Controls().Add(button)); });
  step([&] { need(question_button).put_Caption("&Question"); });
  step([&] { question_command = std::make_shared<QuestionCommand>(); });
}

}  // namespace

HRESULT KelvoMenus::OnConnection(ObjectRef, host::ext_ConnectMode, ObjectRef, SafeArray&) {
  std::shared_ptr<host::Application> app;
  std::shared_ptr<host::CommandBar> bar;
  std::shared_ptr<host::CommandBarControl> menu;
  step([&] { app = editor_application(); });
  step([&] { bar = need(need(app).CommandBars()).ActiveMenuBar(); });
  // A menu left from an earlier run that ended without disconnecting.
  step([&] { need(bar).Controls().Item(menu_caption)->Delete(); });
  step([&] { bar = need(need(app).CommandBars()).ActiveMenuBar(); });
  step([&] { menu = need(bar).Controls().Add(popup); });
  step([&] { need(menu).put_Caption(menu_caption); });
  auto& b = menu_buttons();
  add_submenu(menu, "&New", b.NewTest, mNewTest, b.NewQuestion, mNewQuestion);
  add_submenu(menu, "&Edit", b.EditTest, mEditTest, b.EditQuestion, mEditQuestion);
  add_submenu(menu, "&Delete", b.DeleteTest, mDeleteTest, b.DeleteQuestion, mDeleteQuestion);
  return automation::hr::ok;  // the references to the application, bar and popups go here
}

HRESULT KelvoMenus::OnDisconnection(host::ext_DisconnectMode, SafeArray&) {
  std::shared_ptr<host::Application> app;
  std::shared_ptr<host::CommandBar> bar;
  step([&] { app = editor_application(); });
  step([&] { bar = need(need(app).CommandBars()).ActiveMenuBar(); });
  step([&] { need(bar).Controls().Item(menu_caption)->Delete(); });
  return automation::hr::ok;
}

}  // namespace kelvo::addin
