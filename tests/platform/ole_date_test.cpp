// OLE dates: calendar round trips and the en-US general date text.
#include <gtest/gtest.h>

#include "platform/automation/convert.h"
#include "platform/automation/ole_date.h"

using namespace kelvo::automation;

namespace {

struct DateCase {
  DateTimeFields fields;
  const char* general;
  const char* iso;
};

class GeneralDate : public testing::TestWithParam<DateCase> {};

TEST_P(GeneralDate, TextForms) {
  OleDate d = ole_date_from_fields(GetParam().fields);
  EXPECT_EQ(general_date_text(d), GetParam().general);
  EXPECT_EQ(to_text(Variant::date(d)), GetParam().general);
  EXPECT_EQ(iso_date_text(d), GetParam().iso);
  EXPECT_EQ(iso_date_text(parse_iso_date(GetParam().iso)), GetParam().iso);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GeneralDate,
    testing::Values(DateCase{{2026, 12, 15, 23, 40, 31}, "12/15/2026 11:40:31 PM", "2026-12-15T23:40:31"},
                    DateCase{{2026, 12, 15, 0, 0, 0}, "12/15/2026", "2026-12-15T00:00:00"},
                    DateCase{{2026, 3, 5, 12, 0, 0}, "3/5/2026 12:00:00 PM", "2026-03-05T12:00:00"},
                    DateCase{{2026, 3, 5, 0, 0, 1}, "3/5/2026 12:00:01 AM", "2026-03-05T00:00:01"},
                    DateCase{{2000, 2, 29, 9, 5, 7}, "2/29/2000 9:05:07 AM", "2000-02-29T09:05:07"},
                    DateCase{{1899, 12, 30, 6, 0, 0}, "6:00:00 AM", "1899-12-30T06:00:00"},
                    DateCase{{1899, 12, 29, 18, 0, 0}, "12/29/1899 6:00:00 PM", "1899-12-29T18:00:00"}));

TEST(OleDate, KnownDayNumbers) {
  EXPECT_EQ(ole_date_from_fields({1899, 12, 30}).days, 0);
  EXPECT_EQ(ole_date_from_fields({1900, 1, 1}).days, 2);
  EXPECT_EQ(ole_date_from_fields({2000, 1, 1}).days, 36526);
  EXPECT_DOUBLE_EQ(ole_date_from_fields({2000, 1, 1, 12, 0, 0}).days, 36526.5);
}

TEST(OleDate, ParseRejectsBadText) {
  for (const char* bad : {"", "2026-13-01", "2026-12-15X10:00:00", "tomorrow", "2026-12-15T25:00:00"})
    EXPECT_THROW(parse_iso_date(bad), ComError) << bad;
  EXPECT_EQ(iso_date_text(parse_iso_date("2026-12-15 10:11:12")), "2026-12-15T10:11:12");
  EXPECT_EQ(iso_date_text(parse_iso_date("2026-12-15")), "2026-12-15T00:00:00");
}

TEST(OleDate, NowIsRecentAndWholeSeconds) {
  OleDate now = now_local();
  EXPECT_GT(now.days, ole_date_from_fields({2020, 1, 1}).days);
  auto f = fields_from_ole_date(now);
  EXPECT_EQ(iso_date_text(ole_date_from_fields(f)), iso_date_text(now));
}

}  // namespace
