// What the file system reports of a file that changes whenever its contents may have changed.
#pragma once

#include <cstdint>
#include <string>

namespace kelvo::data {

// Device, inode, size and the modification and status-change times to the nanosecond. A file
// rewritten in place keeps its inode but gets a new status-change time; one replaced by a
// rename gets a new inode.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the regular file at path (symbolic links followed); false when there is no
// such regular file or it cannot be looked at.
bool stamp_of(const std::string& path, FileStamp& stamp);

}  // namespace kelvo::data
