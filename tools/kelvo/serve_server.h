// The HTTP server of `kelvo serve`: one network thread, a bounded pool of database workers,
// and a graceful stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "tools/kelvo/serve_options.h"
#include "tools/kelvo/serve_routes.h"
#include "tools/kelvo/serve_token.h"

namespace kelvo::tools {

class Server {
 public:
  // Binds the listening socket at once (throws ComError when it cannot, or when the address is
  // not loopback and there is no token). The access log gets one JSON line per request.
  Server(const ServeOptions& options, InstanceFactory make_instance, std::optional<BearerToken> token,
         std::ostream& access_log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The bound address, e.g. "127.0.0.1:8080" (the real port when 0 was asked for).
  std::string address() const;
  std::uint16_t port() const;
  // Open connections allowed: --max-connections, or fewer when the descriptor limit is lower.
  std::size_t connection_limit() const;
  // Bytes of replies made and held in memory until sent, all connections together (safe from any
  // thread; --max-replies-bytes bounds it).
  std::size_t replies_held() const;

  // Serves until stop() (or, with stop_on_signals, SIGTERM or SIGINT) and until every request
  // under way has been answered or the drain time has run out. Returns true when every
  // connection ended on its own, false when the drain time cut some off.
  bool run(bool stop_on_signals = false);

  // Stops accepting, closes idle connections and lets requests under way finish, then run()
  // returns. Safe from any thread, any number of times.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Raises this process's soft limit on open descriptors to its hard limit; the limit now in force.
std::size_t raise_descriptor_limit();

// `kelvo serve`: raises the descriptor limit, loads the token, starts the server over the data-link file, prints the
// address it listens on as a JSON line on `err`, serves until a signal. The exit status.
int run_serve_command(const ServeOptions& options, InstanceFactory make_instance, std::ostream& err);

}  // namespace kelvo::tools
