// File stamps from the file's handle on Windows: volume, file index, size and write time.
#include <windows.h>

#include <string>

#include "platform/data/file_stamp.h"
#include "platform/system/utf16.h"

namespace kelvo::data {

bool stamp_of(const std::string& path, FileStamp& stamp) {
  const std::u16string wide16 = system::utf16_from_utf8(path);
  const std::wstring wide(wide16.begin(), wide16.end());
  // The device namespace is never opened, even to look at it; such a path is never cached.
  if (wide.empty() || wide.find(L'\0') != std::wstring::npos || wide.rfind(L"\\\\.\\", 0) == 0 ||
      wide.rfind(L"//./", 0) == 0)
    return false;
  // No read or write right: the handle only answers questions about the file.
  HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool regular = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                       !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  // The change time moves on every rewrite, even one that puts the write time back.
  FILE_BASIC_INFO basic{};
  const bool have_change_time =
      regular && GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic);
  CloseHandle(file);
  if (!regular) return false;
  const auto join = [](DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | static_cast<std::uint64_t>(low);
  };
  // File times count 100-nanosecond ticks.
  stamp.device = info.dwVolumeSerialNumber;
  stamp.inode = join(info.nFileIndexHigh, info.nFileIndexLow);
  stamp.size = static_cast<std::int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow));
  stamp.modified_ns = static_cast<std::int64_t>(join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)) * 100;
  stamp.changed_ns = have_change_time ? static_cast<std::int64_t>(basic.ChangeTime.QuadPart) * 100 : 0;
  return true;
}

}  // namespace kelvo::data
