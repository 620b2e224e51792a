// Dates: text parsing, fields, and the text forms of arbitrary doubles. Every failure is a
// type mismatch (text, fields) or an overflow (day numbers), and what is read writes back as
// text that reads to the same date.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/automation/hresult.h"
#include "platform/automation/ole_date.h"

namespace automation = kelvo::automation;
using automation::ComError;

namespace {

void expect_code(const ComError& e, automation::HRESULT code) {
  if (e.code() != code) __builtin_trap();
}

// Compared field by field down to the second, not as doubles, so a finer fraction of a day lost in
// the text is no mismatch.
bool same_fields(const automation::DateTimeFields& a, const automation::DateTimeFields& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  try {
    automation::OleDate d = automation::parse_iso_date(text);
    const std::string iso = automation::iso_date_text(d);
    // The first text written is the reference, not the input, which may spell the same date
    // differently.
    if (automation::iso_date_text(automation::parse_iso_date(iso)) != iso) __builtin_trap();
    automation::general_date_text(d);
  } catch (const ComError& e) {
    expect_code(e, automation::hr::type_mismatch);
  }

  // The same bytes again as a raw double, so NaN, infinities and huge day numbers get here too;
  // memcpy because the input may be unaligned.
  if (size >= sizeof(double)) {
    double days;
    std::memcpy(&days, bytes, sizeof days);
    try {
      const automation::OleDate d{days};
      automation::general_date_text(d);
      const std::string iso = automation::iso_date_text(d);
      // Text that the parser refuses throws a type mismatch, which the catch below turns into a
      // trap because it accepts overflow alone.
      automation::OleDate back = automation::parse_iso_date(iso);
      if (!same_fields(automation::fields_from_ole_date(back), automation::fields_from_ole_date(d)))
        __builtin_trap();
    } catch (const ComError& e) {
      expect_code(e, automation::hr::overflow);
    }
  }

  if (size >= 6 * sizeof(std::int32_t)) {
    std::int32_t n[6];
    std::memcpy(n, bytes, sizeof n);
    const automation::DateTimeFields f{n[0], n[1], n[2], n[3], n[4], n[5]};
    try {
      // Out-of-range fields must be refused, not carried over: month 13 turned into January of the
      // next year would come back as month 1 and trap.
      if (!same_fields(automation::fields_from_ole_date(automation::ole_date_from_fields(f)), f))
        __builtin_trap();
    } catch (const ComError& e) {
      expect_code(e, automation::hr::type_mismatch);
    }
  }
  return 0;
}
