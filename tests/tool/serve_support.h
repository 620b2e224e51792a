// A `kelvo serve` server on a free loopback port in a thread of the test, and a small HTTP
// client for it: whole requests, raw bytes, and connections held open.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/database_dispatch.h"
#include "tests/server/fixture.h"
#include "tools/kelvo/serve_server.h"

namespace kelvo::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

inline tools::InstanceFactory factory_over(const std::string& udl) {
  return [udl] { return server::make_database_dispatch(udl); };
}

// The server runs until the object goes (or stop_and_wait()); the access log is read after that.
class RunningServer {
 public:
  RunningServer(tools::ServeOptions options, tools::InstanceFactory make,
                std::optional<tools::BearerToken> token = std::nullopt) {
    if (options.listen == "127.0.0.1:8080") options.listen = "127.0.0.1:0";
    server_ = std::make_unique<tools::Server>(options, std::move(make), std::move(token), log_);
    port_ = server_->port();
    thread_ = std::thread([this] { clean_ = server_->run(); });
  }
  ~RunningServer() { stop_and_wait(); }
  std::uint16_t port() const { return port_; }
  // True when every connection ended on its own.
  bool stop_and_wait() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
    return clean_;
  }
  tools::Server& server() { return *server_; }
  std::string log() {
    stop_and_wait();
    return log_.str();
  }

 private:
  std::ostringstream log_;
  std::unique_ptr<tools::Server> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  bool clean_ = false;
};

using Response = http::response<http::string_body>;

inline tcp::socket connect_to(net::io_context& io, std::uint16_t port) {
  tcp::socket socket(io);
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  return socket;
}

// One request on a new connection; the response, or status 0 when the connection ended first.
inline Response send(std::uint16_t port, http::verb verb, const std::string& target, const std::string& body = "",
                     const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  net::io_context io;
  beast::tcp_stream stream(connect_to(io, port));
  stream.expires_after(std::chrono::seconds(30));
  http::request<http::string_body> request{verb, target, 11};
  request.set(http::field::host, "127.0.0.1");
  for (const auto& [name, value] : headers) request.set(name, value);
  if (verb == http::verb::post) {
    request.set(http::field::content_type, "application/json");
    request.body() = body;
    request.prepare_payload();
  }
  Response failed;
  failed.result(0u);  // no reply: the connection ended first
  beast::error_code ec;
  http::write(stream, request, ec);
  if (ec) return failed;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(std::size_t{256} << 20);
  http::read(stream, buffer, parser, ec);
  if (ec) return failed;
  return parser.release();
}

inline Response post_calls(std::uint16_t port, const nlohmann::json& calls,
                           const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  return send(port, http::verb::post, "/dispatch", nlohmann::json{{"calls", calls}}.dump(), headers);
}

// Reads whatever the server sends until it closes the connection (or `wait` passes).
inline std::string read_until_closed(tcp::socket& socket, std::chrono::milliseconds wait, bool& closed) {
  std::string got;
  closed = false;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  socket.non_blocking(true);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    beast::error_code ec;
    const std::size_t n = socket.read_some(net::buffer(buffer), ec);
    if (ec == net::error::would_block) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (ec) {
      closed = true;
      break;
    }
    got.append(buffer, n);
  }
  return got;
}

}  // namespace kelvo::test
