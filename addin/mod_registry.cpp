// modRegistry: the two registry routines the menu commands use.
#include "addin/mod_registry.h"

#include <vector>

#include "platform/automation/convert.h"

namespace kelvo::addin {

namespace reg = registry;

// Reads one registry value and turns it into a variant or text. The first query passes no buffer
// and learns only type and size; the type then picks how the data is fetched in a second query.
// GetRegistryString wraps this in opening and closing the key.
std::int32_t QueryRegistryValue(reg::HKey key, const std::string& valueName,
                                automation::Variant& value) {
  std::uint32_t type = 0, size = 0;
  reg::Status st = reg::query_value(key, valueName, &type, nullptr, &size);
  if (st != reg::status::success) return st;
  if (type == reg::reg_sz) {
    std::vector<std::uint8_t> buffer(size);
    st = reg::query_value(key, valueName, &type, buffer.data(), &size);
    // The stored terminating zero is dropped; a value stored without one is kept whole.
    if (st == reg::status::success) {
      // For "abc" stored with its zero, size is 4 and length 3; without the zero both are 3. Size
      // 0 gives empty text and never reaches buffer[-1].
      std::size_t length = size > 0 && buffer[size - 1] == 0 ? size - 1 : size;
      value = automation::Variant::text(std::string(buffer.begin(), buffer.begin() + length));
    } else {
      value = automation::Variant();
    }
    return st;
  }
  if (type == reg::reg_dword) {
    std::uint8_t bytes[4] = {};
    size = sizeof bytes;
    st = reg::query_value(key, valueName, &type, bytes, &size);
    if (st == reg::status::success) {
      // The lowest byte comes first: 01 02 00 00 gives 1 + 2 * 256 = 513. The signed result makes
      // FF FF FF FF come out as -1.
      std::uint32_t n = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                        std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
      value = automation::Variant::i4(static_cast<std::int32_t>(n));
    }
    return st;
  }
  return -1;
}

std::string GetRegistryString(reg::HKey root, const std::string& subKey,
                              const std::string& valueName) {
  // Reading needs only the right to query values.
  reg::HKey key = 0;
  reg::open_key(root, subKey, reg::key_query_value, &key);
  automation::Variant value;
  QueryRegistryValue(key, valueName, value);
  reg::close_key(key);
  return automation::to_text(value);
}

}  // namespace kelvo::addin
