// The data service's fixed identifiers (server/module/identity.h) as the platform's GUIDs.
#pragma once

#include <guiddef.h>

#include "server/module/identity.h"

namespace kelvo::windows {

inline GUID to_guid(const com::Guid& g) {
  GUID out{};
  out.Data1 = g.data1;
  out.Data2 = g.data2;
  out.Data3 = g.data3;
  for (int i = 0; i < 8; ++i) out.Data4[i] = g.data4[i];
  return out;
}

inline const GUID libid = to_guid(server::libid);
inline const GUID database_clsid = to_guid(server::database_clsid);
inline const GUID database_iid = to_guid(server::database_iid);

}  // namespace kelvo::windows
