// The class registry: from a ProgID or CLSID to the module that serves the class, creating
// instances through the module's factory, and the running objects that get-object finds.
//
// Classes are looked up under HKEY_CURRENT_USER\Software\Classes first and then under
// HKEY_LOCAL_MACHINE\Software\Classes, as the platform merges the two; registration writes
// the current user's part.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/automation/dispatch.h"
#include "platform/com/class_factory.h"

namespace kelvo::com {

using ObjectRef = std::shared_ptr<automation::Object>;

// Lookups raise ComError (the registry's status as an HRESULT, a text naming the hive file)
// when the hive is corrupt or cannot be read.
// The CLSID registered for a ProgID, if any.
std::optional<Guid> clsid_from_progid(std::string_view progid);
// The in-process server registered for a class, if any.
std::optional<std::filesystem::path> module_path_of(const Guid& clsid);

// Loads the class's module and creates an instance; raises ComError (class_not_registered
// when the class is unknown, the module's status otherwise).
ObjectRef create_instance(const Guid& clsid);
ObjectRef create_instance(std::string_view progid);
// An instance created by ProgID and called late-bound by member name; raises no_interface
// when the class's objects are not callable that way.
std::shared_ptr<automation::Dispatch> create_dispatch(std::string_view progid);

// Running objects, registered by class name ("FrontPage.Application").
using RunningCookie = unsigned long;
RunningCookie register_running_object(std::string_view class_name, ObjectRef object);
void revoke_running_object(RunningCookie cookie);

// Get-object: with an empty path name, the running object of the class when there is
// one, otherwise a new instance of it. Binding to a file by path name is not implemented.
ObjectRef get_object(std::string_view path_name, std::string_view class_name);

}  // namespace kelvo::com
