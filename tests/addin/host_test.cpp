// The editor host stand-in: command bar controls, button click events and their bindings,
// and the application object offered to get-object.
#include "platform/com/class_registry.h"
#include "platform/host/editor_host.h"
#include "support.h"

namespace kelvo::test {
namespace {

using automation::ComError;
using namespace host;

// The first tests build command bars by hand, bind receivers to buttons and click them; the later
// ones run a whole editor host over a registry hive, from which it reads the add-ins to start.
// Recorder is the receiver for the click tests. It counts a click before it raises, so a failing
// handler still shows that it was reached.
struct Recorder final : CommandBarButtonEvents {
  int clicks = 0;
  std::string fail_with;  // when set, the handler raises
  void Click(CommandBarButton&, bool&) override {
    ++clicks;
    if (!fail_with.empty()) throw ComError(static_cast<HRESULT>(0x80070002u), fail_with);
  }
};

// Without a Before position the button goes to the end, so the order of the calls is the order in
// the bar.
std::shared_ptr<CommandBarButton> add_button(CommandBarControls& controls, const std::string& caption) {
  auto b = std::dynamic_pointer_cast<CommandBarButton>(controls.Add({.Type = msoControlButton}));
  b->put_Caption(caption);
  return b;
}

TEST(CommandBarsTest, AddCreatesPopupsAndButtonsWithTheirTypeAndTemporary) {
  CommandBar bar("Menu Bar");
  auto popup = bar.Controls().Add({.Type = msoControlPopup, .Temporary = false});
  auto button = popup->Controls().Add({.Type = msoControlButton, .Temporary = true});
  // The plain numbers pin the values behind the constants: 10 for a popup and 1 for a button.
  EXPECT_EQ(popup->Type(), 10);
  EXPECT_FALSE(popup->Temporary());
  EXPECT_EQ(button->Type(), 1);
  EXPECT_TRUE(button->Temporary());
  EXPECT_NE(std::dynamic_pointer_cast<CommandBarButton>(button), nullptr);
  EXPECT_THROW(button->Controls(), ComError);  // only popups hold controls
  EXPECT_THROW(bar.Controls().Add({.Type = 4}), ComError);
  // The bar holds one control at this point, so position 5 lies beyond its end.
  EXPECT_THROW(bar.Controls().Add({.Type = msoControlPopup, .Before = 5}), ComError);
}

TEST(CommandBarsTest, ControlsByCaptionGiveTheFirstMatch) {
  CommandBar bar("Menu Bar");
  auto first = add_button(bar.Controls(), "&Corvane");
  auto second = add_button(bar.Controls(), "&Corvane");
  EXPECT_EQ(bar.Controls().Item("&Corvane"), first);
  // Positions count from 1: with two controls, 2 is the last and 3 is refused. Captions must match
  // in case as well.
  EXPECT_EQ(bar.Controls().Item(2), second);
  EXPECT_THROW(bar.Controls().Item("&corvane"), ComError);
  EXPECT_THROW(bar.Controls().Item(3), ComError);
}

TEST(CommandBarsTest, AddBeforeAPosition) {
  CommandBar bar("Menu Bar");
  add_button(bar.Controls(), "a");
  add_button(bar.Controls(), "c");
  // Position 2 is "c" at this moment; "b" takes its place and "c" moves to 3.
  bar.Controls().Add({.Type = msoControlButton, .Before = 2})->put_Caption("b");
  EXPECT_EQ(menu_tree(bar), (std::vector<MenuRow>{{"Menu Bar", "a", 1, false},
                                                  {"Menu Bar", "b", 1, false},
                                                  {"Menu Bar", "c", 1, false}}));
}

TEST(CommandBarsTest, DeletingAPopupDeletesEverythingInIt) {
  CommandBar bar("Menu Bar");
  auto menu = bar.Controls().Add({.Type = msoControlPopup});
  auto sub = menu->Controls().Add({.Type = msoControlPopup});
  auto button = add_button(sub->Controls(), "&Test");
  auto other = add_button(bar.Controls(), "&Help");
  // Deletion runs down the whole branch, from the menu through the submenu to the button, and
  // leaves its neighbour "&Help" alone.
  menu->Delete();
  EXPECT_TRUE(menu->deleted());
  EXPECT_TRUE(sub->deleted());
  EXPECT_TRUE(button->deleted());
  EXPECT_FALSE(other->deleted());
  EXPECT_EQ(bar.Controls().Count(), 1);
  // The test's pointers keep the deleted controls alive as objects. They still answer deleted(),
  // but refuse further use by raising.
  EXPECT_THROW(menu->Delete(), ComError);
  EXPECT_THROW(button->put_Caption("x"), ComError);
  EXPECT_THROW(sub->Controls(), ComError);
}

TEST(CommandBarsTest, ClickReachesEveryBoundReceiverAndReportsTheFirstFailure) {
  CommandBar bar("Menu Bar");
  auto button = add_button(bar.Controls(), "&Test");
  Recorder failing, fine;
  failing.fail_with = "Cannot start";
  // The failing receiver is bound first, so the click counted by the second one proves that a
  // failure does not end the delivery.
  auto a = button->Advise(&failing);
  button->Advise(&fine);
  std::string description;
  EXPECT_EQ(button->click(&description), static_cast<HRESULT>(0x80070002u));
  EXPECT_EQ(description, "Cannot start");
  EXPECT_EQ(failing.clicks, 1);
  EXPECT_EQ(fine.clicks, 1);
  // The value returned by Advise names the binding to end. With the failing receiver gone the next
  // click returns 0, and the counts stand at 1 and 2.
  button->Unadvise(a);
  EXPECT_EQ(button->click(&description), 0);
  EXPECT_EQ(failing.clicks, 1);
  EXPECT_EQ(fine.clicks, 2);
}

TEST(CommandBarsTest, EventFieldBindsOnAssignmentAndUnbindsOnReleaseOrNothing) {
  CommandBar bar("Menu Bar");
  auto b1 = add_button(bar.Controls(), "1");
  auto b2 = add_button(bar.Controls(), "2");
  Recorder receiver;
  {
    ButtonEventField field(receiver);
    field = b1;
    EXPECT_EQ(b1->bound_count(), 1u);
    field = b2;  // rebinding moves the receiver
    EXPECT_EQ(b1->bound_count(), 0u);
    EXPECT_EQ(b2->bound_count(), 1u);
    b2->click();
    EXPECT_EQ(receiver.clicks, 1);
    field = nullptr;
    EXPECT_EQ(b2->bound_count(), 0u);
    // Bound once more so that the end of the block, not an assignment, has to release the button.
    field = b1;
  }
  EXPECT_EQ(b1->bound_count(), 0u);
}

TEST(CommandBarsTest, FindControlWalksCaptions) {
  Application app;
  auto bar = app.CommandBars()->ActiveMenuBar();
  auto menu = bar->Controls().Add({.Type = msoControlPopup});
  menu->put_Caption("&Corvane");
  auto sub = menu->Controls().Add({.Type = msoControlPopup});
  sub->put_Caption("&New");
  auto button = add_button(sub->Controls(), "&Test");
  EXPECT_EQ(find_control(*bar, "&Corvane/&New/&Test"), button);
  EXPECT_EQ(find_control(*bar, "&Corvane/&New/&Question"), nullptr);
  // A path that goes on below a button gives null as well, although asking a button for its
  // controls raises.
  EXPECT_EQ(find_control(*bar, "&Corvane/&New/&Test/x"), nullptr);
}

class EditorHostTest : public HiveTest {};

TEST_F(EditorHostTest, OffersItsApplicationToGetObjectWhileItRuns) {
  {
    // The block limits the editor's life: the application is on offer from construction, without
    // start(), and is withdrawn when the editor is destroyed.
    EditorHost editor;
    EXPECT_EQ(com::get_object("", application_class), editor.application());
    EXPECT_EQ(com::get_object("", "frontpage.application"), editor.application());
    // With a file name given, the running application is not the answer.
    EXPECT_THROW(com::get_object("C:\\page.htm", application_class), ComError);
  }
  // Caught by hand because the error code matters too, not only that the call raises.
  try {
    com::get_object("", application_class);
    ADD_FAILURE() << "the application outlived its editor";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), com::hr::class_not_registered);
  }
}

