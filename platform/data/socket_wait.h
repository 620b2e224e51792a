// Waiting for a network socket to be ready, with a deadline: one source file per system.
#pragma once

#include <chrono>

namespace kelvo::data {

enum class SocketWait { Ready, TimedOut, Failed };

// Waits until the socket can be read (for_reading) or written, or the deadline passes.
SocketWait wait_for_socket(int socket, bool for_reading, std::chrono::steady_clock::time_point deadline);

}  // namespace kelvo::data
