// Dates in requests: the JSON "Date" form is read by the same strict parser as stored dates.
#include <gtest/gtest.h>

#include "platform/automation/hresult.h"
#include "platform/automation/ole_date.h"
#include "tools/kelvo/json_variant.h"

namespace kelvo::test {
namespace {

using automation::ComError;

TEST(JsonDate, DaysTheCalendarLacksAndYearsOutOfRangeAreATypeMismatch) {
  for (const char* text : {"2021-02-31", "2021-02-29T08:00:00", "-999-01-01", "0099-12-31T00:00:00",
                           "2026-12-15T10:11:12Z"}) {
    SCOPED_TRACE(text);
    try {
      tools::from_json({{"vt", "Date"}, {"v", text}});
      ADD_FAILURE() << "accepted";
    } catch (const ComError& e) {
      EXPECT_EQ(e.code(), automation::hr::type_mismatch);
    }
  }
  const auto leap_day = tools::from_json({{"vt", "Date"}, {"v", "2024-02-29T08:00:00"}});
  EXPECT_EQ(automation::iso_date_text(leap_day.as_date()), "2024-02-29T08:00:00");
}

}  // namespace
}  // namespace kelvo::test
