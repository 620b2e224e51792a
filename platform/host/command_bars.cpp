// The command bars: adding, finding and deleting controls, and delivering button clicks.
#include "platform/host/command_bars.h"

#include <algorithm>

namespace kelvo::host {

namespace {

using automation::ComError;
namespace hr = automation::hr;

// Keeps a tree in which each list owns its controls through shared pointers and each control
// points back at its list through owner_; a null owner_ means deleted. Add sets that link, Delete
// and detach_all clear it, and put_Caption, Delete and Controls raise without it. A click runs
// through the receivers bound by Advise, while menu_tree and find_control walk the same lists from
// the bar down.
[[noreturn]] void invalid(const std::string& what) { throw ComError(hr::invalid_arg, what); }

}  // namespace

// ---- CommandBarControls ----

CommandBarControls::~CommandBarControls() { detach_all(); }

// Callers may still hold pointers to these controls, so each is marked deleted before the list
// lets go of it. A popup passes the call on to its own list, so a held control deeper down reads
// as deleted too.
void CommandBarControls::detach_all() {
  for (auto& c : items_) {
    c->detach_children();
    c->owner_ = nullptr;
  }
  items_.clear();
}

std::shared_ptr<CommandBarControl> CommandBarControls::Add(const ControlAddArgs& args) {
  std::shared_ptr<CommandBarControl> control;
  if (args.Type == msoControlButton) control = std::make_shared<CommandBarButton>(args.Temporary);
  else if (args.Type == msoControlPopup) control = std::make_shared<CommandBarPopup>(args.Temporary);
  else invalid("Controls.Add: unsupported control type " + std::to_string(args.Type));
  auto at = items_.end();
  if (args.Before) {
    // One past the last is allowed: with three controls, 4 appends and 1 puts the control in
    // front, while 0 and 5 raise.
    if (*args.Before < 1 || *args.Before > Count() + 1)
      invalid("Controls.Add: position " + std::to_string(*args.Before) + " is out of range");
    at = items_.begin() + (*args.Before - 1);
  }
  // owner_ starts null, so the new control counts as deleted until this line.
  control->owner_ = this;
  items_.insert(at, control);
  return control;
}

// The match is exact, ampersand included: "Help" does not find "&Help".
std::shared_ptr<CommandBarControl> CommandBarControls::Item(const std::string& caption) const {
  for (const auto& c : items_)
    if (c->Caption() == caption) return c;
  invalid("No control captioned \"" + caption + "\"");
}

std::shared_ptr<CommandBarControl> CommandBarControls::Item(int index) const {
  if (index < 1 || index > Count()) invalid("No control at position " + std::to_string(index));
  return items_[static_cast<std::size_t>(index - 1)];
}

void CommandBarControls::remove(const CommandBarControl* control) {
  std::erase_if(items_, [&](const auto& c) { return c.get() == control; });
}

// ---- CommandBarControl ----

void CommandBarControl::check_alive() const {
  if (deleted()) throw ComError(hr::fail, "The control has been deleted");
}

void CommandBarControl::put_Caption(std::string caption) {
  check_alive();
  caption_ = std::move(caption);
}

void CommandBarControl::Delete() {
  check_alive();
  detach_children();
  // remove needs the list, but owner_ must be cleared while this object still exists, hence the
  // copy.
  CommandBarControls* owner = owner_;
  owner_ = nullptr;
  owner->remove(this);  // may release the last reference to this control: nothing after it
}

CommandBarControls& CommandBarControl::Controls() {
  check_alive();
  invalid("Only a popup control has controls");
}

CommandBarControls& CommandBarPopup::Controls() {
  // Repeats check_alive, which is private to the base class.
  if (deleted()) throw ComError(hr::fail, "The control has been deleted");
  return controls_;
}

void CommandBarPopup::detach_children() { controls_.detach_all(); }

// ---- CommandBarButton and its events ----

std::uint32_t CommandBarButton::Advise(CommandBarButtonEvents* sink) {
  std::uint32_t cookie = next_cookie_++;
  // The sink is kept as a bare pointer, so a receiver must be unbound before it is destroyed.
  // Cookies start at 1; ButtonEventField uses 0 for nothing bound.
  sinks_.push_back({cookie, sink});
  return cookie;
}

void CommandBarButton::Unadvise(std::uint32_t cookie) {
  std::erase_if(sinks_, [&](const Sink& s) { return s.cookie == cookie; });
}

HRESULT CommandBarButton::click(std::string* description) {
  HRESULT first_failure = hr::ok;
  std::string first_text;
  // A receiver may unbind itself (or another) while handling the click, so each one is
  // looked up again before its turn.
  auto cookies = sinks_;
  // Receivers bound during this click are not in the copy and first hear of the next one.
  for (const auto& planned : cookies) {
    auto it = std::find_if(sinks_.begin(), sinks_.end(),
                           [&](const Sink& s) { return s.cookie == planned.cookie; });
    if (it == sinks_.end()) continue;
    bool cancel_default = false;
    HRESULT status = hr::ok;
    std::string text;
    try {
      it->receiver->Click(*this, cancel_default);
    } catch (const ComError& e) {
      status = e.code();
      text = e.description();
    } catch (const std::exception& e) {
      status = hr::fail;
      text = e.what();
    }
    if (status != hr::ok && first_failure == hr::ok) {
      first_failure = status;
      first_text = text;
    }
  }
  if (description) *description = first_text;
  return first_failure;
}

ButtonEventField& ButtonEventField::operator=(std::shared_ptr<CommandBarButton> button) {
  // The cookie belongs to the old button, so it is given back before button_ changes. Assigning
  // the same button again binds the owner anew, behind the other receivers.
  if (button_) button_->Unadvise(cookie_);
  button_ = std::move(button);
  cookie_ = button_ ? button_->Advise(&owner_) : 0;
  return *this;
}

// ---- CommandBars and the menu tree ----

CommandBars::CommandBars() : menu_bar_(std::make_shared<CommandBar>("Menu Bar")) {}

namespace {

void add_rows(const std::string& parent, const CommandBarControls& controls,
              std::vector<MenuRow>& rows) {
  for (const auto& c : controls.items()) {
    rows.push_back({parent, c->Caption(), c->Type(), c->Temporary()});
    // A popup's row is followed directly by the rows of its contents, before its next sibling.
    if (c->Type() == msoControlPopup) add_rows(c->Caption(), c->Controls(), rows);
  }
}

}  // namespace

std::vector<MenuRow> menu_tree(const CommandBar& bar) {
  std::vector<MenuRow> rows;
  add_rows(bar.Name(), bar.Controls(), rows);
  return rows;
}

std::shared_ptr<CommandBarControl> find_control(const CommandBar& bar, const std::string& path) {
  const CommandBarControls* controls = &bar.Controls();
  std::shared_ptr<CommandBarControl> found;
  std::size_t start = 0;
  // For "&File/&New" start goes 0, 6, 11 and the loop ends, as the path has 10 characters. An
  // empty path, or the part after a trailing slash, is looked up as an empty caption.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string caption = path.substr(start, end - start);
    if (!controls) return nullptr;
    found = nullptr;
    for (const auto& c : controls->items())
      if (c->Caption() == caption) {
        found = c;
        break;
      }
    if (!found) return nullptr;
    // A button leaves no list, so a further caption gives nullptr instead of the error Controls()
    // would raise.
    controls = found->Type() == msoControlPopup ? &found->Controls() : nullptr;
    start = end + 1;
  }
  return found;
}

}  // namespace kelvo::host
