// Each bound of `kelvo serve` tried once: the refusal it gets, and the server still answering
// others afterwards.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>

#include "platform/automation/hresult.h"
#include "tests/tool/serve_support.h"
#include "tools/kelvo/serve_spool.h"

namespace kelvo::test {
namespace {

using namespace std::chrono_literals;

// Shared closing check: a refusal or cut-off must not have stopped the server from answering a
// plain request.
bool still_serves(std::uint16_t port) { return send(port, http::verb::get, "/health").result_int() == 200; }

// The status line of what a raw request gets, or "" when the connection closes without a reply.
std::string raw_status(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds wait = 5000ms) {
  net::io_context io;
  tcp::socket socket = connect_to(io, port);
  net::write(socket, net::buffer(bytes));
  bool closed = false;
  const std::string got = read_until_closed(socket, wait, closed);
  // With no reply at all, find gives npos and substr then returns the whole, still empty, string.
  // `closed` is ignored here, so a status is returned the same way whether the server closed the
  // connection or `wait` ran out.
  return got.substr(0, got.find("\r\n"));
}

// Fixture with bounds small enough to hit with a few hundred bytes or within half a second. A test
// first changes options_ as it needs and then calls start(), because the server is built from
// options_ at that moment. port() dereferences server_, so it may not be called before start().
class ServeLimits : public testing::Test {
 protected:
  ServeLimits() {
    options_.limits.max_body_bytes = 1000;
    options_.limits.max_header_bytes = 2048;
    options_.limits.max_url_bytes = 300;
    // Tests that hold an unfinished request or a silent connection raise these two timeouts first.
    // At 400 ms the held connection could be cut off, and its share given back, before the
    // assertion about it runs.
    options_.limits.header_timeout = 400ms;
    options_.limits.body_timeout = 400ms;
    options_.limits.max_connections = 4;
  }
  void start() { server_ = std::make_unique<RunningServer>(options_, factory_over(quiz_.udl_path())); }
  std::uint16_t port() const { return server_->port(); }

