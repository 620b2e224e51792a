// The local wall clock on POSIX systems.
#include <ctime>

#include "platform/automation/ole_date.h"

namespace kelvo::automation {

OleDate now_local() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // A leap second (60) counts as the second before it: a date has no such second.
  return ole_date_from_fields({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                               tm.tm_sec > 59 ? 59 : tm.tm_sec});
}

}  // namespace kelvo::automation
