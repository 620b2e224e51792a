// The data service's fixed identifiers (server/module/identity.h) as the platform's GUIDs.
#pragma once

#include "server/module/identity.h"
#include "windows/kit/guid.h"

namespace kelvo::windows {

inline const GUID libid = to_guid(server::libid);
inline const GUID database_clsid = to_guid(server::database_clsid);
inline const GUID database_iid = to_guid(server::database_iid);

}  // namespace kelvo::windows
