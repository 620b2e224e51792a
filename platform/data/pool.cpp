// The session pool: idle sessions per target, bounded, checked before reuse, thread-safe.
#include "platform/data/pool.h"

#include <algorithm>
#include <deque>
#include <map>
#include <vector>

#include "platform/system/thread_safety.h"

namespace kelvo::data {

namespace {

using Clock = std::chrono::steady_clock;

struct IdleSession {
  std::string key;
  std::unique_ptr<Session> session;
  Clock::time_point since;
};

// Closes a session outside the pool's lock: closing a server session may wait on the network.
// A session's destructor never throws (destructors are noexcept), so closing is just letting go.
void close_quietly(std::unique_ptr<Session> session) noexcept { session.reset(); }

void close_all(std::vector<std::unique_ptr<Session>>& sessions) noexcept {
  for (auto& s : sessions) close_quietly(std::move(s));
}

// Rolls back what a call left open; a session whose rollback fails stays in its transaction
// and so is not kept.
void undo_open_transaction(Session& session) noexcept {
  try {
    if (session.in_transaction()) session.rollback();
  } catch (...) {
  }
}

// Whether a session may serve another call. A check that throws counts as a failed check.
bool fit_for_reuse(const Session& session) noexcept {
  try {
    return session.healthy() && !session.in_transaction();
  } catch (...) {
    return false;
  }
}

// Whether a session given back may wait in the pool; checkout checks it fully before reuse.
bool fit_to_keep(const Session& session) noexcept {
  try {
    return session.fit_to_keep() && !session.in_transaction();
  } catch (...) {
    return false;
  }
}

}  // namespace

struct SessionPool::State {
  mutable system::Mutex mutex;
  bool enabled KELVO_GUARDED_BY(mutex) = true;
  Limits limits KELVO_GUARDED_BY(mutex);
  Stats stats KELVO_GUARDED_BY(mutex);
  // Oldest first: checkout takes the newest of a key (warmest), eviction the oldest overall.
  std::deque<IdleSession> idle KELVO_GUARDED_BY(mutex);
};

SessionPool::SessionPool() : state_(std::make_unique<State>()) {}

SessionPool& SessionPool::instance() {
  // Never destroyed: a lease (a report's recordset, say) may be let go during exit after the
  // pool's own static objects are gone. At exit the idle sessions are closed and the pool is
  // turned off, so a session given back later is closed at once instead of being kept.
  static SessionPool* const pool = new SessionPool;
  static const struct CloseAtExit {
    ~CloseAtExit() {
      try {
        pool->set_enabled(false);
      } catch (...) {
      }
    }
  } close_at_exit;
  return *pool;
}

std::string SessionPool::key_of(const ConnectionTarget& target) {
  return target.base_folder + '\n' + target.init_string;
}

std::unique_ptr<Session> SessionPool::checkout(const ConnectionTarget& target, const std::string& key) {
  // Sessions found stale or failed are closed only after the lock is let go: closing one
  // may wait on the network, and every other caller's checkout needs the lock.
  std::vector<std::unique_ptr<Session>> discarded;
  for (;;) {
    std::unique_ptr<Session> candidate;
    {
      system::MutexLock lock(state_->mutex);
      const auto now = Clock::now();
      for (auto it = state_->idle.begin(); it != state_->idle.end();) {
        if (now - it->since > state_->limits.max_idle) {
          discarded.push_back(std::move(it->session));
          ++state_->stats.discarded;
          it = state_->idle.erase(it);
        } else {
          ++it;
        }
      }
      for (auto it = state_->idle.rbegin(); it != state_->idle.rend(); ++it) {
        if (it->key != key) continue;
        candidate = std::move(it->session);
        state_->idle.erase(std::next(it).base());
        break;
      }
    }
    if (!candidate) break;
    // A session whose server went away while it sat idle (a restart) fails this check
    // without a round trip; it is closed and the next one is tried.
    if (fit_for_reuse(*candidate)) {
      {
        system::MutexLock lock(state_->mutex);
        ++state_->stats.reused;
      }
      close_all(discarded);
      return candidate;
    }
    discarded.push_back(std::move(candidate));
    system::MutexLock lock(state_->mutex);
    ++state_->stats.discarded;
  }
  close_all(discarded);
  std::unique_ptr<Session> fresh = open_session(target);
  system::MutexLock lock(state_->mutex);
  ++state_->stats.opened;
  return fresh;
}

void SessionPool::give_back(const std::string& key, std::unique_ptr<Session> session) noexcept {
  if (!session) return;
  // Whatever fails while a session is taken back (its own checks, a full memory), the
  // session is discarded: a lease returns it from a destructor, which must not throw.
  IdleSession entry;
  std::vector<std::unique_ptr<Session>> closing;
  bool failed = false;
  try {
    undo_open_transaction(*session);
    const bool fit = fit_to_keep(*session);
    entry.key = key;
    entry.since = Clock::now();
    system::MutexLock lock(state_->mutex);
    if (!state_->enabled || !fit) {
      if (state_->enabled) ++state_->stats.discarded;
    } else if (std::count_if(state_->idle.begin(), state_->idle.end(),
                             [&](const IdleSession& s) { return s.key == key; }) <
               static_cast<std::ptrdiff_t>(state_->limits.idle_per_key)) {
      entry.session = std::move(session);
      state_->idle.push_back(std::move(entry));  // on failure the entry keeps the session
      while (state_->idle.size() > state_->limits.idle_total) {
        closing.push_back(std::move(state_->idle.front().session));
        state_->idle.pop_front();
      }
    }
  } catch (...) {
    failed = true;
  }
  if (failed && (session || entry.session)) {
    try {
      system::MutexLock lock(state_->mutex);
      ++state_->stats.discarded;
    } catch (...) {
    }
  }
  close_quietly(std::move(session));
  close_quietly(std::move(entry.session));
  close_all(closing);
}

void SessionPool::clear() {
  std::deque<IdleSession> closing;
  {
    system::MutexLock lock(state_->mutex);
    closing.swap(state_->idle);
  }
  for (auto& s : closing) close_quietly(std::move(s.session));
}

void SessionPool::clear(const std::string& key) {
  std::vector<std::unique_ptr<Session>> closing;
  {
    system::MutexLock lock(state_->mutex);
    for (auto it = state_->idle.begin(); it != state_->idle.end();) {
      if (it->key == key) {
        closing.push_back(std::move(it->session));
        it = state_->idle.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& s : closing) close_quietly(std::move(s));
}

void SessionPool::set_enabled(bool enabled) {
  {
    system::MutexLock lock(state_->mutex);
    state_->enabled = enabled;
  }
  if (!enabled) clear();
}

bool SessionPool::enabled() const {
  system::MutexLock lock(state_->mutex);
  return state_->enabled;
}

void SessionPool::set_limits(const Limits& limits) {
  std::deque<IdleSession> closing;
  {
    system::MutexLock lock(state_->mutex);
    state_->limits = limits;
    closing.swap(state_->idle);  // re-applied from empty: simplest way to honour smaller bounds
  }
  for (auto& s : closing) close_quietly(std::move(s.session));
}

SessionPool::Limits SessionPool::limits() const {
  system::MutexLock lock(state_->mutex);
  return state_->limits;
}

SessionPool::Stats SessionPool::stats() const {
  system::MutexLock lock(state_->mutex);
  Stats s = state_->stats;
  s.idle = state_->idle.size();
  return s;
}

void SessionPool::reset_stats() {
  system::MutexLock lock(state_->mutex);
  state_->stats = Stats{};
}

}  // namespace kelvo::data
