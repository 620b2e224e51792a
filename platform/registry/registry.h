// The system registry stand-in: keys and values under two roots, kept in one hive file,
// reached through the open / query / close calls and the writes that registration needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo::registry {

// A key handle; 0 is no key. The two roots are predefined handles that need no opening.
using HKey = std::uintptr_t;
constexpr HKey hkey_current_user = 0x80000001u;
constexpr HKey hkey_local_machine = 0x80000002u;

// Status codes are the platform's own error numbers.
using Status = std::int32_t;
namespace status {
constexpr Status success = 0;
constexpr Status file_not_found = 2;
constexpr Status access_denied = 5;
constexpr Status invalid_handle = 6;
constexpr Status invalid_parameter = 87;
constexpr Status more_data = 234;
constexpr Status bad_db = 1009;     // the hive file does not hold a hive (corrupt)
constexpr Status cant_read = 1012;  // the hive file is no regular file, too large or unreadable
constexpr Status cant_write = 1013;
constexpr Status key_deleted = 1018;
constexpr Status no_more_items = 259;
}  // namespace status

// Value types.
constexpr std::uint32_t reg_none = 0;
constexpr std::uint32_t reg_sz = 1;
constexpr std::uint32_t reg_expand_sz = 2;
constexpr std::uint32_t reg_dword = 4;

// Access rights of an opened key.
constexpr std::uint32_t key_query_value = 0x0001;
constexpr std::uint32_t key_set_value = 0x0002;
constexpr std::uint32_t key_create_sub_key = 0x0004;
constexpr std::uint32_t key_enumerate_sub_keys = 0x0008;
constexpr std::uint32_t key_notify = 0x0010;
constexpr std::uint32_t key_create_link = 0x0020;
constexpr std::uint32_t key_read = key_query_value | key_enumerate_sub_keys | key_notify;
constexpr std::uint32_t key_all_access = 0x3F;

// Key paths are separated by "\"; key and value names match without regard to letter
// case; the empty value name is the key's default value. An empty sub_key opens the key
// itself again.
Status open_key(HKey parent, std::string_view sub_key, std::uint32_t access, HKey* result);
Status create_key(HKey parent, std::string_view sub_key, std::uint32_t access, HKey* result);
Status close_key(HKey key);

// With data null, reports type and size only. Otherwise copies the value when size is
// large enough (more_data and the size needed when not). Text values are stored with a
// terminating zero, which the size counts; a 32-bit value is 4 bytes, little-endian.
Status query_value(HKey key, std::string_view name, std::uint32_t* type, std::uint8_t* data,
                   std::uint32_t* size);
// Writes a text (reg_sz, reg_expand_sz) or 32-bit (reg_dword) value; other types are
// refused with invalid_parameter.
Status set_value(HKey key, std::string_view name, std::uint32_t type, const std::uint8_t* data,
                 std::uint32_t size);
Status delete_value(HKey key, std::string_view name);
// Deletes a key that has no sub-keys (access_denied when it has some).
Status delete_key(HKey parent, std::string_view sub_key);
// The name of the index-th sub-key or value (no_more_items past the last).
Status enum_key(HKey key, std::uint32_t index, std::string* name);
Status enum_value(HKey key, std::uint32_t index, std::string* name);

// Conveniences over set_value for the two kinds registration writes.
Status set_text(HKey key, std::string_view name, std::string_view text,
                std::uint32_t type = reg_sz);
Status set_dword(HKey key, std::string_view name, std::uint32_t number);

// Groups writes into one: until commit, changes are kept in memory (and seen by this
// process's reads), then the hive file is replaced once. Changes not committed are dropped,
// so a registration that fails half-way leaves nothing behind. Other threads and processes
// wait for the batch to end. A batch opened inside another joins it; only the outer one
// writes.
class WriteBatch {
 public:
  WriteBatch();
  ~WriteBatch();
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;
  Status commit();

 private:
  bool owner_ = false;
  bool committed_ = false;
  Status failure_ = status::success;  // why the hive could not be loaded for the batch
};

// The hive file in use: KELVO_REGISTRY when set, a per-user file otherwise.
std::string hive_path();

// A hive of registrations is a few kilobytes; a larger file is refused unread (cant_read), as
// is anything that is not a regular file.
constexpr std::size_t max_hive_file_bytes = 4 * 1024 * 1024;

// Every call above answers bad_db or cant_read while the hive file cannot be used, and no
// write replaces such a file. These tell why, and set the file aside on request.
//
// success when the hive can be used (a missing file is an empty hive); otherwise the status
// the calls answer, with description (when given) naming the file and what is wrong with it.
Status check_hive(std::string* description = nullptr);
// Moves a hive file that cannot be used to "<hive>.bad.<n>", the first n not yet taken, so no
// earlier copy is ever overwritten and the next write starts an empty hive. kept_as receives
// the new name, or "" when the hive was usable and stays where it is. A hive path naming a
// device or a pipe is left alone (cant_write).
Status set_aside_unusable_hive(std::string* kept_as);

}  // namespace kelvo::registry
