// Reading the test host's command line.
#include "tests/windows/host/host_script.h"

namespace kelvo::test_host {

namespace {

// compare() clips the range to the length of s, so an argument shorter than the prefix is merely
// unequal and nothing throws.
bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Captions joined by "/": none empty.
bool valid_path(const std::string& path) {
  // The bound counts bytes of the whole path, separators included.
  if (path.empty() || path.size() > max_path_bytes) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    // An empty segment is one that ends where it starts: "a//b" fails at position 2, and "a/"
    // fails on the last pass because start equals the size.
    if ((end == std::string::npos ? path.size() : end) == start) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

}  // namespace

// Stops at the first refused argument. Options are recognised wherever they stand, and *error is
// written only on refusal.
std::optional<Script> parse_script(const std::vector<std::string>& arguments, std::string* error) {
  auto refuse = [&](const std::string& why) -> std::optional<Script> {
    if (error) *error = why;
    return std::nullopt;
  };
  Script script;
  for (const auto& a : arguments) {
    if (a == "--no-application") {
      script.provide_application = false;
    } else if (a == "--late-bound") {
      script.late_bound = true;
    } else if (starts_with(a, "--leftover=")) {
      // 11 is the length of "--leftover=", so the caption is all that follows the equals sign.
      script.leftover_menu = a.substr(11);
      if (script.leftover_menu.empty() || script.leftover_menu.size() > max_path_bytes)
        return refuse("--leftover needs a caption of 1 to 256 bytes");
    } else if (starts_with(a, "--")) {
      return refuse("unknown option " + a);
    } else if (script.actions.size() == max_actions) {
      // Tested ahead of the action names, so a 65th action gets this message even if it is
      // misspelt, while options are still read.
      return refuse("more than 64 actions");
    } else if (a == "connect") {
      script.actions.push_back({ActionKind::Connect, {}});
    } else if (a == "tree") {
      script.actions.push_back({ActionKind::Tree, {}});
    } else if (a == "disconnect") {
      script.actions.push_back({ActionKind::Disconnect, {}});
    } else if (a == "release") {
      script.actions.push_back({ActionKind::Release, {}});
    } else if (starts_with(a, "click=")) {
      // 6 is the length of "click=".
      const std::string path = a.substr(6);
      if (!valid_path(path)) return refuse("click needs captions joined by '/': " + a);
      script.actions.push_back({ActionKind::Click, path});
    } else {
      return refuse("unknown action " + a);
    }
  }
  return script;
}

}  // namespace kelvo::test_host
