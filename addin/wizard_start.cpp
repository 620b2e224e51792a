// Starting a wizard: the registry value, the test wizard's path, the program start.
#include "addin/wizard_start.h"

#include "addin/mod_registry.h"
#include "addin/wizard_path.h"
#include "platform/process/process.h"

namespace kelvo::addin {

void start_wizard(Wizard wizard, const std::string& verb) {
  std::string path =
      GetRegistryString(registry::hkey_local_machine, "Software\\Kelvo", "QuestionInstallPath");
  if (wizard == Wizard::Test) path = test_wizard_path(path);
  process::start_program(path, {verb}, process::window_style_normal_focus);
}

}  // namespace kelvo::addin
