// kelvo-host: loads the menu add-in as the editor does (register, connect, show the menu,
// click buttons, disconnect) so it can be tried without the editor.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "platform/com/module.h"
#include "platform/host/editor_host.h"
#include "platform/process/process.h"
#include "platform/system/module_path.h"

namespace {

using namespace kelvo;

// Shows the menu rows as they stand at the moment of the call, one line each, so the three calls
// in run can be compared to see what connecting and disconnecting changed.
void print_tree(const char* heading, const host::EditorHost& editor) {
  std::cout << heading << "\n";
  for (const auto& row : editor.menu_tree())
    std::cout << "  " << row.parent << " | " << row.caption << " | "
              << (row.type == host::msoControlPopup ? "popup" : "button") << " " << row.type
              << " | Temporary " << (row.temporary ? "True" : "False") << "\n";
}

// Only a negative status counts as failure, as with any HRESULT: 0x80004005 is negative as a
// signed 32-bit number and prints its description, while S_FALSE (1) passes as success.
void print_outcomes(const char* what, const std::vector<host::AddInOutcome>& outcomes) {
  for (const auto& o : outcomes) {
    std::cout << what << " " << o.progid;
    if (o.status < 0) std::cout << ": failed " << automation::hresult_hex(o.status) << " " << o.description;
    std::cout << "\n";
  }
}

// Returns 1 when registering or unregistering fails and 2 when a click fails. Connect and
// disconnect outcomes are only printed and leave the status alone.
int run(int argc, char** argv) {
  CLI::App app{"Loads the menu add-in as the editor does"};
  // Filled in before the option is declared, because capture_default_str copies the current value
  // into the help text.
  std::string module_path = system::shipped_module_path(reinterpret_cast<const void*>(&run), "KelvoMenus.so");
  std::string hive;
  bool do_register = false, do_unregister = false, no_application = false;
  std::string leftover;
  std::vector<std::string> clicks;
  app.add_option("--module", module_path, "The add-in module")->capture_default_str();
  app.add_option("--hive", hive, "The registry hive file (sets KELVO_REGISTRY)");
  app.add_flag("--register", do_register, "Register the module before starting");
  app.add_flag("--unregister", do_unregister, "Unregister the module before ending");
  app.add_option("--leftover", leftover,
                 "Start with a menu of this caption left from an earlier run, e.g. \"&Corvane\"");
  app.add_flag("--no-application", no_application,
               "Do not offer the application object to get-object");
  app.add_option("--click", clicks, "Click a button by captions, e.g. \"&New/&Test\"");
  // Returns from run on --help or a bad argument, so nothing below has happened yet.
  CLI11_PARSE(app, argc, argv);

  // Must come before the first module load and the host. The final 1 replaces a value already in
  // the environment; without --hive that value stays.
  if (!hive.empty()) ::setenv("KELVO_REGISTRY", hive.c_str(), 1);
  if (do_register) {
    auto module = com::Module::load(module_path);
    auto st = module->DllRegisterServer();
    std::cout << "register " << module->path().string() << ": " << automation::hresult_hex(st) << "\n";
    if (st < 0) return 1;
  }
  // Set before the host exists, so programs started while connecting are reported as well as those
  // started by clicks.
  process::set_start_observer([](const process::StartRecord& r) {
    std::cout << "started " << r.program;
    for (const auto& a : r.arguments) std::cout << " " << a;
    std::cout << " (window style " << r.window_style << ", process " << r.process_id << ")\n";
  });
  int failures = 0;
  {
    // The enclosing block destroys the host before the observer is cleared and the module
    // unregistered.
    host::EditorHost editor({.provide_application = !no_application, .leftover_menu = leftover});
    print_tree("menu before connection:", editor);
    print_outcomes("connect", editor.start());
    print_tree("menu after connection:", editor);
    // Clicks run in the order given, and a failed one does not stop the rest: three clicks with
    // one failure leave failures at 1 and the exit status at 2.
    for (const auto& path : clicks) {
      std::string description;
      auto st = editor.click(path, &description);
      std::cout << "click " << path << ": " << automation::hresult_hex(st);
      if (st < 0) {
        std::cout << " " << description;
        ++failures;
      }
      std::cout << "\n";
    }
    print_outcomes("disconnect", editor.disconnect_all());
    print_tree("menu after disconnection:", editor);
  }
  process::set_start_observer({});
  if (do_unregister) {
    auto module = com::Module::load(module_path);
    auto st = module->DllUnregisterServer();
    std::cout << "unregister " << module->path().string() << ": " << automation::hresult_hex(st) << "\n";
    if (st < 0) return 1;
  }
  return failures ? 2 : 0;
}

}  // namespace

// A ComError thrown in run skips its remaining steps, --unregister included.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const automation::ComError& e) {
    std::cerr << "kelvo-host: " << automation::hresult_hex(e.code()) << " " << e.description() << "\n";
    return 1;
  }
}
