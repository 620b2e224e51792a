// OLE date arithmetic and its text forms; the clock reading itself is per system.
#include "platform/automation/ole_date.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace kelvo::automation {

namespace {

// Days from 1970-01-01 to a civil date, and back (proleptic Gregorian calendar).
long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civil_from_days(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

constexpr long long ole_epoch = -25569;  // 1899-12-30 in days from 1970-01-01

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

bool valid_fields(const DateTimeFields& f) {
  return f.year >= min_ole_year && f.year <= max_ole_year && f.month >= 1 && f.month <= 12 &&
         f.day >= 1 && f.day <= days_in_month(f.year, f.month) && f.hour >= 0 && f.hour <= 23 &&
         f.minute >= 0 && f.minute <= 59 && f.second >= 0 && f.second <= 59;
}

// Day numbers of 0100-01-01 and 9999-12-31, the first and last days an OLE date can hold.
constexpr long long first_ole_day = -657434;
constexpr long long last_ole_day = 2958465;

[[noreturn]] void overflow() { throw ComError(hr::overflow, "Overflow"); }

}  // namespace

OleDate ole_date_from_fields(const DateTimeFields& f) {
  if (!valid_fields(f)) throw ComError(hr::type_mismatch, "Type mismatch");
  long long days = days_from_civil(f.year, static_cast<unsigned>(f.month),
                                   static_cast<unsigned>(f.day)) - ole_epoch;
  double time = (f.hour * 3600.0 + f.minute * 60.0 + f.second) / 86400.0;
  // Before the epoch the time of day still counts forward, as its absolute fraction.
  return OleDate{days >= 0 ? days + time : days - time};
}

DateTimeFields fields_from_ole_date(OleDate d) {
  // Compared before any conversion to an integer: NaN, infinities and far days go no further.
  if (!(d.days > static_cast<double>(first_ole_day - 1) && d.days < static_cast<double>(last_ole_day + 1)))
    overflow();
  double whole = std::trunc(d.days);
  long long day = static_cast<long long>(whole);
  long long secs = std::llround(std::fabs(d.days - whole) * 86400.0);
  if (secs >= 86400) {  // rounding reached the next day
    secs -= 86400;
    day += d.days >= 0 ? 1 : -1;
  }
  if (day < first_ole_day || day > last_ole_day) overflow();
  DateTimeFields f;
  civil_from_days(day + ole_epoch, f.year, f.month, f.day);
  f.hour = static_cast<int>(secs / 3600);
  f.minute = static_cast<int>(secs / 60 % 60);
  f.second = static_cast<int>(secs % 60);
  return f;
}

std::string general_date_text(OleDate d) {
  DateTimeFields f = fields_from_ole_date(d);
  bool has_time = f.hour || f.minute || f.second;
  bool has_date = !(f.year == 1899 && f.month == 12 && f.day == 30);
  char date[32] = "", time[32] = "";
  std::snprintf(date, sizeof date, "%d/%d/%d", f.month, f.day, f.year);
  int h12 = f.hour % 12 == 0 ? 12 : f.hour % 12;
  std::snprintf(time, sizeof time, "%d:%02d:%02d %s", h12, f.minute, f.second,
                f.hour < 12 ? "AM" : "PM");
  if (!has_time) return date;
  if (!has_date) return time;
  return std::string(date) + " " + time;
}

std::string iso_date_text(OleDate d) {
  DateTimeFields f = fields_from_ole_date(d);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", f.year, f.month, f.day, f.hour,
                f.minute, f.second);
  return buf;
}

namespace {

// The digits at text[at, at + count) as a number, or -1 when any of them is not a digit.
int digits_at(const std::string& text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "YYYY-MM-DD", or that with "THH:MM:SS" or " HH:MM:SS" after it, every field its full count
// of digits: false for any other text.
bool read_fields(const std::string& text, DateTimeFields& f) {
  if (text.size() != 10 && text.size() != 19) return false;
  if (text[4] != '-' || text[7] != '-') return false;
  f.year = digits_at(text, 0, 4);
  f.month = digits_at(text, 5, 2);
  f.day = digits_at(text, 8, 2);
  if (f.year < 0 || f.month < 0 || f.day < 0) return false;
  if (text.size() == 10) return true;
  if ((text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':') return false;
  f.hour = digits_at(text, 11, 2);
  f.minute = digits_at(text, 14, 2);
  f.second = digits_at(text, 17, 2);
  return f.hour >= 0 && f.minute >= 0 && f.second >= 0;
}

}  // namespace

OleDate parse_iso_date(const std::string& text) {
  DateTimeFields f;
  if (!read_fields(text, f)) throw ComError(hr::type_mismatch, "Type mismatch");
  return ole_date_from_fields(f);  // a day the calendar lacks is a type mismatch there
}

}  // namespace kelvo::automation
