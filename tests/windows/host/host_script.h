// What one run of the test host does, read from its command line: options first, then the
// actions in the order given.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvo::test_host {

enum class ActionKind {
  Connect,     // loads the add-ins registered to load at start-up and calls OnConnection
  Tree,        // prints the menu bar's controls
  Click,       // clicks the button reached by a path of captions
  Disconnect,  // calls OnDisconnection of every connected add-in
  Release,     // releases the add-ins and asks their DLLs whether they can be unloaded
};

struct Action {
  ActionKind kind;
  std::string path;  // Click only: captions joined by "/", from the menu bar
  friend bool operator==(const Action&, const Action&) = default;
};

struct Script {
  bool provide_application = true;  // false: no "FrontPage.Application" class is offered
  std::string leftover_menu;        // a popup of this caption on the bar before the run
  bool late_bound = false;          // connection calls through IDispatch instead of the vtable
  std::vector<Action> actions;
  friend bool operator==(const Script&, const Script&) = default;
};

// Bounds on what the command line may ask for.
constexpr std::size_t max_actions = 64;
constexpr std::size_t max_path_bytes = 256;

// Options: --no-application, --leftover=<caption>, --late-bound. Actions: connect, tree, click=<path>,
// disconnect, release. nullopt (with the reason in *error) for anything else, an empty path or
// caption, a path with an empty caption, or past a bound.
std::optional<Script> parse_script(const std::vector<std::string>& arguments, std::string* error);

}  // namespace kelvo::test_host
