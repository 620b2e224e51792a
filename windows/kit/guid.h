// A fixed identifier of ours (platform/com/guid.h) as the platform's GUID.
#pragma once

#include <guiddef.h>

#include "platform/com/guid.h"

namespace kelvo::windows {

inline GUID to_guid(const com::Guid& g) {
  GUID out{};
  out.Data1 = g.data1;
  out.Data2 = g.data2;
  out.Data3 = g.data3;
  for (int i = 0; i < 8; ++i) out.Data4[i] = g.data4[i];
  return out;
}

}  // namespace kelvo::windows
