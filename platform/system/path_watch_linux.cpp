// Path watches from inotify. One inotify instance serves the whole process; it sits in an epoll
// set with the mount table (/proc/self/mountinfo, which reports a changed mount as a priority
// event), so a single non-blocking epoll_wait tells whether anything has happened since the last
// question. A path is watched along its whole resolution: each directory it runs through is
// watched for changes to the one entry the path takes from it, so a directory renamed or
// replaced, or a symbolic link re-pointed, anywhere on the way is reported like a change to the
// file's own entry.
#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/system/path_text.h"
#include "platform/system/path_watch.h"
#include "platform/system/thread_safety.h"

namespace kelvo::system {

struct PathWatch::State {
  bool changed = false;              // guarded by the watcher's mutex
  std::uint64_t instance = 0;        // the inotify instance its watches belong to
  std::vector<int> watches;          // the watch descriptors its interests are on
};

namespace {

using State = PathWatch::State;

// Changes to a directory that can alter where a path through it leads: its entries (created,
// deleted, renamed, their attributes: a permission taken away stops a look), and the directory
// itself moved or deleted. The kernel adds unmounts and removals of the watch.
constexpr std::uint32_t directory_events =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// Changes to a file itself: data written or cut, attributes, and the file moved or deleted.
constexpr std::uint32_t file_events = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

// File systems whose every change passes through this machine's kernel, so a watch sees it. A
// network file system (or one served by a user program) can change under it unreported.
bool reports_every_change(const std::string& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return false;
  constexpr std::array<std::uint32_t, 8> local = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // xfs
      0x9123683E,  // btrfs
      0x01021994,  // tmpfs
      0x858458F6,  // ramfs
      0xF2F52010,  // f2fs
      0x2FC12FC1,  // zfs
      0x794C7630,  // overlay (a container's own tree)
  };
  const auto type = static_cast<std::uint32_t>(info.f_type);
  return std::find(local.begin(), local.end(), type) != local.end();
}

// One interest in a watch descriptor: a directory entry's name, or empty for the watched object
// itself.
struct Interest {
  std::string name;
  State* state;
};

class Watcher {
 public:
  // Made once and never destroyed: watches may be let go by static objects at exit.
  static Watcher& instance() {
    static Watcher* const watcher = [] {
      auto* made = new Watcher;
      ::pthread_atfork(&Watcher::before_fork, &Watcher::after_fork_in_parent, &Watcher::after_fork_in_child);
      return made;
    }();
    return *watcher;
  }

  Mutex mutex;

