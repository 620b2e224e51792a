// What the server's connections share with it: the network objects, the worker pool, the
// table of open connections and the stop state. Private to the serve_*.cpp files.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cassert>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/system/thread_safety.h"
#include "tools/kelvo/serve_server.h"
#include "tools/kelvo/serve_spool.h"

namespace kelvo::tools {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

class Session;

struct Server::Impl {
  Impl(const ServeOptions& options, InstanceFactory make_instance, std::optional<BearerToken> token,
       std::ostream& access_log);

  // Set at construction and never changed, so the workers read them without a lock.
  const ServeOptions options;
  const InstanceFactory make_instance;
  const std::optional<BearerToken> token;
  std::ostream& access_log;

  // The network thread: the one thread that runs `io`. The tables and counters below are its
  // alone (guarded by the role `network`); a worker reaches them only by posting to `io`.
  system::ThreadRole network;
  // States that the caller is a handler run by `io` (checked at run time in debug builds): the
  // first line of every handler and callback that comes onto the network thread.
  void on_network_thread() KELVO_ASSERT_CAPABILITY(network) {
    assert(io.get_executor().running_in_this_thread());
  }

  net::io_context io{1};
  net::executor_work_guard<net::io_context::executor_type> keep_running{io.get_executor()};
  tcp::acceptor acceptor{io};
  net::signal_set signals{io};
  net::steady_timer drain_timer{io};
  net::steady_timer accept_pause{io};
  // Posted to from the network thread, run on threads of its own.
  net::thread_pool workers;
  // The memory of replies made and not yet sent, and the bytes of their spool files: shared with
  // the workers that fill them, so atomic, not guarded.
  ReplyBudget replies{options.limits.max_replies_bytes};
  ReplyBudget spooled{options.limits.max_spool_bytes};
  // Readiness checks run here, so they never queue behind the workers' database work.
  static constexpr std::size_t max_probes = 4;
  net::thread_pool probes{1};
  std::size_t probes_under_way KELVO_GUARDED_BY(network) = 0;
  std::map<std::uint64_t, std::weak_ptr<Session>> sessions KELVO_GUARDED_BY(network);
  std::uint64_t next_session KELVO_GUARDED_BY(network) = 0;
  std::size_t jobs KELVO_GUARDED_BY(network) = 0;  // requests handed to a worker and not yet back
  // Bytes reserved by the connections reading or holding a body.
  std::size_t bodies_held KELVO_GUARDED_BY(network) = 0;
  // What each client address holds now; an address is dropped when it holds nothing.
  struct AddressShare {
    std::size_t connections = 0;
    std::size_t bodies = 0;
  };
  std::map<net::ip::address, AddressShare> by_address KELVO_GUARDED_BY(network);
  bool stopping KELVO_GUARDED_BY(network) = false;
  // Set when the drain time cut connections off; read by run() once `io` has stopped.
  bool cut_off KELVO_GUARDED_BY(network) = false;

  // Whether the drain time cut no connection off. Read once io.run() has returned: no handler
  // runs any more, so the network thread's state is the caller's to read.
  bool every_connection_ended() const KELVO_NO_THREAD_SAFETY_ANALYSIS { return !cut_off; }

  void accept() KELVO_REQUIRES(network);
  void refuse(tcp::socket socket) KELVO_REQUIRES(network);
  void begin_stop() KELVO_REQUIRES(network);
  void ended(std::uint64_t session) KELVO_REQUIRES(network);
  // The share of an address held to the per-address limits, or nullptr for an exempt one.
  AddressShare* share_of(const net::ip::address& address) KELVO_REQUIRES(network);
  void release_share(const net::ip::address& address) KELVO_REQUIRES(network);
  void finish_if_drained() KELVO_REQUIRES(network);
  void log(const std::string& method, const std::string& path, unsigned status,
           std::chrono::steady_clock::duration took, const std::vector<std::string>& members) KELVO_REQUIRES(network);
};

}  // namespace kelvo::tools