  // Members are destroyed in reverse order, so server_ goes first and the database it was given
  // the path of is still there while it shuts down. Keep quiz_ declared before server_.
  QuizDatabase quiz_;
  tools::ServeOptions options_;
  std::unique_ptr<RunningServer> server_;
};

TEST_F(ServeLimits, OversizedBodyIs413BeforeItIsRead) {
  start();
  // One byte over the limit of 1000, and none of the body is sent. A server that waited for the
  // body would run into the body timeout, so a 413 here has to come from the declared length
  // alone.
  const std::string declared = "POST /dispatch HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n";
  EXPECT_EQ(raw_status(port(), declared), "HTTP/1.1 413 Payload Too Large");
  // Sent in chunks with no length declared: refused as it passes the limit.
  const std::string chunked = "POST /dispatch HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" +
                              std::string(1000, ' ') + "\r\n1\r\n \r\n0\r\n\r\n";
  // The chunk size 3e8 is hexadecimal for 1000, so the first chunk fills the limit exactly and is
  // still allowed. The one-byte chunk after it brings the total to 1001 and causes the refusal.
  EXPECT_EQ(raw_status(port(), chunked), "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(post_calls(port(), nlohmann::json::parse(R"([{"member":"CheckRDS"}])")).result_int(), 200);
}

TEST_F(ServeLimits, OversizedHeaderAndUrlAreRefused) {
  start();
  // The padding alone is 3000 bytes against a header limit of 2048, while the URL stays short, so
  // the answer is 431 and not 414.
  EXPECT_EQ(raw_status(port(), "GET /health HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(3000, 'p') + "\r\n\r\n"),
            "HTTP/1.1 431 Request Header Fields Too Large");
  // The target is 8 + 400 = 408 bytes, over the URL limit of 300, but the whole header stays well
  // below 2048. That way the URL limit is the one that trips.
  EXPECT_EQ(raw_status(port(), "GET /health?" + std::string(400, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n"),
            "HTTP/1.1 414 URI Too Long");
  EXPECT_TRUE(still_serves(port()));
}

TEST_F(ServeLimits, SlowHeadersAndSlowBodiesAreCutOffAtTheirDeadline) {
  start();
  net::io_context io;
  // The first request lacks the blank line that ends its header, so it runs into header_timeout.
  // The second has a complete header but sends 1 of its 100 declared body bytes, so it runs into
  // body_timeout.
  for (const std::string& partial : {std::string("GET /health HTTP/1.1\r\nHost: x\r\n"),
                                     std::string("POST /dispatch HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{")}) {
    tcp::socket socket = connect_to(io, port());
    net::write(socket, net::buffer(partial));
    const auto began = std::chrono::steady_clock::now();
    bool closed = false;
    read_until_closed(socket, 5000ms, closed);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(closed) << partial;
    // Both deadlines are 400 ms. The upper bound lies well under the 5000 ms the client would
    // wait, so it was the server that ended the wait. The lower bound shows that the connection
    // was not dropped at once; it leaves 100 ms of slack because the clock here starts only after
    // the write, when the server's timer may already be running.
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
  // Four is max_connections from the fixture. Reading each reply proves that the connection was
  // accepted and counted, and is not just waiting in the backlog. The sockets stay in `held`
  // because destroying one closes it.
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
  // The server learns of the close in its own time, so the first attempts may still be refused.
  // Fifty tries 20 ms apart allow about a second.
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    served = still_serves(port());
    if (!served) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(served);
}

TEST_F(ServeLimits, BodiesHeldTogetherAreBoundedAndTheirShareIsGivenBack) {
  // The share taken is the declared length, not what has arrived: the slow request sends one byte
  // but counts as 1000. Another 600 would make 1600, over 1500, and is refused, although each body
  // alone is under max_body_bytes.
  options_.limits.max_bodies_bytes = 1500;
  options_.limits.body_timeout = 5000ms;
  start();
  net::io_context io;
  tcp::socket slow = connect_to(io, port());
  net::write(slow, net::buffer(std::string("POST /dispatch HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{")));
  // Gives the server time to read the slow request's header and take its share. Without the pause
  // the 600-byte request could get in first.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(raw_status(port(), "POST /dispatch HTTP/1.1\r\nHost: x\r\nContent-Length: 600\r\n\r\n" + std::string(600, ' ')),
            "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(post_calls(port(), nlohmann::json::parse(R"([{"member":"CheckRDS"}])")).result_int(), 200)
      << "a small body still fits beside the held one";
  slow.close();
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    // 600 spaces are no valid JSON, so 400 is the success sign here: the body was given its share,
    // read to the end and only then rejected for its content. A 503 means that the share of the
    // closed connection is still taken.
    served = raw_status(port(), "POST /dispatch HTTP/1.1\r\nHost: x\r\nContent-Length: 600\r\n\r\n" +
                                    std::string(600, ' ')) == "HTTP/1.1 400 Bad Request";
    if (!served) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(served) << "the closed connection's share is free again";
}

// Everything a raw request gets until the server closes the connection.
std::string raw_reply(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds wait = 5000ms) {
  net::io_context io;
  tcp::socket socket = connect_to(io, port);
  net::write(socket, net::buffer(bytes));
  bool closed = false;
  // Returns once the server closes or `wait` runs out. Callers should therefore end with a request
  // that says Connection: close, or they sit through the server's idle time.
  return read_until_closed(socket, wait, closed);
}

TEST_F(ServeLimits, HeadRepliesCarryTheHeadersOnly) {
  start();
  for (const auto& [target, status] : std::vector<std::pair<std::string, std::string>>{
           {"/health", "HTTP/1.1 200 OK"},
           {"/ready", "HTTP/1.1 200 OK"},
           {"/dispatch", "HTTP/1.1 405 Method Not Allowed"},
           {"/reports/GetTestUserResults?ids=1&format=csv", "HTTP/1.1 405 Method Not Allowed"},
           {"/nothing", "HTTP/1.1 404 Not Found"}}) {
    // A second request follows on the same connection: a body left in the HEAD reply would be
    // read as the start of the next reply.
    const std::string got = raw_reply(port(), "HEAD " + target + " HTTP/1.1\r\nHost: x\r\n\r\n" +
                                                  "GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // Both requests go out in one write, so `got` holds two replies back to back. The first status
    // line belongs to HEAD and must be the one a GET of that target would get, or 405 for routes
    // that do not take it.
    ASSERT_EQ(got.substr(0, got.find("\r\n")), status) << target;
    const std::size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << target;
    EXPECT_NE(got.find("Content-Length: "), std::string::npos) << "the length the body would have: " << target;
    // The second reply must begin right after the blank line that ends the first one, hence end +
    // 4. 22 is the length of the expected status line.
    EXPECT_EQ(got.substr(end + 4, 22), "HTTP/1.1 404 Not Found") << target << "\n" << got;
  }
  EXPECT_TRUE(still_serves(port()));
}

TEST_F(ServeLimits, Http11NeedsExactlyOneHost) {
  start();
  // HTTP/1.1 requires one Host header: none and two are both refused, also on a POST with a body.
  // HTTP/1.0 does not know the rule, so its request without Host passes, and its reply still
  // carries the HTTP/1.1 version.
  for (const auto& [request, status] : std::vector<std::pair<std::string, std::string>>{
           {"GET /health HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"GET /health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"POST /dispatch HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", "HTTP/1.1 400 Bad Request"},
           {"GET /health HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
           {"GET /health HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"}})
    EXPECT_EQ(raw_status(port(), request), status) << request;
  EXPECT_TRUE(still_serves(port()));
}

TEST_F(ServeLimits, TrailersAndChunkExtensionsCountAgainstTheHeaderLimit) {
  start();
  const std::string head = "POST /dispatch HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string body = R"({"calls":[]})";
  // The chunk size c is hexadecimal for 12, the length of `body`. Changing the body means changing
  // this digit, and the one in long_extension below, or the chunks no longer parse.
  const std::string chunk = "c\r\n" + body + "\r\n";
  std::string many_trailers;  // small fields, many of them: each under the limit, together over it
  // The fields are 9, 10 or 11 bytes long depending on the digits of i: 10 x 9 + 90 x 10 + 100 x
  // 11 = 2090 bytes, just over the limit of 2048. Fewer or shorter fields would slip under it.
  for (int i = 0; i < 200; ++i) many_trailers += "X-T" + std::to_string(i) + ": v\r\n";
  for (const auto& [name, request, status] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"one_big_trailer", head + chunk + "0\r\nX-Pad: " + std::string(2500, 'p') + "\r\n\r\n",
            "HTTP/1.1 431 Request Header Fields Too Large"},
           {"many_trailers", head + chunk + "0\r\n" + many_trailers + "\r\n",
            "HTTP/1.1 431 Request Header Fields Too Large"},
           {"long_extension", head + "c;" + std::string(2500, 'e') + "\r\n" + body + "\r\n0\r\n\r\n",
            "HTTP/1.1 431 Request Header Fields Too Large"},
           {"small_trailer", head + chunk + "0\r\nX-Sum: 1\r\n\r\n", "HTTP/1.1 200 OK"}})
    EXPECT_EQ(raw_status(port(), request), status) << name;
  EXPECT_TRUE(still_serves(port()));
}

TEST_F(ServeLimits, ExpectContinueIsAnsweredBeforeTheBodyOrRefusedWithItsStatus) {
  start();
  const std::string body = R"({"calls":[{"member":"CheckRDS"}]})";
  {
    net::io_context io;
    tcp::socket socket = connect_to(io, port());
    net::write(socket, net::buffer("POST /dispatch HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n"));
    // 25 is the exact length of the interim reply with its blank line. net::read fills the buffer
    // and takes no more, so nothing of the final reply is swallowed before http::read parses it.
    std::string interim(25, '\0');
    net::read(socket, net::buffer(interim));
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    // The body is sent only after the interim reply has come. A server that waited for the body
    // before answering would leave the read above stuck until it gave up on the connection.
    net::write(socket, net::buffer(body));
    http::response<http::string_body> response;
    beast::flat_buffer buffer;
    http::read(socket, buffer, response);
    EXPECT_EQ(response.result_int(), 200);
  }
  // None of these requests sends its body. The first line received must already be the final
  // refusal: a 100 Continue ahead of it would be what raw_status returns, and the comparison would
  // fail.
  for (const auto& [request, status] : std::vector<std::pair<std::string, std::string>>{
           {"POST /dispatch HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 1001\r\n\r\n",
            "HTTP/1.1 413 Payload Too Large"},
           {"POST /health HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n",
            "HTTP/1.1 405 Method Not Allowed"},
           {"POST /dispatch HTTP/1.1\r\nHost: x\r\nExpect: 200-ok\r\nContent-Length: 10\r\n\r\n",
            "HTTP/1.1 417 Expectation Failed"}})
    EXPECT_EQ(raw_status(port(), request), status) << request;
  EXPECT_TRUE(still_serves(port()));
}

TEST_F(ServeLimits, HealthAndReadyDoNotWaitBehindDatabaseWork) {
  options_.workers = 1;
  // The 120 calls below do not fit in the fixture's 1000 bytes. Without the larger limit the
  // request would be refused with 413 and the worker would stay idle.
  options_.limits.max_body_bytes = 1 << 20;
  start();
  // One request of many password hashes takes the only worker for seconds.
  nlohmann::json calls = nlohmann::json::array();
  for (int i = 0; i < 120; ++i)
    calls.push_back({{"member", "AddUser"}, {"args", {"user" + std::to_string(i), "pw-" + std::to_string(i), "web1"}}});
  // The lambda uses `calls` by reference, which works because `busy` is declared later: a future
  // from std::async waits in its destructor, so the request is over before `calls` goes, even when
  // the test leaves early.
  auto busy = std::async(std::launch::async, [&] { return post_calls(port(), calls).result_int(); });
  // Time for the one worker to pick the request up, so that the probes below really meet a busy
  // server.
  std::this_thread::sleep_for(300ms);
  for (const char* target : {"/health", "/ready"}) {
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(send(port(), http::verb::get, target).result_int(), 200) << target;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1000ms) << target;
  }
  // A wait of zero only asks for the state. Had the long request already finished, the quick
  // answers above would prove nothing, so this check keeps the test meaningful on a fast machine.
  EXPECT_EQ(busy.wait_for(0ms), std::future_status::timeout) << "the worker was still busy meanwhile";
  EXPECT_EQ(busy.get(), 200);
}

// A connection from another loopback address (127.0.0.0/8 is all this machine's).
tcp::socket connect_from(net::io_context& io, std::uint16_t port, const char* address) {
  tcp::socket socket(io);
  socket.open(tcp::v4());
  // Binding before connecting fixes the source address the server sees, which lets one machine
  // play several clients. Port 0 leaves the choice of the port to the kernel.
  socket.bind({net::ip::make_address(address), 0});
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  return socket;
}

// Does what raw_status does, but from a chosen source address, for the limits that are counted per
// address.
std::string status_from(const char* address, std::uint16_t port, const std::string& bytes) {
  net::io_context io;
  tcp::socket socket = connect_from(io, port, address);
  net::write(socket, net::buffer(bytes));
  bool closed = false;
  const std::string got = read_until_closed(socket, 5000ms, closed);
  return got.substr(0, got.find("\r\n"));
}

// Whether `check` comes true within about a second (the server frees a share after the close).
bool within_a_second(const std::function<bool()>& check) {
  // 50 pauses of 20 ms make the second; the time `check` itself takes comes on top. `check` may
  // run many times, so it must be repeatable.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (check()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Connection: close lets the reading side finish as soon as the reply is sent. On a kept-open
// connection it would go on reading until the server's idle timeout or its own 5 seconds.
const std::string health_request = "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

TEST_F(ServeLimits, OneAddressCannotTakeEveryConnection) {
  options_.limits.max_connections = 8;
  options_.limits.max_connections_per_address = 2;
  // The held connections send nothing at all. The longer timeout keeps the server from closing
  // them, and so freeing their places, before the checks.
  options_.limits.header_timeout = 5000ms;
  start();
  net::io_context io;
  std::vector<tcp::socket> held;
  for (int i = 0; i < 2; ++i) held.push_back(connect_from(io, port(), "127.0.0.1"));
  std::this_thread::sleep_for(100ms);  // both accepted
  EXPECT_EQ(status_from("127.0.0.1", port(), health_request), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(status_from("127.0.0.2", port(), health_request), "HTTP/1.1 200 OK") << "another address is served";
  held.pop_back();
  EXPECT_TRUE(within_a_second([&] { return status_from("127.0.0.1", port(), health_request) == "HTTP/1.1 200 OK"; }))
      << "the address's share is given back";
}

TEST_F(ServeLimits, LoopbackCanBeExemptFromTheLimitsPerAddress) {
  // The silent connection below fills this share of one by itself. The next two requests come from
  // loopback as well and would be refused without the exemption.
  options_.limits.max_connections_per_address = 1;
  options_.limits.max_bodies_bytes_per_address = 100;
  options_.limits.exempt_loopback = true;
  options_.limits.header_timeout = 5000ms;
  start();
  net::io_context io;
  tcp::socket held = connect_to(io, port());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(raw_status(port(), health_request), "HTTP/1.1 200 OK");
  EXPECT_EQ(post_calls(port(), nlohmann::json::parse(R"([{"member":"CheckRDS"}])")).result_int(), 200);
}

TEST_F(ServeLimits, OneAddressCannotHoldEveryBody) {
  // The issue's attack in small: bodies declared and never sent, all from one address.
  options_.limits.max_bodies_bytes = 10'000;
  options_.limits.max_bodies_bytes_per_address = 1500;
  options_.limits.body_timeout = 5000ms;
  start();
  net::io_context io;
  tcp::socket slow = connect_from(io, port(), "127.0.0.1");
  net::write(slow, net::buffer(std::string("POST /dispatch HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{")));
  std::this_thread::sleep_for(100ms);
  const std::string six_hundred = "POST /dispatch HTTP/1.1\r\nHost: x\r\nContent-Length: 600\r\n\r\n" + std::string(600, ' ');
  EXPECT_EQ(status_from("127.0.0.1", port(), six_hundred), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(status_from("127.0.0.2", port(), six_hundred), "HTTP/1.1 400 Bad Request") << "read and answered";
  slow.close();
  EXPECT_TRUE(within_a_second([&] { return status_from("127.0.0.1", port(), six_hundred) == "HTTP/1.1 400 Bad Request"; }))
      << "the closed connection's share is free again";
}

// A database whose report and user list run to megabytes: more than the kernel holds for a
// client that does not read.
void fill_with_users(QuizDatabase& quiz, int users) {
  // The last statement and the report requests, with ids=1, name the test as 1, so this has to be
  // the first test in the database.
  quiz.exec("INSERT INTO Tests (Name, CanReview, CanReTake, Web) VALUES ('T', 1, 1, 'web1')");
  // The recursive query counts from 1 to `users` and makes one row per number. hex(zeroblob(24))
  // is 48 zeros, which pads each login to 62 characters: 30,000 users come to about 1.86 MB in
  // logins alone.
  quiz.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO Users (Login, Password, Web) SELECT printf('user-%08d-%s', i, hex(zeroblob(24))), 'p', 'web1' "
            "FROM n",
            {Variant::i4(users)});
  quiz.exec("INSERT INTO UserTest (UserID, TestID, Score) SELECT ID, 1, 50 FROM Users");
}

// Reads one whole reply from a socket that was left unread until now.
Response read_reply(tcp::socket& socket) {
  // Puts the socket in blocking mode, so that the read waits for data instead of failing when none
  // is there yet.
  socket.non_blocking(false);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Beast caps a response body at 8 MB unless told otherwise, and the replies read here may be
  // larger.
  parser.body_limit(std::size_t{256} << 20);
  beast::error_code ec;
  http::read(socket, buffer, parser, ec);
  Response failed;
  // Status 0 cannot come from a server, so callers see a failed or broken-off read as a wrong
  // status and need no error code.
  failed.result(0u);
  return ec ? failed : parser.release();
}

tcp::socket unread_request(net::io_context& io, std::uint16_t port, const std::string& bytes) {
  tcp::socket socket(io);
  socket.open(tcp::v4());
  // Set before connecting, because the window is negotiated in the handshake. With so small a
  // buffer little of the reply fits on the client's side, and the rest stays the server's problem.
  socket.set_option(net::socket_base::receive_buffer_size(4096));
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  net::write(socket, net::buffer(bytes));
  // The caller must keep the returned socket, and the io_context it belongs to, for as long as the
  // reply is to stay unread. Dropping it closes the connection.
  return socket;
}

// One request, waiting up to `wait` for its reply; status 0 when none came.
unsigned status_within(std::uint16_t port, const std::string& bytes, std::chrono::seconds wait) {
  net::io_context io;
  beast::tcp_stream stream(connect_to(io, port));
  stream.expires_after(wait);
  beast::error_code ec;
  net::write(stream, net::buffer(bytes), ec);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  // Skipped when the write failed, so that `ec` keeps that error and the result is 0.
  if (!ec) http::read(stream, buffer, response, ec);
  return ec ? 0 : response.result_int();
}

std::string dispatch_request(const std::string& body) {
  return "POST /dispatch HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(ServeLimits, AClientThatDoesNotReadHoldsNoWorker) {
  fill_with_users(quiz_, 60'000);
  options_.workers = 1;
  // Far beyond the test: a worker that waited for the client would hold the only worker throughout.
  options_.limits.write_timeout = 600'000ms;
  start();
  net::io_context io;
  tcp::socket report_reader =
      unread_request(io, port(), "GET /reports/GetTestUserResults?ids=1&format=csv HTTP/1.1\r\nHost: x\r\n\r\n");
  // The one worker makes the report, leaves it to the network side and takes the next request.
  EXPECT_EQ(status_within(port(), dispatch_request(R"({"calls":[{"member":"CheckRDS"}]})"), 180s), 200u);

  // Read late, the report arrives whole.
  const Response csv = read_reply(report_reader);
  ASSERT_EQ(csv.result_int(), 200);
  EXPECT_TRUE(csv.chunked());
  // The size has to exceed what the kernel can buffer. A smaller report could leave the server
  // completely without the client reading, and the test would pass without having tried anything.
  EXPECT_GT(csv.body().size(), std::size_t{4} << 20);
  EXPECT_EQ(std::count(csv.body().begin(), csv.body().end(), '\n'), 60'001) << "a heading and every row";
}

TEST_F(ServeLimits, AFullReplyBudgetGets503UntilItDrains) {
  // Three user lists of megabytes each: the reply's one memory piece, the whole budget, is twice
  // what the kernel can buffer for a client that reads nothing (the server's send buffer grows to
  // 4 MiB at most; the client's receive buffer is made small).
  fill_with_users(quiz_, 30'000);
  constexpr std::size_t budget = std::size_t{8} << 20;
  options_.limits.max_replies_bytes = budget;
  options_.limits.write_timeout = 120'000ms;
  start();
  const std::string users = dispatch_request(R"({"calls":[{"member":"GetUsers","args":["web1"]},{"member":"GetUsers","args":["web1"]},{"member":"GetUsers","args":["web1"]}]})");
  net::io_context io;
  tcp::socket unread = unread_request(io, port(), users);
  bool held = false;
  for (int i = 0; i < 3000 && !held; ++i) {
    // Polls for up to 30 seconds while the lists are made. The refusal below may be asserted only
    // once the whole budget is held, otherwise the new request might still be let in.
    held = server_->server().replies_held() >= budget;
    if (!held) std::this_thread::sleep_for(10ms);
  }
  if (!held) {
    // Reads the reply to show its status and opening text in the failure, for example an error
    // reply in place of the lists.
    const Response r = read_reply(unread);
    FAIL() << "the unread reply never held the budget: " << r.result_int() << " " << r.body().substr(0, 300);
  }

  // While it is held, new database work is refused with its status; what needs none is answered.
  net::io_context io2;
  beast::tcp_stream stream(connect_to(io2, port()));
  stream.expires_after(30s);
  net::write(stream, net::buffer(dispatch_request(R"({"calls":[{"member":"CheckRDS"}]})")));
  beast::flat_buffer buffer;
  Response refused;
  http::read(stream, buffer, refused);
  EXPECT_EQ(refused.result_int(), 503);
  EXPECT_EQ(refused[http::field::retry_after], "1");
  EXPECT_NE(refused.body().find("Too many replies waiting to be sent"), std::string::npos) << refused.body();
  EXPECT_TRUE(still_serves(port()));

  // Read at last, the reply arrives whole and the budget drains: the server takes work again.
  const Response list = read_reply(unread);
  ASSERT_EQ(list.result_int(), 200);
  const auto replies = nlohmann::json::parse(list.body())["replies"];
  ASSERT_EQ(replies.size(), 3u);
  // Each of the three lists must be complete, which also shows that nothing was lost or mixed up
  // while the reply lay waiting.
  for (const auto& reply : replies) EXPECT_EQ(reply["result"]["v"].size(), 30'000u);
  // The client can have the last byte before the server has booked its memory as free, so the
  // count is polled and not compared once.
  EXPECT_TRUE(within_a_second([&] { return server_->server().replies_held() == 0; }));
  EXPECT_EQ(status_within(port(), dispatch_request(R"({"calls":[{"member":"CheckRDS"}]})"), 30s), 200u);
}

TEST_F(ServeLimits, RepliesBeyondTheSpoolDiskCapGet503AndSmallerOnesGoOn) {
  fill_with_users(quiz_, 30'000);  // a user list and a report of megabytes
  quiz_.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
             "INSERT INTO Users (Login, Password, Web) SELECT printf('other-%08d-%s', i, hex(zeroblob(24))), 'p', "
             "'web2' FROM n");  // a list of some 300 KB
  options_.limits.max_replies_bytes = std::size_t{64} << 10;
  // Memory and disk together allow 64 KiB + 1 MiB = 1,114,112 bytes. The web1 logins alone are
  // about 1.86 million, so both large replies must overflow, while the web2 list fits.
  options_.limits.max_spool_bytes = std::size_t{1} << 20;
  start();
  const struct {
    const char* name;
    std::string request;
  } too_large[] = {
      {"user list", dispatch_request(R"({"calls":[{"member":"GetUsers","args":["web1"]}]})")},
      {"report", "GET /reports/GetTestUserResults?ids=1&format=csv HTTP/1.1\r\nHost: x\r\n\r\n"},
  };
  for (const auto& c : too_large) {
    net::io_context io;
    beast::tcp_stream stream(connect_to(io, port()));
    stream.expires_after(120s);
    net::write(stream, net::buffer(c.request));
    beast::flat_buffer buffer;
    Response r;
    http::read(stream, buffer, r);
    // A 503 status line is possible only if no 200 has gone out yet, so this also checks that the
    // server does not start a reply it may be unable to keep.
    EXPECT_EQ(r.result_int(), 503) << c.name;
    EXPECT_EQ(r[http::field::retry_after], "1") << c.name;
    EXPECT_NE(r.body().find("on disk, try again"), std::string::npos) << c.name << ": " << r.body();
  }
  // Each smaller list takes a third of the disk cap and gives it back once sent: five in turn fit.
  for (int i = 0; i < 5; ++i) {
    const Response r = post_calls(port(), nlohmann::json::parse(R"([{"member":"GetUsers","args":["web2"]}])"));
    ASSERT_EQ(r.result_int(), 200) << "list " << i << ": " << r.body().substr(0, 200);
    EXPECT_EQ(nlohmann::json::parse(r.body())["replies"][0]["result"]["v"].size(), 2000u);
  }
  EXPECT_TRUE(still_serves(port()));
}

// Lowers this process's descriptor limit for one test and puts it back afterwards.
class LowDescriptorLimit {
 public:
  explicit LowDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    // A copy of the old limits with just the soft one changed. Lowering the hard limit too could
    // not be undone by an ordinary process. The limit holds for the whole process, so it also
    // binds the server running in it.
    rlimit low = old_;
    low.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &low);
  }
  ~LowDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  rlimit old_{};
};

TEST_F(ServeLimits, ConnectionsStayBelowTheDescriptorLimitAndFailedAcceptsPass) {
  // dup returns the lowest free descriptor, and closing it at once leaves the number as a measure
  // of what is in use. The limit bounds descriptor numbers, so adding 300 leaves room for about
  // that many more, however many the test process already has open.
  const int lowest_free = ::dup(0);
  ::close(lowest_free);
  // Must come before start(), because the server fits its connection limit to the descriptors it
  // finds. The configured 100,000 would otherwise stand.
  LowDescriptorLimit limit(static_cast<rlim_t>(lowest_free) + 300);
  options_.limits.max_connections = 100'000;
  options_.limits.header_timeout = 5000ms;
  options_.workers = 2;
  start();
  EXPECT_LT(server_->server().connection_limit() * 2, static_cast<std::size_t>(lowest_free) + 300)
      << "a socket and a spool file each, and room kept";
  // UndefinedBehaviorSanitizer probes memory through a pipe the first time it checks a dynamic
  // type; with no descriptor left that probe fails and it reports the call as invalid. A few
  // requests served first let it meet the server's types while descriptors are there.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(still_serves(port()));

  // Every descriptor taken: the server cannot accept the client waiting in its backlog.
  net::io_context io;
  // The client's descriptor is taken before the rest are used up; connecting and writing later
  // need no new one.
  tcp::socket client(io);
  client.open(tcp::v4());
  std::vector<int> filler;
  // dup returns -1 once the limit is reached, which ends the loop. From here until the closing
  // loop, code that opens a file or socket would fail, in this test as in the server.
  for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) filler.push_back(fd);
  // Succeeds without an accept: the kernel completes the handshake and keeps the connection in the
  // listen backlog, together with the request written next.
  client.connect({net::ip::make_address("127.0.0.1"), port()});
  net::write(client, net::buffer(health_request));
  std::this_thread::sleep_for(500ms);  // accepts fail meanwhile
  for (int fd : filler) ::close(fd);
  // Freed, the server takes the waiting client and goes on.
  bool closed = false;
  const std::string got = read_until_closed(client, 5000ms, closed);
  EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_TRUE(still_serves(port()));
}

TEST(ServeDescriptors, TheSoftLimitIsRaisedToTheHardLimit) {
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  // The soft limit may not exceed the hard one, hence the min. The guard also restores the old
  // limit afterwards, since the call under test changes it for the whole process.
  LowDescriptorLimit limit(std::min<rlim_t>(now.rlim_max, 256));
  const std::size_t raised = tools::raise_descriptor_limit();
  ::getrlimit(RLIMIT_NOFILE, &now);
  // An unlimited hard limit gives no number to raise to; 1,048,576 is expected in that case.
  EXPECT_EQ(now.rlim_cur, now.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : now.rlim_max);
  EXPECT_EQ(raised, now.rlim_cur);
}

TEST(ServeSpool, KeepsOrderAcrossMemoryAndFileAndGivesItsBudgetBack) {
  tools::ReplyBudget budget(100), disk(std::size_t{1} << 20);
  {
    // The inner block ends the life of both spools before the budgets, which they use, are checked
    // for leftovers.
    tools::Spool first(budget, disk, 1000), second(budget, disk, 1000);
    std::string expected;
    for (int i = 0; i < 50; ++i) {
      const std::string piece = "piece " + std::to_string(i) + ";";
      first.append(std::string_view(piece));
      expected += piece;
    }
    // The 50 pieces make 10 x 8 + 40 x 9 = 440 bytes. Twelve of them come to 98, so exactly 100 is
    // reached only if the thirteenth is split, 2 bytes in memory and 7 in the file.
    EXPECT_EQ(budget.held(), 100u) << "memory up to the budget, the rest on disk";
    EXPECT_TRUE(budget.exhausted());
    second.append(std::string(5000, 'x'));
    EXPECT_EQ(budget.held(), 100u);
    EXPECT_EQ(first.size(), expected.size());
    std::string got;
    // An empty piece marks the end. 100 is no multiple of 7, so the change from memory to file
    // does not fall on a step, and the comparison below would show a byte lost or doubled there.
    for (std::string_view piece = first.next(7); !piece.empty(); piece = first.next(7)) got += piece;
    EXPECT_EQ(got, expected);
    EXPECT_EQ(budget.held(), 0u) << "sent, its memory is given back";
    std::size_t second_bytes = 0;
    for (std::string_view piece = second.next(4096); !piece.empty(); piece = second.next(4096))
      second_bytes += piece.size();
    EXPECT_EQ(second_bytes, 5000u);
  }
  {
    tools::Spool capped(budget, disk, 10), unsent(budget, disk, 1000);
    capped.append(std::string(30, 'c'));
    // Of the 30 bytes 10 stay in memory and 20 go to the file, though the shared budget still has
    // 90 free. The 3 bytes of `unsent` then make 13.
    EXPECT_EQ(budget.held(), 10u) << "one reply keeps no more than its cap";
    unsent.append(std::string_view("abc"));
    EXPECT_EQ(budget.held(), 13u);
  }
  EXPECT_EQ(budget.held(), 0u) << "a reply dropped unsent gives its memory back";
  EXPECT_EQ(disk.held(), 0u) << "and its file's bytes";
}

TEST(ServeSpool, TheFilesStayWithinTheirDiskBudget) {
  tools::ReplyBudget memory(10), disk(100);
  {
    tools::Spool first(memory, disk, 1000), refused(memory, disk, 1000);
    first.append(std::string(60, 'a'));
    EXPECT_EQ(disk.held(), 50u) << "what memory did not take";
    // Memory is full with the first spool's 10 bytes, so all 60 would go to disk, and 50 + 60 =
    // 110 is over 100. The first spool is read back afterwards to show that the refusal did not
    // harm it.
    EXPECT_THROW(refused.append(std::string(60, 'b')), tools::SpoolFull);
    EXPECT_EQ(disk.held(), 50u) << "a refused piece takes nothing";
    std::string got;
    for (std::string_view piece = first.next(16); !piece.empty(); piece = first.next(16)) got += piece;
    EXPECT_EQ(got, std::string(60, 'a'));
  }
  EXPECT_EQ(disk.held(), 0u) << "dropped, the files give their bytes back";
  tools::Spool after(memory, disk, 1000);
  // With all budgets back, 10 bytes go to memory and 90 to disk. More than 10 bytes still booked
  // on disk would make this throw.
  EXPECT_NO_THROW(after.append(std::string(100, 'c')));
}

TEST(ServeToken, ANonLoopbackAddressNeedsTheToken) {
  QuizDatabase quiz;
  tools::ServeOptions options;
  options.listen = "0.0.0.0:0";
  // The refusal comes from the constructor, before a client could connect. Port 0 asks for any
  // free port, and the missing token is the one thing that differs from the server built below.
  EXPECT_THROW(tools::Server(options, factory_over(quiz.udl_path()), std::nullopt, std::cerr), automation::ComError);

  const std::string token = "correct-horse-battery-staple-0123456789";
  RunningServer server(options, factory_over(quiz.udl_path()), tools::BearerToken::from_text(token));
  // The near misses differ from the right value in one place each: the last digit, one character
  // less, one more, the scheme, the space. An empty text stands for sending no header at all.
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
  // The searched log also covers refused requests that carried the full token, those with the
  // wrong scheme, the missing space and the extra character.
  EXPECT_EQ(server.log().find(token), std::string::npos) << "the token is never logged";
}

TEST(ServeToken, IsReadFromAPrivateFileOrTheEnvironmentAndBadOnesAreRefused) {
  TempFolder folder;
  auto write = [&](const std::string& name, const std::string& text, mode_t mode) {
    // The stream is a temporary, so the text is flushed and the file closed at the end of this
    // statement. The mode is set afterwards, because the one a new file gets depends on the umask.
    std::ofstream(folder.file(name)) << text;
    ::chmod(folder.file(name).c_str(), mode);
    return folder.file(name);
  };
  const std::string token = "0123456789abcdef-token";
  auto good = tools::load_bearer_token(write("good", token + "\n", 0600));
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->accepts("Bearer " + token));
  // The line end in the file is not part of the token: the header without it is accepted above,
  // and one that includes it is not.
  EXPECT_FALSE(good->accepts("Bearer " + token + "\n"));
  // The world-readable case uses the good token, so its mode alone is the reason for the refusal.
  // The others have the right mode and fail on their text.
  for (const auto& [name, text, mode] : std::vector<std::tuple<std::string, std::string, mode_t>>{
           {"world_readable", token, 0644}, {"short", "short-token", 0600}, {"blank_inside", "0123456789 abcdef", 0600},
           {"empty", "", 0600}, {"too_big", std::string(5000, 'a'), 0600}})
    EXPECT_THROW(tools::load_bearer_token(write(name, text, mode)), automation::ComError) << name;
  EXPECT_THROW(tools::load_bearer_token(folder.path()), automation::ComError) << "a folder";

  ::setenv("KELVO_SERVE_TOKEN", token.c_str(), 1);
  // An empty path means the environment variable. Reading takes it out, so the token accepted
  // below must be the object's own copy, and a second call finds nothing and returns no token
  // instead of throwing.
  auto from_env = tools::load_bearer_token("");
  ASSERT_TRUE(from_env);
  EXPECT_TRUE(from_env->accepts("Bearer " + token));
  EXPECT_EQ(std::getenv("KELVO_SERVE_TOKEN"), nullptr) << "taken out of the environment";
  EXPECT_FALSE(tools::load_bearer_token(""));
}

}  // namespace
}  // namespace kelvo::test
