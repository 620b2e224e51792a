// The test host's editor object model, served to add-ins through IDispatch: the application,
// its command bars, the active menu bar, controls (popups holding controls, and buttons) with
// captions, Controls.Add with named arguments, Item by position or caption, Delete, and buttons
// that raise their click event through a connection point.
#pragma once

#include <ocidl.h>

#include <string>
#include <vector>

namespace kelvo::test_host {

constexpr long control_button = 1;
constexpr long control_popup = 10;

class Control;

// The controls of a bar or a popup, in order; the collection holds one reference to each.
class ControlList {
 public:
  ControlList() = default;
  ControlList(const ControlList&) = delete;
  ControlList& operator=(const ControlList&) = delete;
  ~ControlList();
  Control* add(long type, bool temporary, long before);  // before: 1-based, 0 for the end
  void remove(Control* control);
  const std::vector<Control*>& items() const { return items_; }

 private:
  std::vector<Control*> items_;
};

// The state behind the objects a host run hands out.
class Editor {
 public:
  Editor();
  ~Editor();
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // The application object with one reference added (for the class factory).
  IDispatch* application();
  ControlList& menu_bar() { return menu_bar_; }
  // A control reached from the bar by captions joined by "/"; nullptr when there is none.
  Control* find(const std::string& path) const;
  // Every control of the bar, depth first: "path type=N temporary=True|False".
  std::vector<std::string> tree() const;
  // Fires the button's click event to every advised receiver; the first failure is returned
  // with its error information.
  HRESULT click(Control* button, std::string* detail);
  // Receivers still advised on any button the run created.
  std::size_t advised_receivers() const;

 private:
  IDispatch* app_;
  ControlList menu_bar_;
};

// Adds a control with its caption at the end of the list, as the editor's own menus are made.
Control* add_control(ControlList& list, long type, const std::string& caption);
ControlList& children_of(Control* popup);

// Live objects of the model (for the closing report).
long live_model_objects();

// Captions as UTF-8 on the host's side.
std::string caption_of(const Control* control);
bool is_button(const Control* control);

}  // namespace kelvo::test_host
