// The six library-wide references to the menu buttons, one per command. The connection
// fills them; each command object binds itself to its button when it is created. They live
// as long as the library stays loaded and nothing clears them.
#pragma once

#include <memory>

#include "platform/host/command_bars.h"

namespace kelvo::addin {

struct MenuButtons {
  std::shared_ptr<host::CommandBarButton> NewTest, NewQuestion, EditTest, EditQuestion,
      DeleteTest, DeleteQuestion;
};

MenuButtons& menu_buttons();

}  // namespace kelvo::addin
