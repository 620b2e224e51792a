// The listening socket, the table of connections, the access log and the graceful stop.
#include "tools/kelvo/serve_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/automation/hresult.h"
#include "tools/kelvo/serve_session.h"

namespace kelvo::tools {

namespace {

// Bad options and a socket that cannot be opened both end here as one ComError, so a start either
// succeeds or throws. Being noreturn, it lets callers go straight on to use the values they just
// checked.
[[noreturn]] void refuse_start(const std::string& what) {
  throw automation::ComError(automation::hr::invalid_arg, "kelvo serve: " + what);
}

// "127.0.0.1:8080" or "[::1]:8080": numeric addresses only, so no name lookup decides where we listen.
tcp::endpoint parse_listen(const std::string& text) {
  // The last colon splits address from port, because an IPv6 address has colons of its own:
  // "[::1]:8080" gives "[::1]" and "8080".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 >= text.size() || text.size() > 64)
    refuse_start("--listen takes ADDR:PORT, e.g. 127.0.0.1:8080 or [::1]:8080");
  std::string host = text.substr(0, colon);
  const std::string port_text = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  beast::error_code ec;
  const auto address = net::ip::make_address(host, ec);
  if (ec) refuse_start("--listen takes a numeric address, e.g. 127.0.0.1:8080 or [::1]:8080");
  // The order matters: with at most five digits and nothing else, stoul can neither throw nor
  // overflow. "70000" passes the first two tests and fails the third. Port 0 is allowed and lets
  // the system choose one, which address() then reports.
  if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port_text) > 65535)
    refuse_start("--listen takes a port from 0 to 65535");
  return {address, static_cast<unsigned short>(std::stoul(port_text))};
}

std::size_t worker_count(unsigned asked) {
  if (asked) return asked;
  // hardware_concurrency() may return 0 when the count is unknown; the floor of two covers that
  // and single-core machines.
  return std::max(2u, std::thread::hardware_concurrency());
}

// The descriptors this process may open now (its soft limit).
std::size_t descriptor_limit() {
  rlimit limit{};
  // An unlimited or unreadable limit becomes 1048576, a finite number the connection arithmetic
  // can work with.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::size_t{1} << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

// Connections the descriptor limit allows: each takes its socket and, while a large reply waits,
// a spool file; the rest is kept for the listener, the workers' database connections and logs.
std::size_t connections_within(std::size_t descriptors, std::size_t workers) {
  const std::size_t kept = 64 + 4 * workers;
  // With 1024 descriptors and 4 workers, 80 are kept and (1024 - 80) / 2 = 472 connections are
  // allowed. The comparison comes first because the unsigned subtraction would wrap on a small
  // limit; one connection is then still allowed.
  return descriptors > kept + 2 ? (descriptors - kept) / 2 : 1;
}

std::string utc_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Taken from the same clock reading as the seconds, so the two parts of the timestamp cannot
  // disagree.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
  return text;
}

// Running out of descriptors would fail accepts and spool files alike: the connection limit
// stays below what the descriptor limit allows.
ServeOptions within_descriptors(ServeOptions options) {
  ServeLimits& limits = options.limits;
  limits.max_connections =
      std::min(limits.max_connections, connections_within(descriptor_limit(), worker_count(options.workers)));
  // One address can never be allowed more than the whole server, so this follows the lowering of
  // the total.
  limits.max_connections_per_address = std::min(limits.max_connections_per_address, limits.max_connections);
  return options;
}

}  // namespace

Server::Impl::Impl(const ServeOptions& options_, InstanceFactory make_instance_, std::optional<BearerToken> token_,
                   std::ostream& access_log_)
    : options(within_descriptors(options_)),
      make_instance(std::move(make_instance_)),
      token(std::move(token_)),
      access_log(access_log_),
      workers(worker_count(options_.workers)) {}

