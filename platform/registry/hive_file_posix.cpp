// The hive file on POSIX systems: per-user location, atomic replacement, advisory lock.
#include "platform/registry/hive_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kelvo::registry {

std::filesystem::path default_hive_path() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    return std::filesystem::path(xdg) / "kelvo" / "registry.json";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".config" / "kelvo" / "registry.json";
  return std::filesystem::path(".kelvo") / "registry.json";
}

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

void write_file_atomically(const std::filesystem::path& file, const std::string& contents) {
  std::string tmpl = file.string() + ".XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) fail("cannot create " + tmpl);
  const char* p = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int saved = errno;
      ::close(fd);
      ::unlink(tmpl.c_str());
      errno = saved;
      fail("cannot write " + tmpl);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // mkstemp creates the file 0600; the hive is as private as the user's other settings.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int saved = errno;
    ::unlink(tmpl.c_str());
    errno = saved;
    fail("cannot flush " + tmpl);
  }
  if (::rename(tmpl.c_str(), file.c_str()) != 0) {
    int saved = errno;
    ::unlink(tmpl.c_str());
    errno = saved;
    fail("cannot replace " + file.string());
  }
  // Make the rename itself durable.
  int dir = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::filesystem::path move_aside(const std::filesystem::path& file) {
  // Only a file (or a link to one) is moved: a hive path naming a device or a pipe is the
  // caller's mistake, and moving a device node away could break the system.
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) fail("cannot move " + file.string() + " aside");
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
    errno = EINVAL;
    fail("cannot move " + file.string() + " aside: it is not a file");
  }
  // link() refuses an existing name, so a copy kept earlier is never overwritten; the hive's
  // own name goes only once the new one holds the file.
  for (int n = 1; n <= 100000; ++n) {
    std::filesystem::path kept = file.string() + ".bad." + std::to_string(n);
    if (::link(file.c_str(), kept.c_str()) == 0) {
      if (::unlink(file.c_str()) != 0) {
        int saved = errno;
        ::unlink(kept.c_str());
        errno = saved;
        fail("cannot move " + file.string() + " aside");
      }
      return kept;
    }
    if (errno != EEXIST) fail("cannot move " + file.string() + " aside");
  }
  errno = EEXIST;
  fail("cannot move " + file.string() + " aside");
}

HiveLock::HiveLock(const std::filesystem::path& hive) {
  std::string lock = hive.string() + ".lock";
  fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) fail("cannot open " + lock);
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fail("cannot lock " + lock);
    }
  }
}

HiveLock::~HiveLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace kelvo::registry
