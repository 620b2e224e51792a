// Tests that load the add-in module as the editor does: a fresh hive with the module
// registered, and the menu rows the add-in builds.
#pragma once

#include "addin/identity.h"
#include "platform/com/module.h"
#include "platform/host/editor_host.h"
#include "support.h"

namespace kelvo::test {

class AddinTest : public HiveTest {
 protected:
  void SetUp() override {
    HiveTest::SetUp();
    module_ = com::Module::load(addin_module_path());
    ASSERT_EQ(module_->DllRegisterServer(), 0);
  }
  std::shared_ptr<com::Module> module_;
};

// The editor's own menus, then the "&Corvane" menu as the add-in builds it.
inline std::vector<host::MenuRow> editor_menu_rows() {
  std::vector<host::MenuRow> rows;
  for (const auto& caption : host::Application::default_menus())
    rows.push_back({"Menu Bar", caption, host::msoControlPopup, false});
  return rows;
}

inline std::vector<host::MenuRow> corvane_menu_rows() {
  return {
      {"Menu Bar", "&Corvane", 10, false}, {"&Corvane", "&New", 10, false},
      {"&New", "&Test", 1, false},         {"&New", "&Question", 1, false},
      {"&Corvane", "&Edit", 10, false},    {"&Edit", "&Test", 1, false},
      {"&Edit", "&Question", 1, false},    {"&Corvane", "&Delete", 10, false},
      {"&Delete", "&Test", 1, false},      {"&Delete", "&Question", 1, false},
  };
}

inline std::vector<host::MenuRow> connected_menu_rows() {
  auto rows = editor_menu_rows();
  for (const auto& r : corvane_menu_rows()) rows.push_back(r);
  return rows;
}

inline const char* const button_paths[] = {"&Corvane/&New/&Test",    "&Corvane/&New/&Question",
                                           "&Corvane/&Edit/&Test",   "&Corvane/&Edit/&Question",
                                           "&Corvane/&Delete/&Test", "&Corvane/&Delete/&Question"};

}  // namespace kelvo::test
