// Each bound of `kelvo serve` tried once: the refusal it gets, and the server still answering
// others afterwards.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/automation/hresult.h"
#include "tests/tool/serve_support.h"

namespace kelvo::test {
namespace {

using namespace std::chrono_literals;

bool still_serves(std::uint16_t port) { return send(port, http::verb::get, "/health").result_int() == 200; }

// The status line of what a raw request gets, or "" when the connection closes without a reply.
std::string raw_status(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds wait = 5000ms) {
  net::io_context io;
  tcp::socket socket = connect_to(io, port);
  net::write(socket, net::buffer(bytes));
  bool closed = false;
  const std::string got = read_until_closed(socket, wait, closed);
  return got.substr(0, got.find("\r\n"));
}

class ServeLimits : public testing::Test {
 protected:
  ServeLimits() {
    options_.limits.max_body_bytes = 1000;
    options_.limits.max_header_bytes = 2048;
    options_.limits.max_url_bytes = 300;
    options_.limits.header_timeout = 400ms;
    options_.limits.body_timeout = 400ms;
    options_.limits.max_connections = 4;
  }
  void start() { server_ = std::make_unique<RunningServer>(options_, factory_over(quiz_.udl_path())); }
  std::uint16_t port() const { return server_->port(); }

  QuizDatabase quiz_;
  tools::ServeOptions options_;
  std::unique_ptr<RunningServer> server_;
};

TEST_F(ServeLimits, OversizedBodyIs413BeforeItIsRead) {
  start();
  const std::string declared = "POST /dispatch HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n";
  EXPECT_EQ(raw_status(port(), declared), "HTTP/1.1 413 Payload Too Large");
  // Sent in chunks with no length declared: refused as it passes the limit.
  const std::string chunked = "POST /dispatch HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" +
                              std::string(1000, ' ') + "\r\n1\r\n \r\n0\r\n\r\n";
  EXPECT_EQ(raw_status(port(), chunked), "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(post_calls(port(), nlohmann::json::parse(R"([{"member":"CheckRDS"}])")).result_int(), 200);
}

TEST_F(ServeLimits, OversizedHeaderAndUrlAreRefused) {
  start();
  EXPECT_EQ(raw_status(port(), "GET /health HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(3000, 'p') + "\r\n\r\n"),
            "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(raw_status(port(), "GET /health?" + std::string(400, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n"),
            "HTTP/1.1 414 URI Too Long");
  EXPECT_TRUE(still_serves(port()));
}

TEST_F(ServeLimits, SlowHeadersAndSlowBodiesAreCutOffAtTheirDeadline) {
  start();
  net::io_context io;
  for (const std::string& partial : {std::string("GET /health HTTP/1.1\r\nHost: x\r\n"),
                                     std::string("POST /dispatch HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{")}) {
    tcp::socket socket = connect_to(io, port());
    net::write(socket, net::buffer(partial));
    const auto began = std::chrono::steady_clock::now();
    bool closed = false;
    read_until_closed(socket, 5000ms, closed);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(closed) << partial;
    EXPECT_LT(took, 2000ms) << partial;
    EXPECT_GE(took, 300ms) << partial;
  }
  EXPECT_TRUE(still_serves(port()));
  const std::string log = server_->log();
  EXPECT_NE(log.find(R"("status":408)"), std::string::npos) << log;
}

TEST_F(ServeLimits, AConnectionOverTheLimitGets503AndTheOthersGoOn) {
  start();
  net::io_context io;
  std::vector<tcp::socket> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(connect_to(io, port()));
    net::write(held.back(), net::buffer(std::string("GET /health HTTP/1.1\r\nHost: x\r\n\r\n")));
    http::response<http::string_body> response;
    beast::flat_buffer buffer;
    http::read(held.back(), buffer, response);  // answered, and kept open
    ASSERT_EQ(response.result_int(), 200);
  }
  EXPECT_EQ(raw_status(port(), "GET /health HTTP/1.1\r\nHost: x\r\n\r\n"), "HTTP/1.1 503 Service Unavailable");
  held.pop_back();  // one closes: a new connection is served again
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    served = still_serves(port());
    if (!served) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(served);
}

TEST_F(ServeLimits, BodiesHeldTogetherAreBoundedAndTheirShareIsGivenBack) {
  options_.limits.max_bodies_bytes = 1500;
  options_.limits.body_timeout = 5000ms;
  start();
  net::io_context io;
  tcp::socket slow = connect_to(io, port());
  net::write(slow, net::buffer(std::string("POST /dispatch HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{")));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(raw_status(port(), "POST /dispatch HTTP/1.1\r\nHost: x\r\nContent-Length: 600\r\n\r\n" + std::string(600, ' ')),
            "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(post_calls(port(), nlohmann::json::parse(R"([{"member":"CheckRDS"}])")).result_int(), 200)
      << "a small body still fits beside the held one";
  slow.close();
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    served = raw_status(port(), "POST /dispatch HTTP/1.1\r\nHost: x\r\nContent-Length: 600\r\n\r\n" +
                                    std::string(600, ' ')) == "HTTP/1.1 400 Bad Request";
    if (!served) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(served) << "the closed connection's share is free again";
}

TEST(ServeToken, ANonLoopbackAddressNeedsTheToken) {
  QuizDatabase quiz;
  tools::ServeOptions options;
  options.listen = "0.0.0.0:0";
  EXPECT_THROW(tools::Server(options, factory_over(quiz.udl_path()), std::nullopt, std::cerr), automation::ComError);

  const std::string token = "correct-horse-battery-staple-0123456789";
  RunningServer server(options, factory_over(quiz.udl_path()), tools::BearerToken::from_text(token));
  for (const auto& [name, header] : std::vector<std::pair<const char*, std::string>>{
           {"missing", ""},
           {"wrong", "Bearer correct-horse-battery-staple-0123456788"},
           {"prefix", "Bearer correct-horse-battery-staple-012345678"},
           {"longer", "Bearer " + token + "x"},
           {"other_scheme", "Basic " + token},
           {"no_space", "Bearer" + token}}) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!header.empty()) headers.emplace_back("Authorization", header);
    const Response response = send(server.port(), http::verb::get, "/health", "", headers);
    EXPECT_EQ(response.result_int(), 401) << name;
    EXPECT_EQ(response[http::field::www_authenticate], "Bearer") << name;
    // Refused before the body is read, on every route.
    EXPECT_EQ(post_calls(server.port(), nlohmann::json::parse(R"([{"member":"CheckRDS"}])"), headers).result_int(), 401)
        << name;
  }
  const Response allowed = send(server.port(), http::verb::get, "/health", "", {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(allowed.result_int(), 200);
  EXPECT_EQ(server.log().find(token), std::string::npos) << "the token is never logged";
}

TEST(ServeToken, IsReadFromAPrivateFileOrTheEnvironmentAndBadOnesAreRefused) {
  TempFolder folder;
  auto write = [&](const std::string& name, const std::string& text, mode_t mode) {
    std::ofstream(folder.file(name)) << text;
    ::chmod(folder.file(name).c_str(), mode);
    return folder.file(name);
  };
  const std::string token = "0123456789abcdef-token";
  auto good = tools::load_bearer_token(write("good", token + "\n", 0600));
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->accepts("Bearer " + token));
  EXPECT_FALSE(good->accepts("Bearer " + token + "\n"));
  for (const auto& [name, text, mode] : std::vector<std::tuple<std::string, std::string, mode_t>>{
           {"world_readable", token, 0644}, {"short", "short-token", 0600}, {"blank_inside", "0123456789 abcdef", 0600},
           {"empty", "", 0600}, {"too_big", std::string(5000, 'a'), 0600}})
    EXPECT_THROW(tools::load_bearer_token(write(name, text, mode)), automation::ComError) << name;
  EXPECT_THROW(tools::load_bearer_token(folder.path()), automation::ComError) << "a folder";

  ::setenv("KELVO_SERVE_TOKEN", token.c_str(), 1);
  auto from_env = tools::load_bearer_token("");
  ASSERT_TRUE(from_env);
  EXPECT_TRUE(from_env->accepts("Bearer " + token));
  EXPECT_EQ(std::getenv("KELVO_SERVE_TOKEN"), nullptr) << "taken out of the environment";
  EXPECT_FALSE(tools::load_bearer_token(""));
}

}  // namespace
}  // namespace kelvo::test
