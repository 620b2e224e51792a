// Numbers, names and keys read and written the same way whatever locale the host process set:
// a decimal comma (German) and a dotted capital I (Turkish).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "platform/automation/ascii.h"
#include "platform/automation/convert.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/number_text.h"
#include "platform/data/udl.h"
#include "tests/platform/locale_scope.h"

namespace kelvo::test {
namespace {

using namespace kelvo::automation;

// Reading and writing are both checked under one scope, since a locale can break either direction
// alone. A reader that follows the host would stop at the point in "1.5" and give 1, and a writer
// would give "1,5".
TEST(UnderADecimalComma, NumbersAreReadAndWrittenWithAPoint) {
  // The scope has to be a named local: its destructor puts "C" back at the end of the test, also
  // when the skip or a failed ASSERT returns early, so later tests in the process do not inherit
  // the comma.
  auto scope = german_locale();
  KELVO_SKIP_WITHOUT(scope, "German (decimal comma)");
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5") << "the locale is not in effect, so this test would show nothing";

  EXPECT_EQ(to_r8(Variant::text("1.5")), 1.5);
  EXPECT_EQ(to_r8(Variant::text(" -2.25E+2 ")), -225.0);
  // Halves go to the even neighbour: 2.5 gives 2 here and 3.5 gives 4 on the next line, where
  // rounding up would give 3 and 4.
  EXPECT_EQ(to_i4(Variant::text("2.5")), 2);
  EXPECT_EQ(to_i2(Variant::text("3.5")), 4);
  EXPECT_TRUE(to_bool(Variant::text("0.5")));
  EXPECT_THROW(to_r8(Variant::text("1,5")), ComError);  // a comma is never a decimal point
  EXPECT_EQ(to_text(Variant::r8(1.5)), "1.5");
  EXPECT_EQ(to_text(Variant::r8(-0.125)), "-0.125");
  EXPECT_EQ(to_text(Variant::r8(1.5e-7)), "1.5E-07");
  EXPECT_EQ(double_or_zero("2.75"), 2.75);
  EXPECT_EQ(integer_or_zero("-42"), -42);
}

TEST(UnderATurkishLocale, NamesAndKeysMatchInAnyLetterCase) {
  auto scope = turkish_locale();
  KELVO_SKIP_WITHOUT(scope, "Turkish");
  ASSERT_NE(std::tolower(static_cast<unsigned char>('I')), 'i')
      << "the locale is not in effect, so this test would show nothing";

  EXPECT_TRUE(ascii_iequals("VALIDATEUSER", "ValidateUser"));
  EXPECT_EQ(ascii_lowercase("GETUSERTESTS"), "getusertests");
  EXPECT_EQ(ascii_uppercase("file_deleted"), "FILE_DELETED");

  struct Target {};
  using TargetDispatch = DispatchTable<Target>;
  // The table shares ownership of both the const entry list and the target, so neither depends on
  // the lifetime of a local in this test.
  auto entries = std::make_shared<const std::vector<TargetDispatch::Entry>>(std::vector<TargetDispatch::Entry>{
      {MemberInfo{"ValidateUser", 17, InvokeKind::Method, 0, 0, {}}, [](Target&, std::vector<Variant>&) { return Variant(); }},
  });
  TargetDispatch dispatch(entries, std::make_shared<Target>());
  EXPECT_EQ(dispatch.GetIDOfName("VALIDATEUSER"), 17);
  EXPECT_EQ(dispatch.GetIDOfName("validateuser"), 17);

  data::InitProperties props = data::parse_init_string("PROVIDER=SQLite;DATA SOURCE=quiz.db;FILE NAME=x.udl");
  EXPECT_EQ(props.count("Provider"), 1u);
  EXPECT_EQ(props.count("File Name"), 1u);
  EXPECT_EQ(props.count("Data Source"), 1u);
}

}  // namespace
}  // namespace kelvo::test