// Keeps one accept pending at a time: each completion starts the next, directly or after the
// pause. Once stopping is set the chain is not renewed.
void Server::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    on_network_thread();
    if (stopping || ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of file descriptors or the like: wait a moment instead of spinning.
      accept_pause.expires_after(std::chrono::milliseconds(100));
      accept_pause.async_wait([this](beast::error_code e) {
        on_network_thread();
        if (!e && !stopping) accept();
      });
      return;
    }
    // The peer may have disconnected already, and then it has no address to count against; the
    // error code keeps that from throwing.
    beast::error_code peer_ec;
    const net::ip::address peer = socket.remote_endpoint(peer_ec).address();
    AddressShare* share = peer_ec ? nullptr : share_of(peer);
    if (peer_ec) {
      beast::error_code ignored;
      socket.close(ignored);  // gone before it was seen
    } else if (sessions.size() >= options.limits.max_connections ||
               (share && share->connections >= options.limits.max_connections_per_address)) {
      refuse(std::move(socket));
      // share_of() creates an entry for an address it has not seen. A refused connection must not
      // leave an empty one behind, or the table would grow with each new address turned away.
      if (share && share->connections == 0 && share->bodies == 0) by_address.erase(peer);
    } else {
      const std::uint64_t id = next_session++;
      if (share) ++share->connections;
      auto session = std::make_shared<Session>(*this, id, std::move(socket), peer);
      // Registered before start(), since a session may close at once and ended() must find its id.
      // The table holds weak pointers; the handlers a session has pending keep it alive.
      sessions.emplace(id, session);
      session->start();
    }
    accept();
  });
}

void Server::Impl::refuse(tcp::socket socket) {
  // One short write that never waits: a connection over the limit costs no more than this.
  static const std::string busy = [] {
    const std::string body = error_reply_text(automation::hr::fail, "Too many connections, try again");
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nConnection: close\r\n"
           "Retry-After: 1\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }();
  beast::error_code ignored;
  // Non-blocking mode makes the write return at once even if the client does not read, so the
  // network thread is never held up here.
  socket.non_blocking(true, ignored);
  socket.write_some(net::buffer(busy), ignored);
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  // Method and path are empty because the request was never read.
  log("", "", 503, {}, {});
}

// Runs on the network thread. Idle sessions close now, busy ones close after their reply, and
// whatever is still open when the drain time ends is cut off.
void Server::Impl::begin_stop() {
  if (stopping) return;
  stopping = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  signals.cancel(ignored);
  accept_pause.cancel();
  // Closing a session erases it from sessions through ended(), which would break a loop over that
  // table, so strong pointers are collected first.
  std::vector<std::shared_ptr<Session>> open;
  for (auto& [id, weak] : sessions)
    if (auto session = weak.lock()) open.push_back(session);
  for (auto& session : open) session->close_if_idle();
  drain_timer.expires_after(options.drain_timeout);
  drain_timer.async_wait([this](beast::error_code ec) {
    on_network_thread();
    // An error means finish_if_drained() cancelled the timer: everything ended in time.
    if (ec) return;
    // Read before the loop below closes the sessions and empties the table.
    cut_off = !sessions.empty();
    std::vector<std::shared_ptr<Session>> left;
    for (auto& [id, weak] : sessions)
      if (auto session = weak.lock()) left.push_back(session);
    for (auto& session : left) session->close();
    finish_if_drained();
  });
  // With nothing left open, this cancels the timer just armed; otherwise an idle server would wait
  // out the whole drain time.
  finish_if_drained();
}

Server::Impl::AddressShare* Server::Impl::share_of(const net::ip::address& address) {
  // Null means that no per-address limit applies; callers test for it before counting.
  if (options.limits.exempt_loopback && address.is_loopback()) return nullptr;
  return &by_address[address];
}

// Session::close() gives back its body bytes before calling this, so the last connection of an
// address finds both counts at zero and removes the entry. An exempt loopback address has no
// entry, and nothing happens.
void Server::Impl::release_share(const net::ip::address& address) {
  const auto found = by_address.find(address);
  if (found == by_address.end()) return;
  if (found->second.connections) --found->second.connections;
  if (found->second.connections == 0 && found->second.bodies == 0) by_address.erase(found);
}

void Server::Impl::ended(std::uint64_t session) {
  sessions.erase(session);
  finish_if_drained();
}

void Server::Impl::finish_if_drained() {
  // Jobs are counted apart from sessions because a job goes on running after its connection was
  // closed. Its completion handler calls this again, so the last of the two to end finishes the
  // stop.
  if (!stopping || !sessions.empty() || jobs != 0) return;
  drain_timer.cancel();
  keep_running.reset();
}

void Server::Impl::log(const std::string& method, const std::string& path, unsigned status,
                       std::chrono::steady_clock::duration took, const std::vector<std::string>& members) {
  // Rounded below to three decimals: 1.23456 ms is logged as 1.235.
  const double ms = std::chrono::duration<double, std::milli>(took).count();
  nlohmann::json line = {{"time", utc_now()}, {"method", method}, {"path", path}, {"status", status},
                         {"ms", std::round(ms * 1000) / 1000}};
  if (!members.empty()) line["members"] = members;
  // The path comes from the client and may not be valid UTF-8. dump() would throw on that by
  // default; here the bad bytes are replaced.
  access_log << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
}

Server::Server(const ServeOptions& options, InstanceFactory make_instance, std::optional<BearerToken> token,
               std::ostream& access_log)
    : impl_(std::make_unique<Impl>(options, std::move(make_instance), std::move(token), access_log)) {
  const tcp::endpoint endpoint = parse_listen(options.listen);
  // Checked before the socket is opened, so without a token no port outside loopback is ever
  // bound.
  if (!endpoint.address().is_loopback() && !impl_->token)
    refuse_start("listening on " + options.listen +
                 ", which is not a loopback address, needs a bearer token (--token-file or KELVO_SERVE_TOKEN)");
  beast::error_code ec;
  impl_->acceptor.open(endpoint.protocol(), ec);
  // Lets a restarted server bind while old connections on the port are still in TIME_WAIT. Each
  // step runs only if the one before succeeded, so ec keeps the first failure for the message.
  if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) refuse_start("cannot listen on " + options.listen + ": " + ec.message());
}

