// The editor's application object and the menus its menu bar starts with.
#include "platform/host/application.h"

namespace kelvo::host {

std::vector<std::string> Application::default_menus() {
  return {"&File", "&Edit", "&View", "&Insert", "F&ormat", "&Tools", "T&able", "Fra&mes",
          "&Window", "&Help"};
}

Application::Application(const std::vector<std::string>& menus)
    : bars_(std::make_shared<host::CommandBars>()) {
  auto& controls = bars_->ActiveMenuBar()->Controls();
  for (const auto& caption : menus)
    controls.Add({.Type = msoControlPopup, .Temporary = false})->put_Caption(caption);
}

}  // namespace kelvo::host
