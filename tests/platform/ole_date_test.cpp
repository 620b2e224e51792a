// OLE dates: calendar round trips and the en-US general date text.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/automation/convert.h"
#include "platform/automation/ole_date.h"

using namespace kelvo::automation;

namespace {

// One moment and the two texts expected for it. The fields are the input, and both texts must come
// from the same OleDate made from them.
struct DateCase {
  DateTimeFields fields;
  // The general form leaves out a part that says nothing: midnight drops the time ("12/15/2026"),
  // and day zero, 30 December 1899, drops the date ("6:00:00 AM").
  const char* general;
  const char* iso;
};

class GeneralDate : public testing::TestWithParam<DateCase> {};

// The general text is checked directly and through to_text of a date Variant, so the two routes
// cannot drift apart. The last check parses the ISO text and formats it again, which closes the
// round trip.
TEST_P(GeneralDate, TextForms) {
  OleDate d = ole_date_from_fields(GetParam().fields);
  EXPECT_EQ(general_date_text(d), GetParam().general);
  EXPECT_EQ(to_text(Variant::date(d)), GetParam().general);
  EXPECT_EQ(iso_date_text(d), GetParam().iso);
  EXPECT_EQ(iso_date_text(parse_iso_date(GetParam().iso)), GetParam().iso);
}

// Noon reads 12 PM and the second after midnight 12:00:01 AM. The last row lies before day zero:
// its date is -1.75, where the whole part picks 29 December and the fraction still counts forward,
// 0.75 of a day being 18:00.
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
  // Day zero is 30 December 1899, so 31 December is 1 and 1 January 1900 is 2.
  EXPECT_EQ(ole_date_from_fields({1900, 1, 1}).days, 2);
  EXPECT_EQ(ole_date_from_fields({2000, 1, 1}).days, 36526);
  EXPECT_DOUBLE_EQ(ole_date_from_fields({2000, 1, 1, 12, 0, 0}).days, 36526.5);
}

TEST(OleDate, ParseRejectsBadText) {
  // These cover empty text, month 13, a wrong separator, a word and hour 25. The lines after the
  // loop show what is accepted: a blank instead of the T, and a date alone, which means midnight.
  for (const char* bad : {"", "2026-13-01", "2026-12-15X10:00:00", "tomorrow", "2026-12-15T25:00:00"})
    EXPECT_THROW(parse_iso_date(bad), ComError) << bad;
  EXPECT_EQ(iso_date_text(parse_iso_date("2026-12-15 10:11:12")), "2026-12-15T10:11:12");
  EXPECT_EQ(iso_date_text(parse_iso_date("2026-12-15")), "2026-12-15T00:00:00");
}

// Text that is not a date of the years 100 to 9999 in the stored form is a type mismatch.
class NotADate : public testing::TestWithParam<const char*> {};

// FAIL returns from the test and throws nothing, so the handler below cannot hide it. Its message
// shows which date the text was wrongly read as.
TEST_P(NotADate, IsATypeMismatch) {
  try {
    OleDate d = parse_iso_date(GetParam());
    FAIL() << "read as " << iso_date_text(d);
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), hr::type_mismatch);
  }
}

// The rows are days the calendar lacks (1900 is no leap year, as it divides by 100 but not by
// 400), years outside 100 to 9999, signs or blanks in place of digits, single digits, text after
// the seconds, and times from 24:00:00 on.
INSTANTIATE_TEST_SUITE_P(
    Table, NotADate,
    testing::Values("2021-02-31", "2021-02-29", "1900-02-29", "2021-04-31T10:00:00", "2026-00-10", "2026-12-00",
                    "-999-01-01", "0099-12-31", "0000-01-01", "10000-01-01", "+202-01-01", " 2026-12-15",
                    "2026-12-15T10:11:12Z", "2026-12-15T10:11:12.5", "2026-12-15 10:11:12 ", "2026-1-5T1:2:3",
                    "2026-12-15T24:00:00", "2026-12-15T23:60:00", "2026-12-15T23:59:60", "2026-12-15t10:11:12",
                    "2026-12-15T-1:00:00", "2026-12-15T 1:00:00", "2026/12/15"));

