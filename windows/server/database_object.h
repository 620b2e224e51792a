// Creating a Database instance as a COM object (IDispatch and the dual _Database vtable).
#pragma once

#include <oaidl.h>

namespace kelvo::windows {

// A new instance with one reference, answering `iid` in *object; the HRESULT of the failure
// otherwise (nothing is left behind).
HRESULT create_database_object(REFIID iid, void** object);

}  // namespace kelvo::windows
