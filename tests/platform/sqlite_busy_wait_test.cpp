// The wait for a lock held by another connection: short first steps, growing to a
// millisecond, never past the limit.
#include "platform/data/sqlite_busy_wait.h"

#include <gtest/gtest.h>

namespace kelvo::data {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// A row holds one call's arguments and the answer due. An empty expected means the waiting is
// over, which is not the same answer as a delay of zero.
struct DelayCase {
  const char* name;
  int attempts;
  microseconds waited;
  milliseconds limit;
  std::optional<microseconds> expected;
};

// The rows fit 25 microseconds doubled once per attempt: 1 gives 50 and 3 gives 200, while 6 would
// give 1600 and is held to 1000. The time left then cuts the step again: 15000000 less 14999900
// leaves 100.
TEST(SqliteBusyWait, StepsGrowToAMillisecondAndStopAtTheLimit) {
  const DelayCase cases[] = {
      {"first retry is short", 0, microseconds(0), milliseconds(15000), microseconds(25)},
      {"doubles", 1, microseconds(30), milliseconds(15000), microseconds(50)},
      {"doubles again", 3, microseconds(200), milliseconds(15000), microseconds(200)},
      {"capped at a millisecond", 6, microseconds(2000), milliseconds(15000), microseconds(1000)},
      {"stays capped however many retries", 100000, microseconds(14000000), milliseconds(15000), microseconds(1000)},
      {"last step ends at the limit", 50, microseconds(14999900), milliseconds(15000), microseconds(100)},
      {"limit reached", 50, microseconds(15000000), milliseconds(15000), std::nullopt},
      {"past the limit", 50, microseconds(16000000), milliseconds(15000), std::nullopt},
      {"no wait at all with a zero limit", 0, microseconds(0), milliseconds(0), std::nullopt},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ lets the loop go on after a failure, so the trace tells which row failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(busy_wait_delay(c.attempts, c.waited, c.limit), c.expected);
  }
}

}  // namespace
}  // namespace kelvo::data
