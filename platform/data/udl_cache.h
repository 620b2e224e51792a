// Parsed data-link files kept by path, read again only when the file's stamp changes.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>

#include "platform/data/file_stamp.h"
#include "platform/data/udl.h"
#include "platform/system/path_watch.h"
#include "platform/system/thread_safety.h"

namespace kelvo::data {

// A data-link file's init string and its properties.
struct ParsedUdl {
  std::string init_string;
  InitProperties properties;
};

// A bounded cache of parsed data-link files, safe to use from several threads. A file is read
// and parsed again whenever its stamp (device, inode, size, modification and status-change
// times) differs from the one taken before it was last read, so an edited file takes effect
// at the next call. While a watch of the file (system::PathWatch) reports no change, the stamp
// is not taken: nothing a stamp could show has happened (short of data written through a shared
// memory mapping of the file, which the kernel does not report and which editors of these
// small text files do not use). Where no watch can be had, a change the stamp cannot show goes
// unnoticed: a rewrite that keeps size and inode within the file system's timestamp
// granularity (a few milliseconds on Linux).
class UdlCache {
 public:
  static constexpr std::size_t default_capacity = 8;
  explicit UdlCache(std::size_t capacity = default_capacity);

  // The parsed file; raises what read_udl_file and parse_init_string raise.
  std::shared_ptr<const ParsedUdl> get(const std::string& path) KELVO_EXCLUDES(mutex_);

  // How many times a file was read from disk (for tests).
  std::size_t reads() const KELVO_EXCLUDES(mutex_);

  // The one cache connections use.
  static UdlCache& shared();

 private:
  struct Entry {
    std::string path;
    FileStamp stamp;
    std::shared_ptr<const ParsedUdl> parsed;
    std::shared_ptr<system::PathWatch> watch;  // null where the file cannot be watched
  };
  const std::size_t capacity_;
  mutable system::Mutex mutex_;
  std::list<Entry> entries_ KELVO_GUARDED_BY(mutex_);  // most recently used first
  std::size_t reads_ KELVO_GUARDED_BY(mutex_) = 0;
};

}  // namespace kelvo::data
