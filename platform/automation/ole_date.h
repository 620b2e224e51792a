// OLE dates: the system clock, calendar fields, and the en-US general date text.
#pragma once

#include <string>

#include "platform/automation/variant.h"

namespace kelvo::automation {

struct DateTimeFields {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
};

// An OLE date holds the days of the years 100 to 9999.
constexpr int min_ole_year = 100;
constexpr int max_ole_year = 9999;

// The current local date and time, to the second.
OleDate now_local();
// Fields that name no real date and time of those years (2021-02-31, year 99, hour 24) are not
// a date at all: type_mismatch, as text that is no date.
OleDate ole_date_from_fields(const DateTimeFields& f);
// A day number outside those years, NaN or an infinity is a value too big for a date:
// overflow, as for any number out of its type's range. The time is rounded to the second.
DateTimeFields fields_from_ole_date(OleDate d);

// "12/15/2026 11:40:31 PM"; a time of exactly midnight is left out ("12/15/2026"),
// and a value with no date part (day zero) gives the time alone. Raises overflow as above.
std::string general_date_text(OleDate d);

// "2026-12-15T23:40:31", the form used in JSON and in stored dates; parse accepts a blank
// instead of the "T" and a date alone, each field with its full count of digits, and nothing
// else (no sign, fraction, zone or trailing text). Text that is not that form, or names a day
// the calendar lacks or a year out of range, raises type_mismatch.
std::string iso_date_text(OleDate d);
OleDate parse_iso_date(const std::string& text);

}  // namespace kelvo::automation