Server::~Server() {
  // Jobs hold references to the options and the instance factory inside Impl, so both pools must
  // be finished before it is destroyed.
  impl_->workers.join();
  impl_->probes.join();
}

std::string Server::address() const {
  const auto endpoint = impl_->acceptor.local_endpoint();
  const std::string host = endpoint.address().to_string();
  // IPv6 gets its brackets back, so the result is in the form --listen accepts.
  return (endpoint.address().is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(endpoint.port());
}

std::uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

std::size_t Server::connection_limit() const { return impl_->options.limits.max_connections; }

std::size_t Server::replies_held() const { return impl_->replies.held(); }

std::size_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return descriptor_limit();
  // A soft limit of 1024 under a hard limit of 4096 becomes 4096; an unlimited hard limit is taken
  // as 1048576.
  const rlim_t most = limit.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_max;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= most) return descriptor_limit();
  limit.rlim_cur = most;
  ::setrlimit(RLIMIT_NOFILE, &limit);  // on failure the old limit stays, and is what is used
  return descriptor_limit();
}

// The calling thread becomes the network thread and stays in io.run() until the stop is complete.
bool Server::run(bool stop_on_signals) {
  if (stop_on_signals) {
    impl_->signals.add(SIGTERM);
    impl_->signals.add(SIGINT);
    impl_->signals.async_wait([this](beast::error_code ec, int) {
      impl_->on_network_thread();
      // begin_stop() cancels this wait itself, which arrives here as an error and needs no second
      // stop.
      if (!ec) impl_->begin_stop();
    });
  }
  // The first accept runs on the network thread too, as every handler after it.
  net::post(impl_->io, [impl = impl_.get()] {
    impl->on_network_thread();
    impl->accept();
  });
  impl_->io.run();
  impl_->workers.join();
  impl_->probes.join();
  return impl_->every_connection_ended();
}

void Server::stop() {
  // begin_stop() uses the tables without locks, so it is posted to the network thread instead of
  // being called here.
  net::post(impl_->io, [impl = impl_.get()] {
    impl->on_network_thread();
    impl->begin_stop();
  });
}

int run_serve_command(const ServeOptions& options, InstanceFactory make_instance, std::ostream& err) {
  // Must come before the server is built: its constructor derives the connection limit from the
  // soft limit in force then.
  const std::size_t descriptors = raise_descriptor_limit();
  Server server(options, std::move(make_instance), load_bearer_token(options.token_file), err);
  // In this order: the address comes first, where scripts look for it.
  err << nlohmann::ordered_json{{"listening", server.address()},
                        {"workers", worker_count(options.workers)},
                        {"descriptors", descriptors},
                        {"max_connections", server.connection_limit()}}
             .dump()
      << '\n'
      << std::flush;
  const bool every_request_answered = server.run(true);
  err << nlohmann::json{{"stopped", every_request_answered ? "every request answered"
                                                           : "the drain time ran out; open connections were closed"}}
             .dump()
      << '\n';
  // Exit status 1 tells a supervisor or script that some connections were cut off.
  return every_request_answered ? 0 : 1;
}

}  // namespace kelvo::tools
