// Data-link file bytes (UTF-16LE or UTF-8, with or without a mark) and init strings: reading
// never fails other than with ComError, and any value quoted for an init string reads back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/automation/hresult.h"
#include "platform/data/udl.h"

using kelvo::automation::ComError;
namespace data = kelvo::data;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size > data::max_udl_file_bytes) return 0;  // a larger file is refused before it is read
  const std::string input(reinterpret_cast<const char*>(bytes), size);

  try {
    const std::string init = data::init_string_from_udl_bytes(input, "fuzz.udl");
    data::parse_init_string(init);
  } catch (const ComError&) {
  }
  try {
    data::parse_init_string(input);
  } catch (const ComError&) {
  }

  // The whole input as one value between two others: it must come back whole, and the
  // values around it untouched.
  const std::string text = "Provider=SQLite;File Name=" + data::quote_init_value(input) + ";Mode=Read";
  data::InitProperties props = data::parse_init_string(text);
  if (props.size() != 3 || props["File Name"] != input || props["Provider"] != "SQLite" ||
      props["Mode"] != "Read")
    __builtin_trap();
  return 0;
}
