// One HTTP connection of `kelvo serve`: bounded reads with deadlines, the token check, routing,
// the hand-off of database work to a worker and the reply (streamed for a CSV report).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/kelvo/serve_impl.h"

namespace kelvo::tools {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server::Impl& server, std::uint64_t id, tcp::socket socket);
  void start();
  // At a stop: a connection waiting for its next request is closed; one with a request under
  // way goes on until its reply is written.
  void close_if_idle();
  void close();

 private:
  enum class State { waiting, reading_body, working, writing, closed };

  void read_header();
  void on_header(beast::error_code ec);
  void on_body(beast::error_code ec);
  void route();
  void work(std::function<RouteReply()> job);
  void stream_report(ReportRequest request);
  void reply(RouteReply reply, bool keep_alive);
  void after_reply(unsigned status, bool keep_alive);
  void release_body();
  void set_common_headers(http::fields& fields) const;
  // Runs an asynchronous write on the network thread and waits for it: used by a worker
  // thread that streams a report, so no more than one chunk is ever held.
  beast::error_code write_from_worker(std::function<void(std::function<void(beast::error_code)>)> start);

  Server::Impl& server_;
  std::uint64_t id_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  State state_ = State::waiting;
  std::chrono::steady_clock::time_point started_;
  std::string method_, path_;
  std::vector<std::string> members_;
  bool request_keep_alive_ = false;
  std::size_t body_reserved_ = 0;  // this connection's share of Impl::bodies_held
};

}  // namespace kelvo::tools
