// The editor's application object: what an add-in reaches through get-object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host/command_bars.h"

namespace kelvo::host {

// The class name under which the running editor offers its application object.
inline constexpr const char* application_class = "FrontPage.Application";

class Application : public automation::Object {
 public:
  // The menu bar starts with the given popups, in order.
  explicit Application(const std::vector<std::string>& menus = default_menus());
  std::string type_name() const override { return "Application"; }
  std::shared_ptr<host::CommandBars> CommandBars() const { return bars_; }

  static std::vector<std::string> default_menus();

 private:
  std::shared_ptr<host::CommandBars> bars_;
};

}  // namespace kelvo::host
