// The registry entries of KelvoMenus: its classes, ProgID, type library and interfaces under
// HKEY_CLASSES_ROOT and its add-in entry for the editor under HKEY_CURRENT_USER, written by
// DllRegisterServer and removed, exactly those, by DllUnregisterServer.
#pragma once

#include <windows.h>

namespace kelvo::windows {

HRESULT register_addin();
HRESULT unregister_addin();

}  // namespace kelvo::windows