  // Opens the instance on first use; false when the system gives none.
  bool ready() KELVO_REQUIRES(mutex) {
    settle_after_fork();
    if (epoll_ >= 0) return true;
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    mounts_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event on_events{};
    on_events.events = EPOLLIN;
    on_events.data.fd = inotify_;
    epoll_event on_mounts{};
    on_mounts.events = EPOLLPRI;
    on_mounts.data.fd = mounts_;
    if (inotify_ < 0 || mounts_ < 0 || epoll_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, inotify_, &on_events) != 0 ||
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, mounts_, &on_mounts) != 0) {
      close_all();
      return false;
    }
    return true;
  }

  std::uint64_t current_instance() KELVO_REQUIRES(mutex) {
    settle_after_fork();
    return instance_;
  }

  // Watches path (the entry name in it, or the object itself when name is empty) for state.
  bool add(State& state, const std::string& path, std::string name, std::uint32_t events) KELVO_REQUIRES(mutex) {
    const int wd = ::inotify_add_watch(inotify_, path.c_str(), events | IN_MASK_ADD | IN_DONT_FOLLOW);
    if (wd < 0) return false;
    interests_[wd].push_back(Interest{std::move(name), &state});
    state.watches.push_back(wd);
    return true;
  }

  // Takes back every interest of state, and the kernel's watches no one else needs.
  void forget(State& state) KELVO_REQUIRES(mutex) {
    settle_after_fork();
    if (state.instance != instance_) return;  // its instance is gone (a forked child)
    for (const int wd : state.watches) {
      auto it = interests_.find(wd);
      if (it == interests_.end()) continue;
      std::erase_if(it->second, [&](const Interest& i) { return i.state == &state; });
      if (it->second.empty()) {
        ::inotify_rm_watch(inotify_, wd);
        interests_.erase(it);
      }
    }
    state.watches.clear();
  }

  // Marks every state that a change reported since the last call concerns.
  void take_reports() KELVO_REQUIRES(mutex) {
    std::array<epoll_event, 2> ready{};
    const int n = ::epoll_wait(epoll_, ready.data(), static_cast<int>(ready.size()), 0);
    if (n < 0 && errno != EINTR) {
      all_changed();
      return;
    }
    for (int i = 0; i < n; ++i) {
      // The mount table's report is taken by asking: it is not repeated until the next change.
      if (ready[static_cast<std::size_t>(i)].data.fd == mounts_) {
        all_changed();
      } else {
        read_events();
      }
    }
  }

 private:
  Watcher() = default;

  void read_events() KELVO_REQUIRES(mutex) {
    alignas(inotify_event) std::array<char, 16384> buffer;
    for (;;) {
      const ssize_t got = ::read(inotify_, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got < 0 && errno != EAGAIN) all_changed();
        return;
      }
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          all_changed();  // reports were dropped: any watch may have missed one
          continue;
        }
        auto it = interests_.find(event->wd);
        if (it == interests_.end()) continue;
        // The name is padded with NULs to its length.
        const std::string_view name = event->len ? std::string_view(event->name) : std::string_view();
        for (Interest& interest : it->second)
          if (name.empty() || interest.name == name) interest.state->changed = true;
        if (event->mask & IN_IGNORED) {
          for (Interest& interest : it->second) interest.state->changed = true;
          interests_.erase(it);  // the kernel dropped the watch (its object is gone)
        }
      }
    }
  }

  void all_changed() KELVO_REQUIRES(mutex) {
    for (auto& [wd, interests] : interests_)
      for (Interest& interest : interests) interest.state->changed = true;
  }

  void close_all() KELVO_REQUIRES(mutex) {
    for (int* fd : {&epoll_, &inotify_, &mounts_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  // A forked child shares the parent's inotify instance: its reads would take reports the
  // parent is owed, and its removals would take the parent's watches. The child only notes the
  // fork (after fork only the simplest calls are safe); its first use of the watcher then lets
  // its copy of the instance go, without touching the instance, and counts every watch it
  // inherited as changed. It starts a new instance when it next arms.
  static void before_fork() KELVO_NO_THREAD_SAFETY_ANALYSIS { instance().mutex.lock(); }
  static void after_fork_in_parent() KELVO_NO_THREAD_SAFETY_ANALYSIS { instance().mutex.unlock(); }
  static void after_fork_in_child() KELVO_NO_THREAD_SAFETY_ANALYSIS {
    Watcher& w = instance();
    w.forked_ = true;
    w.mutex.unlock();
  }

  void settle_after_fork() KELVO_REQUIRES(mutex) {
    if (!forked_) return;
    forked_ = false;
    all_changed();
    interests_.clear();
    close_all();
    ++instance_;
  }

  int inotify_ KELVO_GUARDED_BY(mutex) = -1;
  int mounts_ KELVO_GUARDED_BY(mutex) = -1;
  int epoll_ KELVO_GUARDED_BY(mutex) = -1;
  bool forked_ KELVO_GUARDED_BY(mutex) = false;
  std::uint64_t instance_ KELVO_GUARDED_BY(mutex) = 1;
  std::unordered_map<int, std::vector<Interest>> interests_ KELVO_GUARDED_BY(mutex);
};

// The path's parts, in order.
std::vector<std::string> parts_of(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) parts.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

std::string joined(const std::string& directory, const std::string& name) {
  std::string path = directory;
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// Walks path as the kernel resolves it, watching each directory for the entry taken from it
// before looking at that entry, so a change after the look is reported. False when the walk
// does not end at a regular file or a part cannot be watched completely.
bool watch_resolution(Watcher& watcher, State& state, const std::string& path, PathWatch::Covers covers)
    KELVO_REQUIRES(watcher.mutex) {
  constexpr int max_links = 40;  // as the kernel allows
  std::vector<std::string> pending = parts_of(path);
  std::reverse(pending.begin(), pending.end());  // the next part is at the back
  std::string directory = "/";
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    // The directory reached is free of links, so its parent is the one its name shows.
    if (name == "..") {
      directory = parent_folder(directory);
      continue;
    }
    if (!reports_every_change(directory) ||
        !watcher.add(state, directory, name, directory_events | IN_ONLYDIR))
      return false;
    const std::string entry = joined(directory, name);
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0) return false;
    if (S_ISLNK(info.st_mode)) {
      if (++links > max_links) return false;
      std::array<char, 4096> target{};
      const ssize_t size = ::readlink(entry.c_str(), target.data(), target.size());
      if (size <= 0 || static_cast<std::size_t>(size) >= target.size()) return false;
      const std::string_view to(target.data(), static_cast<std::size_t>(size));
      std::vector<std::string> more = parts_of(to);
      pending.insert(pending.end(), more.rbegin(), more.rend());
      if (to.front() == '/') directory.assign(1, '/');
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      directory = entry;
      continue;
    }
    if (!S_ISREG(info.st_mode) || !pending.empty()) return false;
    return covers == PathWatch::Covers::name ||
           (reports_every_change(entry) && watcher.add(state, entry, std::string(), file_events));
  }
  return false;  // the path ends at a directory
}

}  // namespace

PathWatch::PathWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

PathWatch::~PathWatch() {
  Watcher& watcher = Watcher::instance();
  MutexLock lock(watcher.mutex);
  watcher.forget(*state_);
}

std::shared_ptr<PathWatch> PathWatch::arm(const std::string& path, Covers covers) {
  if (!is_absolute_path(path)) return nullptr;  // relative: it follows the working folder
  auto state = std::make_unique<State>();
  Watcher& watcher = Watcher::instance();
  MutexLock lock(watcher.mutex);
  if (!watcher.ready()) return nullptr;
  state->instance = watcher.current_instance();
  // Reports queued before this watch began are not its concern; taking them now keeps them from
  // marking it changed for something that happened before the caller looks.
  watcher.take_reports();
  if (!watch_resolution(watcher, *state, path, covers)) {
    watcher.forget(*state);
    return nullptr;
  }
  return std::shared_ptr<PathWatch>(new PathWatch(std::move(state)));
}

bool PathWatch::unchanged() {
  Watcher& watcher = Watcher::instance();
  MutexLock lock(watcher.mutex);
  if (state_->changed || state_->instance != watcher.current_instance()) return false;
  watcher.take_reports();
  return !state_->changed;
}

}  // namespace kelvo::system
