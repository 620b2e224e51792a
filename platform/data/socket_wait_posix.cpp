// Waiting for a socket with poll(2).
#include <poll.h>

#include <cerrno>

#include "platform/data/socket_wait.h"

namespace kelvo::data {

SocketWait wait_for_socket(int socket, bool for_reading, std::chrono::steady_clock::time_point deadline) {
  // poll ignores a negative descriptor, so without this test the call would sleep until the
  // deadline.
  if (socket < 0) return SocketWait::Failed;
  pollfd watched{socket, static_cast<short>(for_reading ? POLLIN : POLLOUT), 0};
  for (;;) {
    // Worked out afresh each round, so interrupted calls do not lengthen the wait. Rounding up
    // turns 0.3 ms left into 1; rounding down would give 0 and time out early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return SocketWait::TimedOut;
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready > 0) return SocketWait::Ready;  // errors and hang-ups are for the reader to find
    if (ready == 0) return SocketWait::TimedOut;
    if (errno != EINTR) return SocketWait::Failed;
  }
}

bool socket_readable_now(int socket) {
  pollfd watched{socket, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&watched, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready != 0;
}

}  // namespace kelvo::data
