// KelvoMenus connected by the editor: the menu it builds, the leftover menu it replaces,
// disconnection, and a host whose application object cannot be obtained.
#include "addin_support.h"

namespace kelvo::test {
namespace {

using host::EditorHost;
using host::MenuRow;

// The tests let an editor load or connect the add-in and compare its menu bar, flattened to rows,
// with the rows expected with and without the add-in's menu. This helper finds the add-in's
// buttons by their caption paths and gives null where a path leads to no button. It has to run
// while the menu exists: the shared pointers it returns then let a test look at buttons that have
// since been deleted.
std::vector<std::shared_ptr<host::CommandBarButton>> buttons(const EditorHost& editor) {
  std::vector<std::shared_ptr<host::CommandBarButton>> result;
  for (const char* path : button_paths)
    result.push_back(std::dynamic_pointer_cast<host::CommandBarButton>(
        host::find_control(editor.menu_bar(), path)));
  return result;
}

class ConnectionTest : public AddinTest {};

TEST_F(ConnectionTest, EditorLoadsTheRegisteredAddInAndItBuildsTheMenu) {
  EditorHost editor;
  auto outcomes = editor.start();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].progid, addin::kelvo_menus_progid);
  EXPECT_EQ(outcomes[0].status, 0);
  EXPECT_EQ(editor.menu_tree(), connected_menu_rows());
  for (const auto& b : buttons(editor)) {
    // A null entry means a missing button; the ASSERT stops before it is dereferenced.
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->bound_count(), 1u);  // one command object per button
  }
}

TEST_F(ConnectionTest, LeftoverMenuIsReplacedByExactlyOneAtTheEnd) {
  EditorHost editor({.leftover_menu = "&Corvane"});
  auto before = editor.menu_tree();
  ASSERT_NE(before, editor_menu_rows());  // the leftover is there, before "&Help"
  editor.start();
  EXPECT_EQ(editor.menu_tree(), connected_menu_rows());
}

TEST_F(ConnectionTest, ConnectingAgainLeavesOneMenu) {
  EditorHost editor;
  EXPECT_EQ(editor.connect(addin::kelvo_menus_progid).status, 0);
  // The second connection meets the menu built by the first and must replace it, just as it
  // replaces a leftover one.
  EXPECT_EQ(editor.connect(addin::kelvo_menus_progid).status, 0);
  EXPECT_EQ(editor.menu_tree(), connected_menu_rows());
}

TEST_F(ConnectionTest, DisconnectionRemovesTheMenuAndReleasingEndsTheBindings) {
  EditorHost editor;
  editor.start();
  // Taken before disconnecting, because afterwards the captions no longer lead anywhere.
  auto bound = buttons(editor);
  auto outcomes = editor.disconnect_all();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].status, 0);
  EXPECT_EQ(editor.menu_tree(), editor_menu_rows());
  for (const auto& b : bound) {
    EXPECT_TRUE(b->deleted());
    EXPECT_EQ(b->bound_count(), 0u);  // the command objects went with the connection object
  }
}

TEST_F(ConnectionTest, DisconnectingWithoutAMenuDoesNothing) {
  EditorHost editor;
  // Created directly and never given OnConnection, so the object has no menu of its own to remove.
  // The notifications must still report success.
  auto addin = std::dynamic_pointer_cast<host::IDTExtensibility2>(
      com::create_instance(addin::kelvo_menus_progid));
  ASSERT_NE(addin, nullptr);
  automation::SafeArray custom;
  EXPECT_EQ(addin->OnDisconnection(host::ext_dm_UserClosed, custom), 0);
  EXPECT_EQ(editor.menu_tree(), editor_menu_rows());
  EXPECT_EQ(addin->OnStartupComplete(custom), 0);
  EXPECT_EQ(addin->OnBeginShutdown(custom), 0);
  EXPECT_EQ(addin->OnAddInsUpdate(custom), 0);
}

TEST_F(ConnectionTest, WithoutTheApplicationObjectNothingIsAddedAndAllSucceeds) {
  EditorHost editor({.provide_application = false, .leftover_menu = "&Corvane"});
  // The rows, leftover included, are the reference for both comparisons: after connecting and
  // after disconnecting.
  auto before = editor.menu_tree();
  auto connected = editor.start();
  ASSERT_EQ(connected.size(), 1u);
  // The missing application object is not reported to the editor as a failed connection.
  EXPECT_EQ(connected[0].status, 0);
  EXPECT_EQ(editor.menu_tree(), before);  // not even the leftover is touched
  auto disconnected = editor.disconnect_all();
  ASSERT_EQ(disconnected.size(), 1u);
  EXPECT_EQ(disconnected[0].status, 0);
  EXPECT_EQ(editor.menu_tree(), before);
}

}  // namespace
}  // namespace kelvo::test
