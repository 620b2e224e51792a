// The registry's read calls over the Windows registry: the predefined root handles have the
// system's own values, so a key handle passes through unchanged. Names and texts are UTF-8 here
// and UTF-16 in the system; a text value is handed out as UTF-8 with its terminating zero.
// The write calls and the hive-file calls belong to the Linux stand-in and are not built here.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/system/utf16.h"

namespace kelvo::registry {

namespace {

static_assert(hkey_current_user == 0x80000001u && hkey_local_machine == 0x80000002u);

HKEY system_key(HKey key) { return reinterpret_cast<HKEY>(key); }

std::wstring wide(std::string_view text) {
  const std::u16string w = system::utf16_from_utf8(text);
  return std::wstring(w.begin(), w.end());
}

bool is_text(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// A stored text may be as long as the registry allows (its values are bounded by the system);
// this bound keeps one read from asking for more than a path could ever need.
constexpr DWORD max_text_bytes = 64 * 1024;

// The value's text as UTF-8 with a terminating zero, read after its size was asked for.
Status read_text(HKEY key, const std::wstring& name, DWORD size, std::string* out) {
  if (size > max_text_bytes) return status::more_data;
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
  DWORD type = 0, got = size;
  LSTATUS st = RegQueryValueExW(key, name.c_str(), nullptr, &type,
                                reinterpret_cast<BYTE*>(buffer.data()), &got);
  if (st != ERROR_SUCCESS) return st;
  std::size_t units = got / sizeof(wchar_t);
  while (units > 0 && buffer[units - 1] == L'\0') --units;  // stored zeros, if any
  const auto utf8 = system::utf8_from_utf16(std::u16string(buffer.begin(), buffer.begin() + units));
  if (!utf8) return status::invalid_parameter;  // a lone surrogate has no UTF-8 form
  *out = *utf8;
  out->push_back('\0');
  return status::success;
}

}  // namespace

Status open_key(HKey parent, std::string_view sub_key, std::uint32_t access, HKey* result) {
  if (!result) return status::invalid_parameter;
  *result = 0;
  HKEY opened = nullptr;
  LSTATUS st = RegOpenKeyExW(system_key(parent), wide(sub_key).c_str(), 0, access, &opened);
  if (st == ERROR_SUCCESS) *result = reinterpret_cast<HKey>(opened);
  return st;
}

Status close_key(HKey key) {
  if (key == 0) return status::invalid_handle;
  return RegCloseKey(system_key(key));
}

Status query_value(HKey key, std::string_view name, std::uint32_t* type, std::uint8_t* data,
                   std::uint32_t* size) {
  if (key == 0) return status::invalid_handle;
  const std::wstring wide_name = wide(name);
  // Type and size first, without data.
  DWORD stored_type = 0, stored_size = 0;
  LSTATUS st = RegQueryValueExW(system_key(key), wide_name.c_str(), nullptr, &stored_type,
                                nullptr, &stored_size);
  if (st != ERROR_SUCCESS) return st;
  if (type) *type = stored_type;
  if (!size) return data ? status::invalid_parameter : status::success;
  if (is_text(stored_type)) {
    std::string text;
    st = read_text(system_key(key), wide_name, stored_size, &text);
    if (st != status::success) return st;
    const auto needed = static_cast<std::uint32_t>(text.size());
    if (data && *size >= needed) std::memcpy(data, text.data(), needed);
    st = data && *size < needed ? status::more_data : status::success;
    *size = needed;
    return st;
  }
  if (!data) {
    *size = stored_size;
    return status::success;
  }
  DWORD got = *size;
  st = RegQueryValueExW(system_key(key), wide_name.c_str(), nullptr, nullptr, data, &got);
  *size = got;
  return st;
}

}  // namespace kelvo::registry
