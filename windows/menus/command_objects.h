// The six command objects as COM objects: each binds to its menu button's click events when it
// is created (a connection point on the button, advised with the object's event receiver) and
// unbinds when it is released; a click starts the command's wizard.
#pragma once

#include <oaidl.h>

#include "addin/menu_steps.h"
#include "windows/menus/late_bound.h"

namespace kelvo::windows {

// The six library-wide references to the menu buttons, one per command. The connection fills
// them; storing a new button lets go of the one stored before. Nothing else clears them, so
// they live as long as the library stays loaded.
DispatchRef& menu_button(addin::MenuEntry entry);

// Creates the command's object, bound to the button stored for the command (when the button
// cannot be bound, the object is created all the same and receives no clicks).
HRESULT create_command(addin::MenuEntry entry, DispatchRef* result);

}  // namespace kelvo::windows
