// The local wall clock on Windows.
#include <windows.h>

#include "platform/automation/ole_date.h"

namespace kelvo::automation {

OleDate now_local() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return ole_date_from_fields({t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond});
}

}  // namespace kelvo::automation
