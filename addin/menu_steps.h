// The steps of OnConnection and OnDisconnection, written once over an editor object model: the
// Linux build runs them over the editor host stand-in, the Windows build over late-bound
// IDispatch calls on the editor's objects. Each model call is one step; a step that fails
// returns false, leaves its out-reference as it was, and the next step runs all the same (so
// when the application object cannot be obtained, every later step fails too and nothing is
// added). The steps report nothing.
//
// An Editor model provides:
//   using Object = ...;  a reference to one of the editor's objects, empty when default-made
//   bool application(Object& app);  get-object of the class "FrontPage.Application"
//   bool active_menu_bar(const Object& app, Object& bar);  app.CommandBars.ActiveMenuBar
//   bool delete_control(const Object& bar, const char* caption);  bar.Controls.Item(caption).Delete
//   bool add_control(const Object& parent, int type, Object& control);
//        parent.Controls.Add(Type:=type, Temporary:=False)
//   bool set_caption(const Object& control, const char* caption);
//   bool store_button(MenuEntry entry, const Object& button);  the library-wide reference
//   Object stored_button(MenuEntry entry);
//   bool create_command(MenuEntry entry);  the command object, which binds to its button
#pragma once

#include <utility>

namespace kelvo::addin {

inline constexpr const char* menu_caption = "&Corvane";
inline constexpr int control_type_button = 1;
inline constexpr int control_type_popup = 10;

// The six entries of the menu, one per command, in the order of the command classes (identity.h).
enum class MenuEntry { NewTest, NewQuestion, EditTest, EditQuestion, DeleteTest, DeleteQuestion };

namespace menu_steps_detail {

// A popup with the buttons "&Test" and "&Question"; each button is stored in its library-wide
// reference before its command object is created, since the object binds to the stored button.
template <typename Editor>
void add_submenu(Editor& editor, const typename Editor::Object& menu, const char* caption, MenuEntry test,
                 MenuEntry question) {
  typename Editor::Object sub;
  editor.add_control(menu, control_type_popup, sub);
  editor.set_caption(sub, caption);
  for (const auto& [command, button_caption] : {std::pair{test, "&Test"}, std::pair{question, "&Question"}}) {
    typename Editor::Object button;
    if (editor.add_control(sub, control_type_button, button)) editor.store_button(command, button);
    editor.set_caption(editor.stored_button(command), button_caption);
    editor.create_command(command);
  }
}

}  // namespace menu_steps_detail

// OnConnection: the "&Corvane" menu at the end of the active menu bar, a leftover one from an
// earlier run removed first. The references to the application, the bar and the popups are
// released when the caller's model objects go.
template <typename Editor>
void build_menu(Editor& editor) {
  typename Editor::Object app, bar, menu;
  editor.application(app);
  editor.active_menu_bar(app, bar);
  editor.delete_control(bar, menu_caption);  // left by a run that ended without disconnecting
  editor.active_menu_bar(app, bar);
  editor.add_control(bar, control_type_popup, menu);
  editor.set_caption(menu, menu_caption);
  using menu_steps_detail::add_submenu;
  add_submenu(editor, menu, "&New", MenuEntry::NewTest, MenuEntry::NewQuestion);
  add_submenu(editor, menu, "&Edit", MenuEntry::EditTest, MenuEntry::EditQuestion);
  add_submenu(editor, menu, "&Delete", MenuEntry::DeleteTest, MenuEntry::DeleteQuestion);
}

// OnDisconnection: the menu taken off the active menu bar; its buttons go with it.
template <typename Editor>
void remove_menu(Editor& editor) {
  typename Editor::Object app, bar;
  editor.application(app);
  editor.active_menu_bar(app, bar);
  editor.delete_control(bar, menu_caption);
}

}  // namespace kelvo::addin
