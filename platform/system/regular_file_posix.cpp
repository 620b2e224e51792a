// Bounded reading of regular files on POSIX systems.
#include "platform/system/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kelvo::system {

namespace {

ReadFailure failure_of(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return ReadFailure::not_found;
    case EACCES:
    case EPERM: return ReadFailure::access_denied;
    default: return ReadFailure::io_error;
  }
}

// Closes the descriptor on every path out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

FileBytes read_regular_file(const std::string& path, std::size_t max_bytes) {
  FileBytes result;
  // A first look refuses a device or pipe without opening it at all (opening some devices does
  // something); the opened descriptor still decides, since the path may change in between.
  struct stat seen {};
  if (::stat(path.c_str(), &seen) == 0 && !S_ISREG(seen.st_mode)) {
    result.failure = ReadFailure::not_regular;
    return result;
  }
  // O_NONBLOCK: opening a pipe with no writer would otherwise wait for one.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) {
    result.failure = failure_of(errno);
    return result;
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) {
    result.failure = ReadFailure::io_error;
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.failure = ReadFailure::not_regular;
    return result;
  }
  result.readable_by_others = (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
  if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > max_bytes) {
    result.failure = ReadFailure::too_large;
    return result;
  }
  // One byte beyond the limit is asked for, so a file that grew since fstat is caught.
  result.bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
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
    ssize_t n = ::read(file.fd, result.bytes.data() + have, result.bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.failure = failure_of(errno);
      result.bytes.clear();
      return result;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  result.bytes.resize(have);
  return result;
}

}  // namespace kelvo::system
