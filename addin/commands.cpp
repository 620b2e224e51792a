// The six menu commands, each bound to its button.
#include "addin/commands.h"

#include "addin/menu_buttons.h"

namespace kelvo::addin {

// Links each menu command to its button and to a wizard start. A command's constructor passes its
// slot in menu_buttons(), a wizard kind and a verb to MenuCommand, and a later click hands the
// last two to start_wizard. The slots must be filled first, since each is read once, at
// construction.
std::atomic<long>& live_objects() {
  static std::atomic<long> count{0};
  return count;
}

MenuButtons& menu_buttons() {
  static MenuButtons buttons;
  return buttons;
}

MenuCommand::MenuCommand(std::shared_ptr<host::CommandBarButton> button, Wizard wizard,
                         std::string verb)
    : wizard_(wizard), verb_(std::move(verb)) {
  // Bound last, when the wizard and verb a click needs are already set.
  e_NewMenu = std::move(button);
}

void MenuCommand::e_NewMenu_Click(host::CommandBarButton& /*Ctrl*/, bool& /*CancelDefault*/) {
  start_wizard(wizard_, verb_);
}

cNewTest::cNewTest() : MenuCommand(menu_buttons().NewTest, Wizard::Test, "new") {}
cNewQuestion::cNewQuestion() : MenuCommand(menu_buttons().NewQuestion, Wizard::Question, "new") {}
cEditTest::cEditTest() : MenuCommand(menu_buttons().EditTest, Wizard::Test, "edit") {}
cEditQuestion::cEditQuestion()
    : MenuCommand(menu_buttons().EditQuestion, Wizard::Question, "edit") {}
cDeleteTest::cDeleteTest() : MenuCommand(menu_buttons().DeleteTest, Wizard::Test, "delete") {}
cDeleteQuestion::cDeleteQuestion()
    : MenuCommand(menu_buttons().DeleteQuestion, Wizard::Question, "delete") {}

}  // namespace kelvo::addin
