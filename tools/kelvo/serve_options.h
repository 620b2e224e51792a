// The settings of `kelvo serve`: where it listens, its worker pool and every bound on a request.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "tools/kelvo/dispatch_loop.h"

namespace CLI {
class App;
}

namespace kelvo::tools {

// Bounds on one connection and one request. The defaults are stated here and nowhere else;
// each is an option of `kelvo serve` and its --help shows them.
struct ServeLimits {
  // The body of POST /dispatch: the largest request line of `kelvo dispatch` fits.
  std::size_t max_body_bytes = std::size_t{8} << 20;
  // The request line and all header fields together.
  std::size_t max_header_bytes = std::size_t{16} << 10;
  // The request target (path and query).
  std::size_t max_url_bytes = std::size_t{4} << 10;
  // From waiting for a request (an idle keep-alive connection too) to its last header byte.
  std::chrono::milliseconds header_timeout{10'000};
  // From the end of the header to the last body byte.
  std::chrono::milliseconds body_timeout{30'000};
  // Writing one whole reply, a streamed report included.
  std::chrono::milliseconds write_timeout{60'000};
  // Request bodies held at once, all connections together (each counted at its declared length,
  // or at max_body_bytes when sent in chunks); a body beyond it is answered 503 unread.
  std::size_t max_bodies_bytes = std::size_t{256} << 20;
  // Replies made and waiting to be sent, held in memory, all connections together; what does not
  // fit waits in a temporary file. While they hold it all, a new request is answered 503.
  std::size_t max_replies_bytes = std::size_t{256} << 20;
  // The bytes of those temporary files on disk, all connections together. A reply that would
  // pass it is not made: its request is answered 503, to be tried again once replies have gone.
  std::size_t max_spool_bytes = std::size_t{1} << 30;
  // Open connections; one more is answered 503 and closed.
  std::size_t max_connections = 512;
  // What one client address may hold of the two budgets above, so that one address cannot take
  // the whole server: open connections, and request bodies held (counted as above).
  std::size_t max_connections_per_address = 64;
  std::size_t max_bodies_bytes_per_address = std::size_t{32} << 20;
  // Whether the loopback addresses are held to the per-address limits (off when a proxy on this
  // machine forwards every client from 127.0.0.1).
  bool exempt_loopback = false;
  // Calls in one POST /dispatch.
  std::size_t max_calls = 256;
  // Each call's request and reply, as in `kelvo dispatch`; max_reply_bytes also bounds the
  // replies of one request together.
  DispatchLimits dispatch;
};

struct ServeOptions {
  std::string udl;
  // The data service's connection string for the attempt route's own statements (filled by
  // the command from the same data-link file the instances use, not an option).
  std::string connection;
  // ADDR:PORT with a numeric address ([::1]:8080 for IPv6); port 0 takes a free port.
  std::string listen = "127.0.0.1:8080";
  // Threads doing database work; 0 means one per processor (at least two).
  unsigned workers = 0;
  // Bearer token file; the environment variable KELVO_SERVE_TOKEN is read when none is given.
  std::string token_file;
  // An origin allowed to call from a browser page; no CORS header is sent without one.
  std::string cors_origin;
  // After SIGTERM or SIGINT: how long requests under way may take before their connections
  // are closed.
  std::chrono::seconds drain_timeout{20};
  ServeLimits limits;
};

// Registers the `serve` subcommand, filling `options` when it is parsed.
CLI::App* add_serve_command(CLI::App& app, ServeOptions& options);

}  // namespace kelvo::tools
