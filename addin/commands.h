// The six menu commands: each is bound to one menu button and, when it is clicked, starts
// the test or the question wizard with its verb.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "addin/wizard_start.h"
#include "platform/host/command_bars.h"

namespace kelvo::addin {

// Live objects of the library, which may not be unloaded while there are any.
std::atomic<long>& live_objects();

class ModuleObject {
 public:
  ModuleObject() { ++live_objects(); }
  ModuleObject(const ModuleObject&) = delete;
  ModuleObject& operator=(const ModuleObject&) = delete;
  ~ModuleObject() { --live_objects(); }
};

// What the six commands share: the bound button field and its click handler.
class MenuCommand : public automation::Object,
                    public host::CommandBarButtonEvents,
                    private ModuleObject {
 public:
  // A click starts the command's wizard; a failure to start goes back to the caller of the
  // event. Ctrl and CancelDefault are neither read nor changed.
  void e_NewMenu_Click(host::CommandBarButton& Ctrl, bool& CancelDefault);
  const std::shared_ptr<host::CommandBarButton>& bound_button() const { return e_NewMenu.get(); }

 protected:
  // Binds the new object to its button (which may be none).
  MenuCommand(std::shared_ptr<host::CommandBarButton> button, Wizard wizard, std::string verb);
  ~MenuCommand() = default;  // the field's release unbinds the object

 private:
  void Click(host::CommandBarButton& Ctrl, bool& CancelDefault) override {
    e_NewMenu_Click(Ctrl, CancelDefault);
  }
  Wizard wizard_;
  std::string verb_;
  host::ButtonEventField e_NewMenu{*this};
};

class cNewTest final : public MenuCommand {
 public:
  cNewTest();
  std::string type_name() const override { return "cNewTest"; }
};

class cNewQuestion final : public MenuCommand {
 public:
  cNewQuestion();
  std::string type_name() const override { return "cNewQuestion"; }
};

class cEditTest final : public MenuCommand {
 public:
  cEditTest();
  std::string type_name() const override { return "cEditTest"; }
};

class cEditQuestion final : public MenuCommand {
 public:
  cEditQuestion();
  std::string type_name() const override { return "cEditQuestion"; }
};

class cDeleteTest final : public MenuCommand {
 public:
  cDeleteTest();
  std::string type_name() const override { return "cDeleteTest"; }
};

class cDeleteQuestion final : public MenuCommand {
 public:
  cDeleteQuestion();
  std::string type_name() const override { return "cDeleteQuestion"; }
};

}  // namespace kelvo::addin
