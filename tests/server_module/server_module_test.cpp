// The KelvoServer module: its registration, and a Database created by ProgID through the
// class registry and called by member name.
#include "addin/identity.h"
#include "platform/com/class_registry.h"
#include "platform/com/module.h"
#include "server/module/identity.h"
#include "support.h"

namespace kelvo::test {
namespace {

namespace reg = registry;
using com::guid_text;
// Each test starts from a loaded module and drives its exported entry points, checking the results
// in the registry and in the module's unload answer. Registration has to come before creation by
// ProgID, because that lookup goes through the registry. One test expects creation to fail with
// nothing registered, so no registration may carry over from another test. The last test adds a
// second module and asks both for class factories directly.
const reg::HKey user = reg::hkey_current_user;

class ServerModuleTest : public HiveTest {
 protected:
  // GoogleTest constructs a new fixture object for each test, so this load runs again before every
  // test body.
  std::shared_ptr<com::Module> module_ = com::Module::load(KELVO_SERVER_MODULE);
};

TEST_F(ServerModuleTest, RegistrationWritesClassTypeLibraryAndInterface) {
  ASSERT_EQ(module_->DllRegisterServer(), 0);
  const std::string classes = "Software\\Classes\\";
  const std::string clsid = classes + "CLSID\\" + guid_text(server::database_clsid);
  EXPECT_EQ(get_text(user, classes + "KelvoServer.Database\\CLSID", ""),
            guid_text(server::database_clsid));
  EXPECT_EQ(get_text(user, clsid + "\\ProgID", ""), "KelvoServer.Database");
  EXPECT_EQ(get_text(user, clsid + "\\InprocServer32", ""), module_->path().string());
  EXPECT_EQ(get_text(user, clsid + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(get_text(user, clsid + "\\TypeLib", ""), guid_text(server::libid));
  // The version is part of the key path, so changing the type library's version moves this key and
  // the expectations below it.
  const std::string typelib = classes + "TypeLib\\" + guid_text(server::libid) + "\\62.0";
  EXPECT_EQ(get_text(user, typelib, ""), "KelvoServer");
  EXPECT_EQ(get_text(user, typelib + "\\409\\win32", ""), module_->path().string());
  const std::string iface = classes + "Interface\\" + guid_text(server::database_iid);
  EXPECT_EQ(get_text(user, iface, ""), "_Database");
  EXPECT_EQ(get_text(user, iface + "\\ProxyStubClsid32", ""),
            "{00020424-0000-0000-C000-000000000046}");
  EXPECT_EQ(get_text(user, iface + "\\TypeLib", ""), guid_text(server::libid));
}

TEST_F(ServerModuleTest, UnregistrationLeavesTheHiveExactlyAsBefore) {
  // Unrelated entries go in first, one in each root, so an unregistration that removes more than
  // its own keys changes the text compared at the end.
  put_text(reg::hkey_local_machine, "Software\\Kelvo", "QuestionInstallPath", "/opt/w");
  put_text(user, "Software\\Classes\\Other.Thing\\CLSID", "", "{00000000-1111-2222-3333-444444444444}");
  const std::string before = hive_text();
  ASSERT_EQ(module_->DllRegisterServer(), 0);
  // Without this check, a registration that wrote nothing would let the final comparison succeed
  // trivially.
  ASSERT_NE(hive_text(), before);
  ASSERT_EQ(module_->DllUnregisterServer(), 0);
  EXPECT_EQ(hive_text(), before);
}

TEST_F(ServerModuleTest, DatabaseIsCreatedByProgIdAndCalledByName) {
  ASSERT_EQ(module_->DllRegisterServer(), 0);
  // The zero here is the baseline: it ties the s_false below to the new object and not to
  // something left by registration.
  ASSERT_EQ(module_->DllCanUnloadNow(), 0);
  auto database = com::create_dispatch("KelvoServer.Database");
  ASSERT_NE(database, nullptr);
  EXPECT_EQ(module_->DllCanUnloadNow(), com::hr::s_false);
  std::vector<automation::Variant> args;
  auto date = database->Invoke("currentdate", args);
  ASSERT_EQ(date.type(), automation::VarType::BStr);
  EXPECT_FALSE(date.as_text().empty());
  // The reference must be dropped before the last check, since a live object keeps the answer at
  // s_false.
  database.reset();
  EXPECT_EQ(module_->DllCanUnloadNow(), 0);
}

TEST_F(ServerModuleTest, UnregisteredDatabaseIsNotCreated) {
  try {
    com::create_dispatch("KelvoServer.Database");
    ADD_FAILURE() << "created";
  } catch (const automation::ComError& e) {
    EXPECT_EQ(e.code(), com::hr::class_not_registered);
  }
}

// The two modules are built from the same exports; loaded into one process, each answers for
// its own class only, counts only its own objects and registers its own file.
TEST_F(ServerModuleTest, EachOfTwoModulesInOneProcessServesOnlyItsOwnClass) {
  auto menus = com::Module::load(KELVO_ADDIN_MODULE);
  const com::Guid database = server::database_clsid, kelvo_menus = addin::kelvo_menus_class.clsid;
  // Both registrations run before either path is read, so the second one overwriting the first
  // would show.
  ASSERT_EQ(module_->DllRegisterServer(), 0);
  ASSERT_EQ(menus->DllRegisterServer(), 0);
  const std::string classes = "Software\\Classes\\CLSID\\";
  EXPECT_EQ(get_text(user, classes + guid_text(database) + "\\InprocServer32", ""), module_->path().string());
  EXPECT_EQ(get_text(user, classes + guid_text(kelvo_menus) + "\\InprocServer32", ""), menus->path().string());

  // Each row swaps the two class IDs, so both modules face the same pair of requests from opposite
  // sides.
  const struct {
    std::shared_ptr<com::Module> module;
    com::Guid own, other;
  } cases[] = {{module_, database, kelvo_menus}, {menus, kelvo_menus, database}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module->path().string());
    EXPECT_NO_THROW(c.module->class_factory(c.own));
    try {
      c.module->class_factory(c.other);
      ADD_FAILURE() << "a factory for the other module's class";
    } catch (const automation::ComError& e) {
      // The module itself refuses here, with class_not_available; a failed ProgID lookup gives
      // class_not_registered instead.
      EXPECT_EQ(e.code(), com::hr::class_not_available);
    }
  }

  std::shared_ptr<automation::Object> object;
  ASSERT_EQ(menus->class_factory(kelvo_menus).CreateInstance(&object), 0);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(menus->DllCanUnloadNow(), com::hr::s_false);
  // One object from the other module is alive at this point, so a count shared between the two
  // would give s_false here.
  EXPECT_EQ(module_->DllCanUnloadNow(), 0);
  object.reset();
  EXPECT_EQ(menus->DllCanUnloadNow(), 0);
}

}  // namespace
}  // namespace kelvo::test
