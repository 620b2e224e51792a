// The per-process session pool under Connection::Open: idle engine sessions kept per
// data-link target, so a call costs its queries rather than a new engine session.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/data/connection.h"

namespace kelvo::data {

class SessionPool {
 public:
  struct Limits {
    std::size_t idle_per_key = 4;   // idle sessions kept for one target
    std::size_t idle_total = 16;    // idle sessions kept for all targets together
    std::chrono::seconds max_idle{300};  // an idle session older than this is closed
  };

  struct Stats {
    std::size_t idle = 0;       // sessions waiting in the pool now
    std::size_t opened = 0;     // engine sessions opened through the pool
    std::size_t reused = 0;     // checkouts served from the pool
    std::size_t discarded = 0;  // sessions closed because they had failed or were stale
  };

  // The one pool of this process.
  static SessionPool& instance();

  // The pool's key for a target: its init string and the folder that relative data sources
  // are taken from, so the same text in two data-link files of different folders never shares.
  static std::string key_of(const ConnectionTarget& target);

  // A live session for the target: an idle one that still answers, or a new one.
  std::unique_ptr<Session> checkout(const ConnectionTarget& target, const std::string& key);

  // Takes a session back after use. Anything left open is rolled back; a session that failed,
  // stays in a transaction, or finds the pool full is closed instead. Never throws: a failure
  // while taking it back discards the session. Sessions are closed outside the pool's lock.
  void give_back(const std::string& key, std::unique_ptr<Session> session) noexcept;

  // Closes every idle session (all targets, or the one key).
  void clear();
  void clear(const std::string& key);

  // Off: every checkout opens a new session and every give_back closes it (for comparison).
  void set_enabled(bool enabled);
  bool enabled() const;
  void set_limits(const Limits& limits);
  Limits limits() const;
  Stats stats() const;
  void reset_stats();

 private:
  SessionPool();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kelvo::data
