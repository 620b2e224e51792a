// Bounded reading of regular files on Windows.
#include "platform/system/regular_file.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/system/utf16.h"

namespace kelvo::system {

namespace {

ReadFailure failure_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH: return ReadFailure::not_found;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return ReadFailure::access_denied;
    default: return ReadFailure::io_error;
  }
}

// Closes the handle on every path out.
struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

FileBytes read_regular_file(const std::string& path, std::size_t max_bytes) {
  FileBytes result;
  const std::u16string wide16 = utf16_from_utf8(path);
  const std::wstring wide(wide16.begin(), wide16.end());
  // A path with a NUL inside would name a shorter one to the system.
  if (wide.find(L'\0') != std::wstring::npos) {
    result.failure = ReadFailure::not_found;
    return result;
  }
  // The device namespace ("\\.\COM1", "\\.\pipe\x") is refused before anything is opened.
  if (wide.rfind(L"\\\\.\\", 0) == 0 || wide.rfind(L"//./", 0) == 0) {
    result.failure = ReadFailure::not_regular;
    return result;
  }
  Handle file{CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) {
    result.failure = failure_of(GetLastError());
    return result;
  }
  // The opened handle decides: a console, a pipe or a printer is no regular file.
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file.h) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    result.failure = ReadFailure::not_regular;
    return result;
  }
  const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_bytes) {
    result.failure = ReadFailure::too_large;
    return result;
  }
  // One byte beyond the limit is asked for, so a file that grew since it was measured is caught.
  result.bytes.resize(static_cast<std::size_t>(size) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == result.bytes.size()) {
      if (have > max_bytes) {
        result.failure = ReadFailure::too_large;
        result.bytes.clear();
        return result;
      }
      result.bytes.resize(std::min(max_bytes + 1, have * 2 + 1));
    }
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(result.bytes.size() - have, 1u << 20));
    DWORD n = 0;
    if (!ReadFile(file.h, result.bytes.data() + have, want, &n, nullptr)) {
      result.failure = failure_of(GetLastError());
      result.bytes.clear();
      return result;
    }
    if (n == 0) break;
    have += n;
  }
  result.bytes.resize(have);
  return result;
}

}  // namespace kelvo::system
