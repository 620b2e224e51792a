// The editor host: offering the application object, loading, connecting and disconnecting
// add-ins, and clicking menu buttons.
#include "platform/host/editor_host.h"

#include "platform/registry/registry.h"

namespace kelvo::host {

namespace {

using automation::ComError;
namespace hr = automation::hr;
namespace reg = registry;

// Runs the life of add-ins against one application object: the constructor builds it and may offer
// it under its class name, start reads the registry and connects each add-in found, and
// disconnect_all undoes that. Add-ins that accept the connection wait in connected_ until then. A
// ComError from an add-in becomes part of its outcome, so one failure does not keep the next
// add-in from its turn. Clicks take a separate path, from captions to a button on the menu bar.
void add_leftover_menu(CommandBar& bar, const std::string& caption) {
  int before = 0;
  // Positions start at 1, so 0 means no "&Help". With the ten default menus it is at 10; the new
  // popup takes 10 and "&Help" moves to 11.
  for (int i = 1; i <= bar.Controls().Count(); ++i)
    if (bar.Controls().Item(i)->Caption() == "&Help") before = i;
  ControlAddArgs args{.Type = msoControlPopup, .Temporary = false};
  if (before) args.Before = before;
  auto menu = bar.Controls().Add(args);
  menu->put_Caption(caption);
  auto sub = menu->Controls().Add({.Type = msoControlPopup, .Temporary = false});
  sub->put_Caption("&New");
  sub->Controls().Add({.Type = msoControlButton, .Temporary = false})->put_Caption("&Test");
}

// A 32-bit value of an add-in's key; nullopt when missing or of another type.
std::optional<std::uint32_t> read_dword(reg::HKey key, const std::string& name) {
  std::uint32_t type = 0, size = 4;
  std::uint8_t bytes[4] = {};
  if (reg::query_value(key, name, &type, bytes, &size) != reg::status::success ||
      type != reg::reg_dword)
    return std::nullopt;
  // The lowest byte comes first, whatever the machine's own order: 3, 0, 0, 0 gives 3.
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
         std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
}

}  // namespace

EditorHost::EditorHost(HostOptions options) : app_(std::make_shared<Application>()) {
  if (!options.leftover_menu.empty()) add_leftover_menu(menu_bar(), options.leftover_menu);
  if (options.provide_application)
    cookie_ = com::register_running_object(application_class, app_);
}

EditorHost::~EditorHost() {
  // Add-ins go first, while the application object is still registered and can be looked up from
  // OnDisconnection.
  disconnect_all();
  if (cookie_) com::revoke_running_object(cookie_);
}

std::vector<std::string> EditorHost::startup_addins() {
  std::vector<std::string> progids;
  reg::HKey addins = 0;
  // A key that cannot be opened means no add-ins, not an error.
  if (reg::open_key(reg::hkey_current_user, addins_key, reg::key_read, &addins) !=
      reg::status::success)
    return progids;
  std::string name;
  for (std::uint32_t i = 0; reg::enum_key(addins, i, &name) == reg::status::success; ++i) {
    reg::HKey key = 0;
    if (reg::open_key(addins, name, reg::key_query_value, &key) != reg::status::success) continue;
    // A missing value or one of another type is nullopt, which never equals 3, so that add-in is
    // left out.
    if (read_dword(key, "LoadBehavior") == 3u) progids.push_back(name);
    reg::close_key(key);
  }
  reg::close_key(addins);
  return progids;
}

std::vector<AddInOutcome> EditorHost::start() {
  std::vector<AddInOutcome> outcomes;
  // The names are collected and the key closed before the first add-in runs, so registry changes
  // made by an add-in cannot shift the enumeration.
  for (const auto& progid : startup_addins()) outcomes.push_back(connect(progid));
  return outcomes;
}

AddInOutcome EditorHost::connect(const std::string& progid) {
  AddInOutcome outcome{progid, hr::ok, ""};
  try {
    auto addin = std::dynamic_pointer_cast<IDTExtensibility2>(com::create_instance(progid));
    if (!addin) throw ComError(com::hr::no_interface, progid + " is not an add-in");
    SafeArray custom;
    outcome.status = addin->OnConnection(app_, ext_cm_Startup, nullptr, custom);
    // Zero and positive statuses count as success. An add-in that returns a negative one is not
    // kept, so it gets no OnDisconnection call.
    if (outcome.status >= 0) connected_.push_back({progid, std::move(addin)});
  } catch (const ComError& e) {
    outcome.status = e.code();
    outcome.description = e.description();
  }
  return outcome;
}

std::vector<AddInOutcome> EditorHost::disconnect_all() {
  std::vector<AddInOutcome> outcomes;
  while (!connected_.empty()) {
    // The last connected goes first: A then B gives outcomes B, A. The entry leaves the list
    // before the call, so an add-in that raises is not called again.
    Connected c = std::move(connected_.back());
    connected_.pop_back();
    AddInOutcome outcome{c.progid, hr::ok, ""};
    try {
      SafeArray custom;
      outcome.status = c.addin->OnDisconnection(ext_dm_HostShutdown, custom);
    } catch (const ComError& e) {
      outcome.status = e.code();
      outcome.description = e.description();
    }
    outcomes.push_back(outcome);
  }  // the add-in is released here, with its last reference
  return outcomes;
}

HRESULT EditorHost::click(const std::string& path, std::string* description) {
  auto control = find_control(menu_bar(), path);
  for (int i = 1; !control && i <= menu_bar().Controls().Count(); ++i) {
    auto top = menu_bar().Controls().Item(i);
    if (top->Type() == msoControlPopup)
      control = find_control(menu_bar(), top->Caption() + "/" + path);
  }
  // The cast gives null for a popup as well as for no control, so a path ending on a popup is
  // reported as no button.
  auto button = std::dynamic_pointer_cast<CommandBarButton>(control);
  if (!button) {
    if (description) *description = "No button \"" + path + "\" on the menu bar";
    return hr::invalid_arg;
  }
  return button->click(description);
}

}  // namespace kelvo::host