TEST_F(EditorHostTest, CanRefuseItsApplicationAndStartWithALeftoverMenu) {
  EditorHost editor({.provide_application = false, .leftover_menu = "&Corvane"});
  EXPECT_THROW(com::get_object("", application_class), ComError);
  auto rows = editor.menu_tree();
  auto corvane = std::count_if(rows.begin(), rows.end(),
                               [](const MenuRow& r) { return r.caption == "&Corvane"; });
  EXPECT_EQ(corvane, 1);
  // Positions start at 1, so Item(Count()) is the last control. "&Help" stands there, which means
  // the leftover menu is not at the end, where a connected add-in puts its own.
  EXPECT_EQ(editor.menu_bar().Controls().Item(editor.menu_bar().Controls().Count())->Caption(),
            "&Help");
}

TEST_F(EditorHostTest, ClickOnSomethingThatIsNoButtonFails) {
  EditorHost editor;
  std::string description;
  EXPECT_EQ(editor.click("&File", &description), automation::hr::invalid_arg);
  EXPECT_EQ(editor.click("&Nothing/&Here", &description), automation::hr::invalid_arg);
}

TEST_F(EditorHostTest, StartLoadsOnlyAddInsRegisteredForStartUp) {
  // In LoadBehavior the bit 2 asks for loading at start-up: 3 is 2 + 1 and has it, 9 is 8 + 1 and
  // asks for loading on demand instead. The third entry holds "3" as text, which does not count as
  // a number.
  put_dword(registry::hkey_current_user, std::string(addins_key) + "\\A.Start", "LoadBehavior", 3);
  put_dword(registry::hkey_current_user, std::string(addins_key) + "\\B.Demand", "LoadBehavior", 9);
  put_text(registry::hkey_current_user, std::string(addins_key) + "\\C.Text", "LoadBehavior", "3");
  EXPECT_EQ(EditorHost::startup_addins(), std::vector<std::string>{"A.Start"});
  EditorHost editor;
  auto outcomes = editor.start();
  // A failed add-in still gets its outcome: start() reports the error in the status and does not
  // raise. The other two entries are not even tried.
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].status, com::hr::class_not_registered);  // nothing serves A.Start
}

}  // namespace
}  // namespace kelvo::test
