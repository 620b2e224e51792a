// File stamps from stat(2).
#include <sys/stat.h>

#include "platform/data/file_stamp.h"

namespace kelvo::data {

bool stamp_of(const std::string& path, FileStamp& stamp) {
  struct stat info {};
  // stat follows symbolic links, so the test sees the target. Every failure returns before the
  // first assignment, leaving the caller's stamp untouched.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  constexpr std::int64_t billion = 1000000000;
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.inode = static_cast<std::uint64_t>(info.st_ino);
  stamp.size = static_cast<std::int64_t>(info.st_size);
  // Widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
  stamp.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * billion + info.st_mtim.tv_nsec;
  stamp.changed_ns = static_cast<std::int64_t>(info.st_ctim.tv_sec) * billion + info.st_ctim.tv_nsec;
  return true;
}

}  // namespace kelvo::data
