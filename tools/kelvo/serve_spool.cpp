// The reply spool: memory from a shared budget first, then an unnamed temporary file.
#include "tools/kelvo/serve_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace kelvo::tools {

namespace {

[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// A file no other process can open: made private (0600) in $TMPDIR or /tmp and unlinked at
// once, so it goes with its descriptor whatever way the server ends.
int unnamed_file() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = dir && *dir == '/' ? dir : "/tmp";
#ifdef O_TMPFILE
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = folder + "/kelvo-reply-XXXXXX";
  std::vector<char> path(name.begin(), name.end());
  path.push_back('\0');
  const int made = ::mkostemp(path.data(), O_CLOEXEC);
  if (made < 0) throw_errno("cannot make the reply spool file");
  ::unlink(path.data());
  return made;
}

}  // namespace

bool ReplyBudget::take(std::size_t bytes) {
  std::size_t held = held_.load();
  do {
    if (bytes > limit_ || held > limit_ - bytes) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes));
  return true;
}

std::size_t ReplyBudget::take_up_to(std::size_t bytes) {
  std::size_t held = held_.load(), taken = 0;
  do {
    taken = held >= limit_ ? 0 : std::min(bytes, limit_ - held);
    if (taken == 0) return 0;
  } while (!held_.compare_exchange_weak(held, held + taken));
  return taken;
}

Spool::~Spool() {
  budget_.give(memory_bytes_);
  disk_.give(disk_taken_);
  if (file_ >= 0) ::close(file_);
}

bool Spool::keep_in_memory(std::size_t bytes) {
  // Once a byte has gone to the file, all later ones follow it there, keeping their order.
  if (file_ >= 0 || memory_bytes_ + bytes > memory_cap_ || !budget_.take(bytes)) return false;
  memory_bytes_ += bytes;
  return true;
}

void Spool::append(std::string_view bytes) {
  size_ += bytes.size();
  // As much as this reply's cap and the budget allow stays in memory, the rest goes to the file.
  if (file_ < 0 && !bytes.empty() && memory_bytes_ < memory_cap_) {
    const std::size_t kept = budget_.take_up_to(std::min(bytes.size(), memory_cap_ - memory_bytes_));
    if (kept) {
      memory_.emplace_back(bytes.substr(0, kept));
      memory_bytes_ += kept;
      bytes.remove_prefix(kept);
    }
  }
  if (!bytes.empty()) write_to_file(bytes);
}

void Spool::append(std::string&& bytes) {
  if (bytes.empty()) return;
  if (!keep_in_memory(bytes.size())) return append(std::string_view(bytes));
  size_ += bytes.size();
  memory_.push_back(std::move(bytes));
}

void Spool::write_to_file(std::string_view bytes) {
  if (!disk_.take(bytes.size())) throw SpoolFull();
  disk_taken_ += bytes.size();
  if (file_ < 0) file_ = unnamed_file();
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(file_, bytes.data(), bytes.size(), static_cast<off_t>(file_bytes_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw_errno("cannot write the reply spool file");
    file_bytes_ += static_cast<std::size_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Spool::release_current() {
  if (current_from_memory_) {
    budget_.give(current_.size());
    memory_bytes_ -= current_.size();
    current_ = std::string();  // its memory goes now, not when the reply ends
  }
  current_from_memory_ = false;
  current_.clear();
}

std::string_view Spool::next(std::size_t most) {
  release_current();
  if (!memory_.empty()) {
    current_ = std::move(memory_.front());
    memory_.pop_front();
    current_from_memory_ = true;
    return current_;
  }
  if (file_read_ >= file_bytes_ || most == 0) return {};
  current_.resize(std::min(most, file_bytes_ - file_read_));
  std::size_t got = 0;
  while (got < current_.size()) {
    const ssize_t n = ::pread(file_, current_.data() + got, current_.size() - got, static_cast<off_t>(file_read_ + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw_errno("cannot read the reply spool file");
    got += static_cast<std::size_t>(n);
  }
  file_read_ += got;
  return current_;
}

}  // namespace kelvo::tools
