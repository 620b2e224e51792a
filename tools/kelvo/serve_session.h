// One HTTP connection of `kelvo serve`: bounded reads with deadlines, the token check, routing,
// the hand-off of database work to a worker and the reply (streamed for a CSV report).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/kelvo/serve_impl.h"

namespace kelvo::tools {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server::Impl& server, std::uint64_t id, tcp::socket socket, net::ip::address peer);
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
  void read_body();
  void route();
  void work(std::function<RouteReply()> job, net::thread_pool& pool);
  void stream_report(ReportRequest request);
  void reply(RouteReply reply, bool keep_alive);
  void after_reply(unsigned status, bool keep_alive);
  void release_body();
  void set_common_headers(http::fields& fields) const;
  // Sends a spooled reply at the client's pace within the write deadline: in chunks when it has
  // a disposition (a report), with its length otherwise.
  void send_spool(unsigned status, const std::string& content_type, const std::string& disposition,
                  std::shared_ptr<Spool> spool);
  void send_piece(std::shared_ptr<Spool> spool, unsigned status, bool keep_alive, bool chunked);
  void reply_cut_off(unsigned status);

  Server::Impl& server_;
  std::uint64_t id_;
  net::ip::address peer_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  State state_ = State::waiting;
  std::chrono::steady_clock::time_point started_;
  std::string method_, path_;
  std::vector<std::string> members_;
  bool request_keep_alive_ = false;
  bool head_ = false;  // a HEAD request: its reply carries the headers of the GET reply and no body
  // Chunk extensions and trailer fields count against the header limit with the header itself.
  std::size_t header_bytes_ = 0;
  std::size_t extension_bytes_ = 0;
  std::function<void(std::uint64_t, beast::string_view, beast::error_code&)> on_chunk_;
  std::size_t body_reserved_ = 0;  // this connection's share of Impl::bodies_held
};

}  // namespace kelvo::tools
