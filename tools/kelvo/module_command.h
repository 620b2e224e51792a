// Registering the loadable data-service module and creating Database instances through the
// class registry, as an automation caller would.
#pragma once

#include <memory>
#include <string>

#include "platform/automation/dispatch.h"

namespace kelvo::tools {

// The KelvoServer module beside the kelvo program.
std::string default_server_module_path();

// Loads the module and runs its registration (or unregistration); raises ComError on failure,
// naming the hive file when it is corrupt or cannot be read.
void register_server_module(const std::string& module_path, bool unregister);

// Moves a corrupt or unreadable registry hive to a numbered copy beside it; the copy's name,
// or "" when the hive was usable.
std::string set_aside_unusable_hive();

// A new instance of the class registered under progid, called late-bound.
std::shared_ptr<automation::Dispatch> create_registered_dispatch(const std::string& progid);

}  // namespace kelvo::tools
