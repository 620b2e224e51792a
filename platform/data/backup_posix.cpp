// The file steps of a backup on POSIX systems: a private temporary file beside the target,
// and publishing it under its name without replacing anything.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/automation/hresult.h"
#include "platform/data/backup.h"

namespace kelvo::data {

namespace {

std::string folder_of(const std::string& path) {
  std::string folder = parent_folder(path);
  return folder.empty() ? "." : folder;
}

[[noreturn]] void raise_errno(const std::string& what, int error) {
  throw automation::ComError(automation::hr::fail, what + ": " + std::strerror(error));
}

}  // namespace

std::string create_private_file_beside(const std::string& beside) {
  std::string pattern = beside + ".partial-XXXXXX";
  // mkstemp makes the file with mode 0600: a copy of the database is the owner's alone.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) raise_errno("Cannot create a file beside " + beside, errno);
  ::close(fd);
  return pattern;
}

void publish_file(const std::string& temp, const std::string& dest) {
  // A hard link fails when the name is taken, where a rename would silently replace it.
  if (::link(temp.c_str(), dest.c_str()) != 0) {
    int error = errno;
    if (error == EEXIST)
      throw automation::ComError(automation::hr::fail, "The backup file " + dest + " exists already; nothing was written.");
    raise_errno("Cannot name the backup file " + dest, error);
  }
  ::unlink(temp.c_str());
  int dir = ::open(folder_of(dest).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace kelvo::data
