// OLE dates: the system clock, calendar fields, and the en-US general date text.
#pragma once

#include <string>

#include "platform/automation/variant.h"

namespace kelvo::automation {

struct DateTimeFields {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
};

// The current local date and time, to the second.
OleDate now_local();
OleDate ole_date_from_fields(const DateTimeFields& f);
DateTimeFields fields_from_ole_date(OleDate d);

// "12/15/2026 11:40:31 PM"; a time of exactly midnight is left out ("12/15/2026"),
// and a value with no date part (day zero) gives the time alone.
std::string general_date_text(OleDate d);

// "2026-12-15T23:40:31", the form used in JSON and in stored dates; parse accepts a
// blank instead of the "T" and a date alone. Bad text raises type_mismatch.
std::string iso_date_text(OleDate d);
OleDate parse_iso_date(const std::string& text);

}  // namespace kelvo::automation
