// The editor's command bars: bars, their controls (popups holding further controls, and
// buttons), and the click event of a button that bound objects receive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/variant.h"

namespace kelvo::host {

using automation::HRESULT;

// Control types as the command bars number them.
constexpr int msoControlButton = 1;
constexpr int msoControlPopup = 10;

class CommandBarControl;
class CommandBarButton;

// The named arguments of Controls.Add; unset ones take the command bars' defaults.
struct ControlAddArgs {
  int Type = msoControlButton;
  bool Temporary = false;
  std::optional<int> Before = std::nullopt;  // 1-based position; at the end when absent
};

// The controls of a bar or a popup, in order.
class CommandBarControls {
 public:
  CommandBarControls() = default;
  CommandBarControls(const CommandBarControls&) = delete;
  CommandBarControls& operator=(const CommandBarControls&) = delete;
  ~CommandBarControls();

  // Adds a button (Type 1) or popup (Type 10); other types raise invalid_arg.
  std::shared_ptr<CommandBarControl> Add(const ControlAddArgs& args);
  // By caption, the first control that has it; raises invalid_arg when there is none.
  std::shared_ptr<CommandBarControl> Item(const std::string& caption) const;
  // By 1-based position; raises invalid_arg when out of range.
  std::shared_ptr<CommandBarControl> Item(int index) const;
  int Count() const { return static_cast<int>(items_.size()); }
  const std::vector<std::shared_ptr<CommandBarControl>>& items() const { return items_; }

 private:
  friend class CommandBarControl;
  friend class CommandBarPopup;
  void remove(const CommandBarControl* control);
  // Marks every control (and their controls) deleted and lets go of them.
  void detach_all();
  std::vector<std::shared_ptr<CommandBarControl>> items_;
};

class CommandBarControl : public automation::Object {
 public:
  CommandBarControl(int type, bool temporary) : type_(type), temporary_(temporary) {}
  std::string type_name() const override { return "CommandBarControl"; }

  int Type() const { return type_; }
  bool Temporary() const { return temporary_; }
  const std::string& Caption() const { return caption_; }
  void put_Caption(std::string caption);
  // Takes the control (and, for a popup, everything in it) off its bar; a deleted control
  // raises on every further use.
  void Delete();
  bool deleted() const { return owner_ == nullptr; }
  // A popup's controls; other controls raise invalid_arg.
  virtual CommandBarControls& Controls();

 private:
  friend class CommandBarControls;
  void check_alive() const;
  virtual void detach_children() {}
  int type_;
  bool temporary_;
  std::string caption_;
  CommandBarControls* owner_ = nullptr;
};

class CommandBarPopup : public CommandBarControl {
 public:
  explicit CommandBarPopup(bool temporary) : CommandBarControl(msoControlPopup, temporary) {}
  std::string type_name() const override { return "CommandBarPopup"; }
  CommandBarControls& Controls() override;

 private:
  void detach_children() override;
  CommandBarControls controls_;
};

// The receiver of a button's events.
class CommandBarButtonEvents {
 public:
  // Ctrl is the button clicked; CancelDefault may be set to stop the button's own action.
  virtual void Click(CommandBarButton& Ctrl, bool& CancelDefault) = 0;

 protected:
  ~CommandBarButtonEvents() = default;
};

class CommandBarButton : public CommandBarControl {
 public:
  explicit CommandBarButton(bool temporary) : CommandBarControl(msoControlButton, temporary) {}
  std::string type_name() const override { return "CommandBarButton"; }

  std::uint32_t Advise(CommandBarButtonEvents* sink);
  void Unadvise(std::uint32_t cookie);
  std::size_t bound_count() const { return sinks_.size(); }

  // A user's click, as the host delivers it: every bound receiver gets the event. A
  // receiver that raises fails the event call; the first failure is returned (ok when
  // all succeeded) and its text put into *description.
  HRESULT click(std::string* description = nullptr);

 private:
  struct Sink {
    std::uint32_t cookie;
    CommandBarButtonEvents* receiver;
  };
  std::vector<Sink> sinks_;
  std::uint32_t next_cookie_ = 1;
};

// A field that holds a button and receives its events: assigning a button binds the
// owner to it, assigning nothing (or destroying the field) unbinds it.
class ButtonEventField {
 public:
  explicit ButtonEventField(CommandBarButtonEvents& owner) : owner_(owner) {}
  ButtonEventField(const ButtonEventField&) = delete;
  ButtonEventField& operator=(const ButtonEventField&) = delete;
  ~ButtonEventField() { *this = nullptr; }

  ButtonEventField& operator=(std::shared_ptr<CommandBarButton> button);
  const std::shared_ptr<CommandBarButton>& get() const { return button_; }

 private:
  CommandBarButtonEvents& owner_;
  std::shared_ptr<CommandBarButton> button_;
  std::uint32_t cookie_ = 0;
};

class CommandBar : public automation::Object {
 public:
  explicit CommandBar(std::string name) : name_(std::move(name)) {}
  std::string type_name() const override { return "CommandBar"; }
  const std::string& Name() const { return name_; }
  CommandBarControls& Controls() { return controls_; }
  const CommandBarControls& Controls() const { return controls_; }

 private:
  std::string name_;
  CommandBarControls controls_;
};

class CommandBars : public automation::Object {
 public:
  CommandBars();
  std::string type_name() const override { return "CommandBars"; }
  std::shared_ptr<CommandBar> ActiveMenuBar() const { return menu_bar_; }

 private:
  std::shared_ptr<CommandBar> menu_bar_;
};

// One row of the menu tree: the caption of the control's parent (the bar's name for the
// bar's own controls), its caption, Type and Temporary.
struct MenuRow {
  std::string parent;
  std::string caption;
  int type = 0;
  bool temporary = false;
  friend bool operator==(const MenuRow&, const MenuRow&) = default;
};
std::vector<MenuRow> menu_tree(const CommandBar& bar);

// A control reached by captions from the bar ("&Tools/&Macro/&Run"); nullptr when none.
std::shared_ptr<CommandBarControl> find_control(const CommandBar& bar, const std::string& path);

}  // namespace kelvo::host
