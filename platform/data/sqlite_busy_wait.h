// Waiting for a lock that another connection to the same SQLite file holds.
//
// The engine's own timeout sleeps a whole millisecond at the first retry and longer after,
// while a writer here holds the lock for well under a millisecond plus its commit's sync; two
// callers writing at once then spend more time asleep than the lock is held. This wait polls
// in short steps that grow to a millisecond, up to the same overall limit.
#pragma once

#include <chrono>
#include <optional>

struct sqlite3;

namespace kelvo::data {

// How long to sleep before retry number `attempts` (0 for the first) of a lock first refused
// `waited` ago; nothing once the limit is reached. Never sleeps past the limit.
std::optional<std::chrono::microseconds> busy_wait_delay(int attempts, std::chrono::microseconds waited,
                                                         std::chrono::milliseconds limit);

// The wait's state for one connection; it must outlive the handle it is installed on.
struct BusyWait {
  std::chrono::milliseconds limit{0};
  std::chrono::steady_clock::time_point first_refused{};
};

// Makes `db` wait for locks by busy_wait_delay, up to `wait.limit`.
void install_busy_wait(sqlite3* db, BusyWait& wait);

}  // namespace kelvo::data