TEST(OleDate, TheFirstAndLastDaysAndLeapDaysAreRead) {
  for (const char* text : {"0100-01-01T00:00:00", "9999-12-31T23:59:59", "2000-02-29T00:00:00",
                           "2024-02-29T12:00:00", "1600-02-29T00:00:00", "1900-03-01T00:00:00"})
    EXPECT_EQ(iso_date_text(parse_iso_date(text)), text);
  // These two whole numbers are the ends of the range. The overflow table below starts one day
  // beyond each, at -657435 and 2958466.
  EXPECT_EQ(parse_iso_date("0100-01-01").days, -657434);
  EXPECT_EQ(parse_iso_date("9999-12-31").days, 2958465);
}

TEST(OleDate, FieldsThatNameNoDateAreATypeMismatch) {
  // Rows with three numbers leave the time out, which counts as midnight, so only the date part
  // can be the reason for the refusal.
  const DateTimeFields bad[] = {{2021, 2, 31}, {2021, 2, 29}, {99, 12, 31}, {10000, 1, 1}, {-999, 1, 1},
                                {2026, 13, 1}, {2026, 0, 1}, {2026, 1, 0}, {2026, 1, 32}, {2026, 1, 1, 24, 0, 0},
                                {2026, 1, 1, -1, 0, 0}, {2026, 1, 1, 0, 60, 0}, {2026, 1, 1, 0, 0, 60}};
  for (const DateTimeFields& f : bad) {
    // The loop runs through one expectation for all rows, so the trace adds the fields to a
    // failure message to tell which row it was.
    SCOPED_TRACE(std::to_string(f.year) + "-" + std::to_string(f.month) + "-" + std::to_string(f.day) + " " +
                 std::to_string(f.hour) + ":" + std::to_string(f.minute) + ":" + std::to_string(f.second));
    try {
      ole_date_from_fields(f);
      FAIL() << "accepted";
    } catch (const ComError& e) {
      EXPECT_EQ(e.code(), hr::type_mismatch);
    }
  }
}

// A day number no date holds is an overflow in every text form, never a wrapped or wild date.
class NoDateHoldsIt : public testing::TestWithParam<double> {};

TEST_P(NoDateHoldsIt, IsAnOverflow) {
  const OleDate d{GetParam()};
  // The unary plus turns each lambda into a plain function pointer. Without it the three have
  // different closure types and the braced list has no common element type.
  for (auto form : {+[](OleDate x) { return general_date_text(x); }, +[](OleDate x) { return iso_date_text(x); },
                    +[](OleDate x) { return to_text(Variant::date(x)); }}) {
    try {
      std::string text = form(d);
      // ADD_FAILURE does not return, unlike FAIL, so the remaining text forms are still tried for
      // the same number.
      ADD_FAILURE() << "formatted as " << text;
    } catch (const ComError& e) {
      EXPECT_EQ(e.code(), hr::overflow);
    }
  }
}

// The last two values are inside the range by less than a tenth of a millisecond (1e-9 of a day is
// about 0.09 ms). They too must be refused and not shown as a date at the edge.
INSTANTIATE_TEST_SUITE_P(
    Table, NoDateHoldsIt,
    testing::Values(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                    -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::max(),
                    std::numeric_limits<double>::lowest(), 1e19, -1e19, 2958466.0, -657435.0,
                    2958465.999999999, -657434.999999999));

TEST(OleDate, TheEdgesOfTheRangeAreFormatted) {
  EXPECT_EQ(iso_date_text(OleDate{2958465.0}), "9999-12-31T00:00:00");
  // 0.99998 of a day is 86398.27 seconds, which is 23:59:58 and a remainder that is dropped.
  EXPECT_EQ(iso_date_text(OleDate{2958465.99998}), "9999-12-31T23:59:58");
  EXPECT_EQ(iso_date_text(OleDate{-657434.0}), "0100-01-01T00:00:00");
  // Below zero the fraction still counts forward from midnight: -657434.5 is noon of the first
  // day, not twelve hours before it.
  EXPECT_EQ(general_date_text(OleDate{-657434.5}), "1/1/100 12:00:00 PM");
  EXPECT_EQ(iso_date_text(OleDate{std::numeric_limits<double>::denorm_min()}), "1899-12-30T00:00:00");
}

TEST(OleDate, NowIsRecentAndWholeSeconds) {
  OleDate now = now_local();
  EXPECT_GT(now.days, ole_date_from_fields({2020, 1, 1}).days);
  auto f = fields_from_ole_date(now);
  // Compared as text, because taking the date apart and building it again may differ in the last
  // bits of the double while naming the same second.
  EXPECT_EQ(iso_date_text(ole_date_from_fields(f)), iso_date_text(now));
}

}  // namespace
