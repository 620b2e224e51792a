// The front door and the data layer under a host locale with a decimal comma: numbers in
// requests, in coerced arguments and in values the database returns keep their point.
#include <gtest/gtest.h>

#include "tests/platform/locale_scope.h"
#include "tests/server/fixture.h"
#include "tests/tool/probe_dispatch.h"
#include "tools/kelvo/dispatch_loop.h"

namespace kelvo::test {
namespace {

using nlohmann::json;

TEST(FrontDoorUnderADecimalComma, NumbersKeepTheirPoint) {
  auto scope = german_locale();
  KELVO_SKIP_WITHOUT(scope, "German (decimal comma)");
  auto probe = make_probe();
  json reply = tools::handle_request(*probe, R"({"member":"Typed","args":["2.5",1.5,0.125,"0.5"]})");
  EXPECT_EQ(reply["result"], json::parse(R"({"vt":"Array","bounds":[[0,3]],"v":[{"vt":"I4","v":2},{"vt":"I2","v":2},
      {"vt":"BStr","v":"0.125"},{"vt":"Bool","v":true}]})"))
      << reply.dump();
  EXPECT_EQ(tools::handle_request(*probe, R"({"member":"Echo","args":[1.5]})").dump(),
            R"({"args":[null],"result":{"v":1.5,"vt":"R8"}})");
}

class DatabaseUnderADecimalComma : public ServerTest {};

TEST_P(DatabaseUnderADecimalComma, ReadsFractionsWithTheirPoint) {
  auto scope = german_locale();
  KELVO_SKIP_WITHOUT(scope, "German (decimal comma)");
  auto rows = quiz().rows("SELECT CAST(1.5 AS DOUBLE PRECISION), CAST(-2.25e-7 AS DOUBLE PRECISION)");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at(0), Variant::r8(1.5));
  EXPECT_EQ(rows[0].at(1), Variant::r8(-2.25e-7));
}

KELVO_ON_EVERY_ENGINE(DatabaseUnderADecimalComma);

}  // namespace
}  // namespace kelvo::test
