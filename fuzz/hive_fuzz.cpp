// The registry hive read from arbitrary bytes: it is a hive or a typed failure, and a hive
// that is read writes out as text that reads back to the same hive.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry/hive.h"

namespace reg = kelvo::registry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size > reg::max_hive_file_bytes) return 0;  // a larger file is refused before it is read
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  try {
    reg::Hive hive = reg::Hive::parse(input, "fuzz.json");
    const std::string text = hive.text();
    reg::Hive again = reg::Hive::parse(text, "fuzz.json");
    if (again.text() != text) __builtin_trap();
    // Walks over what was read, and a key made in it.
    bool created = false;
    hive.find_key("HKEY_CURRENT_USER", {"Software", "Classes"});
    hive.make_key("HKEY_LOCAL_MACHINE", {"Software", "Kelvo"}, &created);
    if (!hive.find_key("hkey_local_machine", {"SOFTWARE", "kelvo"})) __builtin_trap();
    reg::Hive::parse(hive.text(), "fuzz.json");
  } catch (const reg::HiveError& e) {
    if (e.status() != reg::status::bad_db) __builtin_trap();
  }
  return 0;
}
