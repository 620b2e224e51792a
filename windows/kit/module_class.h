// What a DLL of ours serves through its exports: one creatable class. Each DLL defines these
// four; module_exports.cpp holds its entry point, the class factory and the four exports.
#pragma once

#include <windows.h>

namespace kelvo::windows::module_class {

const CLSID& clsid();
HRESULT create(REFIID riid, void** object);
HRESULT register_module();
HRESULT unregister_module();

}  // namespace kelvo::windows::module_class
