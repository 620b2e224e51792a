// The session pool: idle sessions per target, bounded, checked before reuse, thread-safe.
#include "platform/data/pool.h"

#include <deque>
#include <map>
#include <mutex>

namespace kelvo::data {

namespace {

using Clock = std::chrono::steady_clock;

struct IdleSession {
  std::string key;
  std::unique_ptr<Session> session;
  Clock::time_point since;
};

// Closes a session outside the pool's lock: closing a server session may wait on the network.
void close_quietly(std::unique_ptr<Session> session) {
  try {
    session.reset();
  } catch (...) {
  }
}

}  // namespace

struct SessionPool::State {
  mutable std::mutex mutex;
  bool enabled = true;
  Limits limits;
  Stats stats;
  // Oldest first: checkout takes the newest of a key (warmest), eviction the oldest overall.
  std::deque<IdleSession> idle;
};

SessionPool::SessionPool() : state_(std::make_unique<State>()) {}

SessionPool& SessionPool::instance() {
  static SessionPool pool;
  return pool;
}

std::string SessionPool::key_of(const ConnectionTarget& target) {
  return target.base_folder + '\n' + target.init_string;
}

std::unique_ptr<Session> SessionPool::checkout(const ConnectionTarget& target, const std::string& key) {
  std::vector<std::unique_ptr<Session>> stale;
  for (;;) {
    std::unique_ptr<Session> candidate;
    {
      std::lock_guard lock(state_->mutex);
      const auto now = Clock::now();
      for (auto it = state_->idle.begin(); it != state_->idle.end();) {
        if (now - it->since > state_->limits.max_idle) {
          stale.push_back(std::move(it->session));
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
    if (candidate->healthy() && !candidate->in_transaction()) {
      std::lock_guard lock(state_->mutex);
      ++state_->stats.reused;
      for (auto& s : stale) close_quietly(std::move(s));
      return candidate;
    }
    std::lock_guard lock(state_->mutex);
    ++state_->stats.discarded;
    stale.push_back(std::move(candidate));
  }
  for (auto& s : stale) close_quietly(std::move(s));
  std::unique_ptr<Session> fresh = open_session(target);
  std::lock_guard lock(state_->mutex);
  ++state_->stats.opened;
  return fresh;
}

void SessionPool::give_back(const std::string& key, std::unique_ptr<Session> session) {
  if (!session) return;
  if (session->in_transaction()) {
    try {
      session->rollback();
    } catch (...) {
    }
  }
  std::vector<std::unique_ptr<Session>> closing;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->enabled || !session->healthy() || session->in_transaction()) {
      if (state_->enabled) ++state_->stats.discarded;
      closing.push_back(std::move(session));
    } else {
      std::size_t same_key = 0;
      for (const auto& s : state_->idle) same_key += s.key == key;
      if (same_key >= state_->limits.idle_per_key) {
        closing.push_back(std::move(session));
      } else {
        state_->idle.push_back(IdleSession{key, std::move(session), Clock::now()});
        while (state_->idle.size() > state_->limits.idle_total) {
          closing.push_back(std::move(state_->idle.front().session));
          state_->idle.pop_front();
        }
      }
    }
  }
  for (auto& s : closing) close_quietly(std::move(s));
}

void SessionPool::clear() {
  std::deque<IdleSession> closing;
  {
    std::lock_guard lock(state_->mutex);
    closing.swap(state_->idle);
  }
  for (auto& s : closing) close_quietly(std::move(s.session));
}

void SessionPool::clear(const std::string& key) {
  std::vector<std::unique_ptr<Session>> closing;
  {
    std::lock_guard lock(state_->mutex);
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
    std::lock_guard lock(state_->mutex);
    state_->enabled = enabled;
  }
  if (!enabled) clear();
}

bool SessionPool::enabled() const {
  std::lock_guard lock(state_->mutex);
  return state_->enabled;
}

void SessionPool::set_limits(const Limits& limits) {
  std::deque<IdleSession> closing;
  {
    std::lock_guard lock(state_->mutex);
    state_->limits = limits;
    closing.swap(state_->idle);  // re-applied from empty: simplest way to honour smaller bounds
  }
  for (auto& s : closing) close_quietly(std::move(s.session));
}

SessionPool::Limits SessionPool::limits() const {
  std::lock_guard lock(state_->mutex);
  return state_->limits;
}

SessionPool::Stats SessionPool::stats() const {
  std::lock_guard lock(state_->mutex);
  Stats s = state_->stats;
  s.idle = state_->idle.size();
  return s;
}

void SessionPool::reset_stats() {
  std::lock_guard lock(state_->mutex);
  state_->stats = Stats{};
}

}  // namespace kelvo::data
