// The editor as its add-ins see it: it offers its application object to get-object, loads
// the add-ins registered for it through the class registry, connects and disconnects them,
// and delivers clicks on menu buttons.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/host/application.h"
#include "platform/host/extensibility.h"

namespace kelvo::host {

// Where add-ins register for the editor, under HKEY_CURRENT_USER; one sub-key per ProgID
// with FriendlyName, Description and LoadBehavior (3: load at start-up).
inline constexpr const char* addins_key = "Software\\Microsoft\\Office\\FrontPage\\Addins";

struct HostOptions {
  // False: the editor does not offer its application object, so get-object fails.
  bool provide_application = true;
  // When not empty: a popup with this caption (holding the popup "&New" with the button
  // "&Test") is on the menu bar before "&Help", as an earlier run that ended without
  // disconnecting an add-in leaves its menu.
  std::string leftover_menu;
};

// The outcome of loading, connecting or disconnecting one add-in.
struct AddInOutcome {
  std::string progid;
  HRESULT status = 0;
  std::string description;
};

class EditorHost {
 public:
  explicit EditorHost(HostOptions options = {});
  ~EditorHost();  // disconnects the add-ins still connected and withdraws the application
  EditorHost(const EditorHost&) = delete;
  EditorHost& operator=(const EditorHost&) = delete;

  std::shared_ptr<Application> application() const { return app_; }
  CommandBar& menu_bar() const { return *app_->CommandBars()->ActiveMenuBar(); }
  std::vector<MenuRow> menu_tree() const { return host::menu_tree(menu_bar()); }

  // The add-ins registered with load behaviour 3, by ProgID.
  static std::vector<std::string> startup_addins();
  // Creates and connects each start-up add-in, as the editor does when it starts.
  std::vector<AddInOutcome> start();
  // Creates the add-in through the class registry and calls its OnConnection.
  AddInOutcome connect(const std::string& progid);
  // Calls OnDisconnection of every connected add-in, then releases it.
  std::vector<AddInOutcome> disconnect_all();

  // Clicks the button reached by captions: from the menu bar ("&Tools/&Macro/&Run") or,
  // when the first caption is not on the bar, from inside its popups ("&Macro/&Run").
  // Returns the event call's status; invalid_arg when there is no such button.
  HRESULT click(const std::string& path, std::string* description = nullptr);

 private:
  struct Connected {
    std::string progid;
    std::shared_ptr<IDTExtensibility2> addin;
  };
  std::shared_ptr<Application> app_;
  com::RunningCookie cookie_ = 0;
  std::vector<Connected> connected_;
};

}  // namespace kelvo::host
