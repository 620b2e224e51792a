/*
 * SQLite calls wait_for_lock whenever a lock is refused; it asks busy_wait_delay for the next
 * pause, sleeps and has the engine retry, until the limit in BusyWait is used up.
 */
#include "platform/data/sqlite_busy_wait.h"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

namespace kelvo::data {

namespace {

constexpr std::chrono::microseconds first_step{25};
constexpr std::chrono::microseconds longest_step{1000};

// The engine's busy callback: non-zero to retry, zero to give up (the step reports busy).
int wait_for_lock(void* state, int attempts) {
  auto& wait = *static_cast<BusyWait*>(state);
  const auto now = std::chrono::steady_clock::now();
  // The engine counts from 0 again for each new wait, which restarts the clock.
  if (attempts == 0) wait.first_refused = now;
  const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(now - wait.first_refused);
  const auto delay = busy_wait_delay(attempts, waited, wait.limit);
  if (!delay) return 0;
  std::this_thread::sleep_for(*delay);
  return 1;
}

}  // namespace

std::optional<std::chrono::microseconds> busy_wait_delay(int attempts, std::chrono::microseconds waited,
                                                         std::chrono::milliseconds limit) {
  if (attempts < 0 || waited >= limit) return std::nullopt;
  // 25, 50, 100 ... µs, then a millisecond at a time.
  const int doublings = std::min(attempts, 6);
  // Attempt 5 gives 25 * 32 = 800 µs; attempt 6 gives 1600, cut to 1000, as for all later ones.
  const auto step = std::min(first_step * (1 << doublings), longest_step);
  // With 300 µs left, a 1000 µs step shrinks to 300.
  return std::min<std::chrono::microseconds>(step, limit - waited);
}

void install_busy_wait(sqlite3* db, BusyWait& wait) { sqlite3_busy_handler(db, wait_for_lock, &wait); }

}  // namespace kelvo::data
