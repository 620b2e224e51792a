// modRegistry: QueryRegistryValue's statuses and values, GetRegistryString's text.
#include <fstream>

#include "addin/mod_registry.h"
#include "support.h"

namespace kelvo::test {
namespace {

using addin::GetRegistryString;
using addin::QueryRegistryValue;
using automation::Variant;
namespace reg = registry;

// The fixture writes one value of each interesting kind under a single key, and the tests read
// them through two functions. QueryRegistryValue works on a key that is already open, returns a
// status and writes its output only on success. GetRegistryString takes the root and the key's
// name and turns each failure into the empty text, so its caller cannot tell a missing value from
// an empty one.
class ModRegistryTest : public HiveTest {
 protected:
  void SetUp() override {
    HiveTest::SetUp();
    put_text(reg::hkey_local_machine, "Software\\Kelvo", "Text", "/opt/Pages/w.exe");
    put_text(reg::hkey_local_machine, "Software\\Kelvo", "Empty", "");
    put_dword(reg::hkey_local_machine, "Software\\Kelvo", "Number", 42);
    // All 32 bits set: read as a signed number this is -1, and its text is "-1".
    put_dword(reg::hkey_local_machine, "Software\\Kelvo", "AllOnes", 0xFFFFFFFFu);
    put_text(reg::hkey_local_machine, "Software\\Kelvo", "Expand", "%HOME%/w", reg::reg_expand_sz);
  }
};

TEST_F(ModRegistryTest, QueryRegistryValueStatusesAndValues) {
  reg::HKey key = 0;
  ASSERT_EQ(reg::open_key(reg::hkey_local_machine, "Software\\Kelvo", reg::key_read, &key), 0);
  // Starting from a text instead of an empty value makes an unwanted write visible: clearing the
  // output on failure would break the last two cases.
  const Variant untouched = Variant::text("before");
  struct Case {
    const char* name;
    std::int32_t status;
    Variant value;
  } cases[] = {
      {"Text", 0, Variant::text("/opt/Pages/w.exe")},
      {"Empty", 0, Variant::text("")},
      {"Number", 0, Variant::i4(42)},
      {"AllOnes", 0, Variant::i4(-1)},
      {"Missing", reg::status::file_not_found, untouched},  // the registry's own code
      {"Expand", -1, untouched},                              // another type: not read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Variant value = untouched;
    EXPECT_EQ(QueryRegistryValue(key, c.name, value), c.status);
    EXPECT_EQ(value, c.value);
  }
  reg::close_key(key);
  // 0 is not an open key. The call reports that and leaves the new variant empty.
  Variant value;
  EXPECT_EQ(QueryRegistryValue(0, "Text", value), reg::status::invalid_handle);
  EXPECT_TRUE(value.is_empty());
}

TEST_F(ModRegistryTest, GetRegistryStringGivesTextOrTheEmptyText) {
  struct Case {
    const char* sub_key;
    const char* name;
    std::string text;
  } cases[] = {
      {"Software\\Kelvo", "Text", "/opt/Pages/w.exe"},
      {"Software\\Kelvo", "Number", "42"},  // a 32-bit value as its decimal text
      {"Software\\Kelvo", "AllOnes", "-1"},
      {"Software\\Kelvo", "Empty", ""},
      {"Software\\Kelvo", "Missing", ""},
      {"Software\\Kelvo", "Expand", ""},
      {"Software\\Nobody", "Text", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetRegistryString(reg::hkey_local_machine, c.sub_key, c.name), c.text)
        << c.sub_key << " " << c.name;
  // The same names under the other root find nothing, so the root passed in is respected.
  EXPECT_EQ(GetRegistryString(reg::hkey_current_user, "Software\\Kelvo", "Text"), "");
}

// Neither an unreadable hive nor an absent one raises here, unlike the class lookup, which reports
// a corrupt hive as an error.
TEST_F(ModRegistryTest, CorruptOrMissingHiveGivesTheEmptyText) {
  { std::ofstream(hive_file()) << "{\"HKEY_LOCAL_MACHINE\": [truncated"; }
  EXPECT_EQ(GetRegistryString(reg::hkey_local_machine, "Software\\Kelvo", "Text"), "");
  fs::remove(hive_file());
  EXPECT_EQ(GetRegistryString(reg::hkey_local_machine, "Software\\Kelvo", "Text"), "");
}

}  // namespace
}  // namespace kelvo::test
