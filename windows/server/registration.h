// The registry entries of KelvoServer: class, ProgID, type library and interface, written by
// DllRegisterServer and removed, exactly those, by DllUnregisterServer.
#pragma once

#include <windows.h>

namespace kelvo::windows {

HRESULT register_server();
HRESULT unregister_server();

}  // namespace kelvo::windows
