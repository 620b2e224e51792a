// The automation face of Database: its 34 members by name and DISPID.
#pragma once

#include <memory>

#include "platform/automation/dispatch.h"
#include "server/database.h"

namespace kelvo::server {

using DatabaseDispatch = automation::DispatchTable<Database>;

// A new Database (connection string from the component's folder or KELVO_UDL) behind its
// dispatch table.
std::shared_ptr<DatabaseDispatch> make_database_dispatch();
// The same over a given data-link file.
std::shared_ptr<DatabaseDispatch> make_database_dispatch(const std::string& udl_path);

}  // namespace kelvo::server
