// One HTTP connection of `kelvo serve`: bounded reads with deadlines, the token check, routing,
// the hand-off of database work to a worker and the reply (streamed for a CSV report).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/kelvo/serve_impl.h"

namespace kelvo::tools {

// Every member function runs on the network thread (it requires the server's role `network`);
// the database work it hands to a worker touches none of the session's state, and comes back by
// a handler posted to the network thread.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server::Impl& server, std::uint64_t id, tcp::socket socket, net::ip::address peer);
  // The server's ways in, each called on the network thread; each asserts it (the analysis cannot
  // tell that the caller's role is this session's `server_.network`).
  void start();
  // At a stop: a connection waiting for its next request is closed; one with a request under
  // way goes on until its reply is written.
  void close_if_idle();
  void close();

 private:
  enum class State { waiting, reading_body, working, writing, closed };

  void read_header() KELVO_REQUIRES(server_.network);
  void on_header(beast::error_code ec) KELVO_REQUIRES(server_.network);
  void on_body(beast::error_code ec) KELVO_REQUIRES(server_.network);
  void read_body() KELVO_REQUIRES(server_.network);
  void route() KELVO_REQUIRES(server_.network);
  void work(std::function<RouteReply()> job, net::thread_pool& pool) KELVO_REQUIRES(server_.network);
  void stream_report(ReportRequest request) KELVO_REQUIRES(server_.network);
  void reply(RouteReply reply, bool keep_alive) KELVO_REQUIRES(server_.network);
  void after_reply(unsigned status, bool keep_alive) KELVO_REQUIRES(server_.network);
  void release_body() KELVO_REQUIRES(server_.network);
  void set_common_headers(http::fields& fields) const;
  // Sends a spooled reply at the client's pace within the write deadline: in chunks when it has
  // a disposition (a report), with its length otherwise.
  void send_spool(unsigned status, const std::string& content_type, const std::string& disposition,
                  std::shared_ptr<Spool> spool) KELVO_REQUIRES(server_.network);
  void send_piece(std::shared_ptr<Spool> spool, unsigned status, bool keep_alive, bool chunked)
      KELVO_REQUIRES(server_.network);
  void reply_cut_off(unsigned status) KELVO_REQUIRES(server_.network);

  Server::Impl& server_;
  const std::uint64_t id_;
  const net::ip::address peer_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  State state_ KELVO_GUARDED_BY(server_.network) = State::waiting;
  std::chrono::steady_clock::time_point started_ KELVO_GUARDED_BY(server_.network);
  std::string method_ KELVO_GUARDED_BY(server_.network), path_ KELVO_GUARDED_BY(server_.network);
  std::vector<std::string> members_ KELVO_GUARDED_BY(server_.network);
  bool request_keep_alive_ KELVO_GUARDED_BY(server_.network) = false;
  // A HEAD request: its reply carries the headers of the GET reply and no body.
  bool head_ KELVO_GUARDED_BY(server_.network) = false;
  // Chunk extensions and trailer fields count against the header limit with the header itself.
  std::size_t header_bytes_ KELVO_GUARDED_BY(server_.network) = 0;
  std::size_t extension_bytes_ KELVO_GUARDED_BY(server_.network) = 0;
  std::function<void(std::uint64_t, beast::string_view, beast::error_code&)> on_chunk_;
  // This connection's share of Impl::bodies_held.
  std::size_t body_reserved_ KELVO_GUARDED_BY(server_.network) = 0;
};

}  // namespace kelvo::tools
