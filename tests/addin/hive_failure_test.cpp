// Class lookup and module registration over a registry hive that cannot be used: a clear,
// typed failure naming the file, never "not registered", and the file left as it was.
#include <fstream>

#include "addin/identity.h"
#include "platform/com/class_registry.h"
#include "platform/com/module.h"
#include "support.h"

namespace kelvo::test {
namespace {

using automation::ComError;

class HiveFailureTest : public HiveTest {};

TEST_F(HiveFailureTest, ClassLookupOverACorruptHiveSaysSo) {
  // A hive that held the add-in's registration, cut short by a failed write elsewhere.
  ASSERT_EQ(com::Module::load(addin_module_path())->DllRegisterServer(), 0);
  const std::string whole = hive_text();
  const std::string cut = whole.substr(0, whole.size() / 2);
  { std::ofstream(hive_file(), std::ios::binary) << cut; }

  auto expect_corrupt = [&](auto lookup, const char* what) {
    SCOPED_TRACE(what);
    try {
      lookup();
      ADD_FAILURE() << "no failure";
    } catch (const ComError& e) {
      EXPECT_EQ(e.code(), com::hr::from_win32(registry::status::bad_db));
      EXPECT_NE(e.description().find(hive_file().string()), std::string::npos) << e.description();
      EXPECT_NE(e.description().find("corrupt"), std::string::npos) << e.description();
    }
  };
  expect_corrupt([] { com::clsid_from_progid(addin::kelvo_menus_progid); }, "clsid_from_progid");
  expect_corrupt([] { com::module_path_of(addin::kelvo_menus_class.clsid); }, "module_path_of");
  expect_corrupt([] { com::create_instance(addin::kelvo_menus_progid); }, "create_instance");
  EXPECT_EQ(hive_text(), cut);
}

TEST_F(HiveFailureTest, RegistrationOverACorruptHiveWritesNothing) {
  { std::ofstream(hive_file()) << "garbage"; }
  auto module = com::Module::load(addin_module_path());
  EXPECT_LT(module->DllRegisterServer(), 0);
  EXPECT_LT(module->DllUnregisterServer(), 0);
  EXPECT_EQ(hive_text(), "garbage");
}

}  // namespace
}  // namespace kelvo::test
