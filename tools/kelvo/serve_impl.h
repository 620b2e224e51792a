// What the server's connections share with it: the network objects, the worker pool, the
// table of open connections and the stop state. Private to the serve_*.cpp files.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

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

  // Everything below is used on the network thread only, except the worker pool.
  net::io_context io{1};
  net::executor_work_guard<net::io_context::executor_type> keep_running{io.get_executor()};
  tcp::acceptor acceptor{io};
  net::signal_set signals{io};
  net::steady_timer drain_timer{io};
  net::steady_timer accept_pause{io};
  net::thread_pool workers;
  // The memory of replies made and not yet sent, shared with the workers that fill them.
  ReplyBudget replies{options.limits.max_replies_bytes};
  // The bytes of the spool files on disk, shared the same way.
  ReplyBudget spooled{options.limits.max_spool_bytes};
  // Readiness checks run here, so they never queue behind the workers' database work.
  static constexpr std::size_t max_probes = 4;
  net::thread_pool probes{1};
  std::size_t probes_under_way = 0;
  std::map<std::uint64_t, std::weak_ptr<Session>> sessions;
  std::uint64_t next_session = 0;
  std::size_t jobs = 0;  // requests handed to a worker and not yet back
  std::size_t bodies_held = 0;  // bytes reserved by the connections reading or holding a body
  // What each client address holds now; an address is dropped when it holds nothing.
  struct AddressShare {
    std::size_t connections = 0;
    std::size_t bodies = 0;
  };
  std::map<net::ip::address, AddressShare> by_address;
  bool stopping = false;
  bool cut_off = false;

  void accept();
  void refuse(tcp::socket socket);
  void begin_stop();
  void ended(std::uint64_t session);
  // The share of an address held to the per-address limits, or nullptr for an exempt one.
  AddressShare* share_of(const net::ip::address& address);
  void release_share(const net::ip::address& address);
  void finish_if_drained();
  void log(const std::string& method, const std::string& path, unsigned status,
           std::chrono::steady_clock::duration took, const std::vector<std::string>& members);
};

}  // namespace kelvo::tools
