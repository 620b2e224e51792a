// The parsed data-link file cache.
#include "platform/data/udl_cache.h"

namespace kelvo::data {

UdlCache::UdlCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

UdlCache& UdlCache::shared() {
  static UdlCache cache;
  return cache;
}

std::size_t UdlCache::reads() const {
  system::MutexLock lock(mutex_);
  return reads_;
}

std::shared_ptr<const ParsedUdl> UdlCache::get(const std::string& path) {
  bool watchable = true;
  {
    system::MutexLock lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->path != path) continue;
      if (it->watch && it->watch->unchanged()) {
        entries_.splice(entries_.begin(), entries_, it);
        return it->parsed;
      }
      // A kept file that could not be watched is stamped on every call without trying again,
      // until it changes and is read anew.
      watchable = it->watch != nullptr;
      break;
    }
  }
  // The watch is armed before the stamp is taken, and the stamp before the file is read: a
  // change made after either shows at the next call, in the watch or in the stamp.
  auto watch = watchable ? system::PathWatch::arm(path, system::PathWatch::Covers::name_and_contents) : nullptr;
  FileStamp stamp;
  bool stamped = stamp_of(path, stamp);
  if (stamped) {
    system::MutexLock lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->path != path || !(it->stamp == stamp)) continue;
      it->watch = std::move(watch);
      entries_.splice(entries_.begin(), entries_, it);
      return it->parsed;
    }
  }
  // The file is read anew: one that could not be watched before is tried again, armed before a
  // fresh stamp so that the order above holds.
  if (!watchable) {
    watch = system::PathWatch::arm(path, system::PathWatch::Covers::name_and_contents);
    stamped = stamp_of(path, stamp);
  }
  // Read outside the lock: a slow file system holds up no other caller.
  auto parsed = std::make_shared<ParsedUdl>();
  parsed->init_string = read_udl_file(path);
  parsed->properties = parse_init_string(parsed->init_string);
  system::MutexLock lock(mutex_);
  ++reads_;
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->path == path) {
      entries_.erase(it);
      break;
    }
  // A file that could not be stamped is used once and not kept.
  if (stamped) {
    entries_.push_front(Entry{path, stamp, parsed, std::move(watch)});
    if (entries_.size() > capacity_) entries_.pop_back();
  }
  return parsed;
}

}  // namespace kelvo::data
