// Reading a whole file that must be a regular file no larger than a stated limit.
#pragma once

#include <cstddef>
#include <string>

namespace kelvo::system {

// Why a file could not be read; none when it was.
enum class ReadFailure { none, not_found, access_denied, not_regular, too_large, io_error };

struct FileBytes {
  ReadFailure failure = ReadFailure::none;
  std::string bytes;  // the whole file when failure is none
  // Users other than the owner may read it (group or others have read permission). Judged on
  // POSIX file modes only; always false on Windows, whose files carry access lists instead.
  bool readable_by_others = false;
};

// Opens the file without waiting and reads it whole when it is a regular file of at most
// max_bytes. A pipe or device is refused (judged from the opened descriptor, so a path swapped
// after a first look is caught too), as is a file that grows past the limit while it is read.
FileBytes read_regular_file(const std::string& path, std::size_t max_bytes);

// What went wrong in words fit for a failure text: "is not a regular file", "is larger than
// 65536 bytes", ... (never anything read from the file).
std::string failure_text(ReadFailure failure, std::size_t max_bytes);

}  // namespace kelvo::system
