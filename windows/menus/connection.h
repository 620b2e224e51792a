// KelvoMenus, the add-in's connection class, as a COM object: the editor's add-in connection
// interface builds the "&Corvane" menu on connection and takes it off on disconnection.
#pragma once

#include <oaidl.h>

namespace kelvo::windows {

HRESULT create_kelvo_menus(REFIID riid, void** object);

}  // namespace kelvo::windows
