// Waiting for a network socket to be ready, with a deadline: one source file per system.
#pragma once

#include <chrono>

namespace kelvo::data {

enum class SocketWait { Ready, TimedOut, Failed };

// Waits until the socket can be read (for_reading) or written, or the deadline passes.
SocketWait wait_for_socket(int socket, bool for_reading, std::chrono::steady_clock::time_point deadline);

// Whether the socket has something to read at once (data, or the end of the connection),
// without waiting. A failed check says yes: the reader finds out what is wrong.
bool socket_readable_now(int socket);

}  // namespace kelvo::data
