// Self-registration of the add-in module: the class, type-library, interface and editor
// entries it writes, and unregistration restoring the hive exactly.
#include <fstream>

#include "addin_support.h"
#include "platform/com/registration.h"

namespace kelvo::test {
namespace {

namespace reg = registry;
using com::guid_text;
// Loads the built add-in module, calls its self-registration entry points and reads the outcome
// back from the registry. HiveTest points KELVO_REGISTRY at a file in a folder of the test's own,
// so the module's writes and the test's reads meet in one hive. The tests then check single
// entries by path, or compare the raw text of the file before and after registering and
// unregistering.
const reg::HKey user = reg::hkey_current_user;

class RegistrationTest : public HiveTest {
 protected:
  // Loaded while the fixture is constructed, before SetUp sets KELVO_REGISTRY. This works because
  // the hive path is looked up when a registry call is made, which FailureToWriteIsReported also
  // relies on when it changes the variable later.
  std::shared_ptr<com::Module> module_ = com::Module::load(addin_module_path());
  const std::string classes = "Software\\Classes\\";
  const std::string addin_key = std::string(host::addins_key) + "\\AddInProject1.KelvoMenus";

  // Entries of other software, which registration must leave alone.
  void put_unrelated_entries() {
    // These entries share parent keys with the module's own, such as CLSID and the add-ins key, so
    // an unregistration that dropped a whole parent would lose them.
    put_text(reg::hkey_local_machine, "Software\\Kelvo", "QuestionInstallPath", "/opt/w");
    put_text(user, classes + "CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32", "",
             "/opt/other.so");
    put_text(user, classes + "Other.Thing\\CLSID", "", "{00000000-1111-2222-3333-444444444444}");
    put_dword(user, std::string(host::addins_key) + "\\Other.AddIn", "LoadBehavior", 3);
  }
};

TEST_F(RegistrationTest, WritesTheClassesTypeLibraryInterfacesAndEditorEntry) {
  ASSERT_EQ(module_->DllRegisterServer(), 0);
  const std::string menus = classes + "CLSID\\" + guid_text(addin::kelvo_menus_class.clsid);
  // fs::canonical resolves links and relative parts, so the module has to register its resolved
  // absolute path.
  EXPECT_EQ(get_text(user, menus + "\\InprocServer32", ""), fs::canonical(addin_module_path()).string());
  EXPECT_EQ(get_text(user, menus + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(get_text(user, menus + "\\ProgID", ""), "AddInProject1.KelvoMenus");
  EXPECT_EQ(get_text(user, classes + "AddInProject1.KelvoMenus\\CLSID", ""),
            guid_text(addin::kelvo_menus_class.clsid));
  EXPECT_EQ(get_text(user, menus + "\\TypeLib", ""), guid_text(addin::libid));
  for (const auto& c : addin::command_classes) {
    SCOPED_TRACE(c.name);
    const std::string key = classes + "CLSID\\" + guid_text(c.clsid);
    EXPECT_EQ(get_text(user, key + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_FALSE(key_exists(user, key + "\\ProgID"));  // not created by name
    EXPECT_EQ(get_text(user, classes + "Interface\\" + guid_text(c.iid), ""), c.interface_name);
  }
  const std::string typelib = classes + "TypeLib\\" + guid_text(addin::libid) + "\\1.0";
  EXPECT_EQ(get_text(user, typelib, ""), "AddInProject1");
  EXPECT_EQ(get_text(user, typelib + "\\409\\win32", ""), fs::canonical(addin_module_path()).string());

  EXPECT_EQ(get_text(user, addin_key, "FriendlyName"), "FrontPage 2000 Corvane");
  EXPECT_EQ(get_text(user, addin_key, "Description"),
            "This Add-in loads the FrontPage 2000 Corvane menus in FrontPage 2000.");
  EXPECT_EQ(get_dword(user, addin_key, "LoadBehavior"), 3u);
  // No other add-in setting is written.
  reg::HKey key = 0;
  ASSERT_EQ(reg::open_key(user, addin_key, reg::key_read, &key), 0);
  std::string name;
  // Indexes start at 0, so FriendlyName, Description and LoadBehavior take 0 to 2 and a fourth
  // value would show up at 3.
  EXPECT_EQ(reg::enum_value(key, 3, &name), reg::status::no_more_items);
  EXPECT_EQ(reg::enum_key(key, 0, &name), reg::status::no_more_items);
  reg::close_key(key);
}

TEST_F(RegistrationTest, UnregistrationLeavesTheHiveExactlyAsBefore) {
  put_unrelated_entries();
  const std::string before = hive_text();
  // put_unrelated_entries ignores the status of its writes, so this is what notices that nothing
  // was stored.
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(module_->DllRegisterServer(), 0);
  ASSERT_EQ(module_->DllRegisterServer(), 0);  // registering again changes nothing more
  // Without this, a registration that wrote nothing would pass the comparison after unregistering.
  ASSERT_NE(hive_text(), before);
  ASSERT_EQ(module_->DllUnregisterServer(), 0);
  EXPECT_EQ(hive_text(), before);
  EXPECT_EQ(module_->DllUnregisterServer(), 0);  // nothing left to remove is no failure
  EXPECT_EQ(hive_text(), before);
}

TEST_F(RegistrationTest, FromAnEmptyHiveNothingStaysBehind) {
  ASSERT_EQ(module_->DllRegisterServer(), 0);
  ASSERT_EQ(module_->DllUnregisterServer(), 0);
  std::string name;
  // Here no foreign entry holds a parent in place, so even the outer keys made on the way down
  // must be gone.
  EXPECT_EQ(reg::enum_key(reg::hkey_current_user, 0, &name), reg::status::no_more_items) << name;
  EXPECT_EQ(reg::enum_key(reg::hkey_local_machine, 0, &name), reg::status::no_more_items) << name;
}

TEST_F(RegistrationTest, FailureToWriteIsReported) {
  { std::ofstream(dir_.path() / "file") << "x"; }
  ::setenv("KELVO_REGISTRY", (dir_.path() / "file" / "hive.json").c_str(), 1);
  // A regular file stands where the path needs a folder, so the hive cannot be created there
  // whatever rights the user has.
  EXPECT_EQ(module_->DllRegisterServer(), com::hr::selfreg_class);
}

TEST_F(RegistrationTest, RemovingAKeyKeepsParentsThatHoldOtherEntries) {
  put_text(user, "Software\\A\\B\\C", "", "x");
  put_text(user, "Software\\A", "Kept", "y");
  // Removal works upwards: C goes, then the empty B, and it stops at A because A still holds the
  // value Kept.
  EXPECT_EQ(com::remove_key(user, "Software\\A\\B\\C"), 0);
  EXPECT_FALSE(key_exists(user, "Software\\A\\B"));  // left empty, so removed
  EXPECT_EQ(get_text(user, "Software\\A", "Kept"), "y");
}

}  // namespace
}  // namespace kelvo::test
