// Stopping `kelvo serve`: requests under way finish with their whole reply, idle connections
// and new ones are turned away, the drain time cuts off what runs too long, and the program
// exits 0 on SIGTERM.
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>

#include "tests/tool/serve_support.h"

namespace kelvo::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Holds every new instance (so every request) at the gate until it opens.
struct Gate {
  // Guards waiting and open.
  std::mutex mutex;
  // Signals both an arrival and the opening, and the test and the blocked requests wait on it
  // together, so it is notified with notify_all.
  std::condition_variable changed;
  // Counts arrivals and is never lowered, so it is the total of instances asked for so far.
  int waiting = 0;
  bool open = false;

  // The returned factory keeps a pointer to this gate, so the gate must outlive the server; the
  // tests declare it first.
  tools::InstanceFactory over(const std::string& udl) {
    return [this, udl] {
      std::unique_lock lock(mutex);
      ++waiting;
      changed.notify_all();
      // Once the gate is open, later requests pass without blocking. The lock is still held while
      // the instance is made, so instances are made one at a time.
      changed.wait(lock, [&] { return open; });
      return server::make_database_dispatch(udl);
    };
  }
  bool wait_for_waiting(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return waiting >= count; });
  }
  void let_through() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

json add_user_calls(int i) {
  return json::array({{{"member", "AddUser"}, {"args", {"user" + std::to_string(i), "pw", "web1"}}},
                      {{"member", "GetUsers"}, {"args", {"web1"}}}});
}

TEST(ServeStop, RequestsUnderWayFinishWholeAndNothingNewIsTaken) {
  QuizDatabase quiz;
  Gate gate;
  tools::ServeOptions options;
  // Four workers for the four requests that must all be blocked in the factory at once.
  options.workers = 4;
  RunningServer server(options, gate.over(quiz.udl_path()));

  net::io_context io;
  tcp::socket idle = connect_to(io, server.port());  // keep-alive, between requests
  std::vector<std::future<Response>> under_way;
  for (int i = 0; i < 4; ++i)
    under_way.push_back(std::async(std::launch::async, [&, i] { return post_calls(server.port(), add_user_calls(i)); }));
  // Without this wait stop() could come before the requests had reached the server, and they would
  // be refused instead of drained.
  ASSERT_TRUE(gate.wait_for_waiting(4));

  // Only asks the server to stop. stop_and_wait() would also join its thread, while the requests
  // still hang at the closed gate.
  server.server().stop();
  bool closed = false;
  read_until_closed(idle, 3000ms, closed);
  EXPECT_TRUE(closed) << "an idle connection is closed at once";
  beast::error_code refused;
  tcp::socket late(io);
  late.connect({net::ip::make_address("127.0.0.1"), server.port()}, refused);
  EXPECT_TRUE(refused) << "no new connection is accepted";

  gate.let_through();
  for (auto& reply : under_way) {
    const Response response = reply.get();
    ASSERT_EQ(response.result_int(), 200);
    EXPECT_FALSE(response.keep_alive()) << "the reply says the connection ends";
    const json replies = json::parse(response.body()).at("replies");
    // AddUser answers with the text "True", not with a Boolean.
    EXPECT_EQ(replies[0]["result"]["v"], "True");
    EXPECT_EQ(replies[1]["result"]["vt"], "Array");
  }
  EXPECT_TRUE(server.stop_and_wait());
  EXPECT_EQ(quiz.count("Users"), 4);
}

TEST(ServeStop, TheDrainTimeCutsOffARequestThatRunsTooLong) {
  QuizDatabase quiz;
  Gate gate;
  tools::ServeOptions options;
  options.drain_timeout = 0s;
  RunningServer server(options, gate.over(quiz.udl_path()));
  auto stuck = std::async(std::launch::async, [&] { return post_calls(server.port(), add_user_calls(1)); });
  ASSERT_TRUE(gate.wait_for_waiting(1));
  server.server().stop();
  // Status 0 is send()'s own mark for a connection that ended without a response.
  EXPECT_EQ(stuck.get().result_int(), 0) << "its connection is closed without a reply";
  // The request still waits in the factory without a time limit, so the gate must open before the
  // server's thread is joined.
  gate.let_through();
  EXPECT_FALSE(server.stop_and_wait()) << "run() reports the cut-off";
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ServeStop, TheProgramExitsZeroOnSigterm) {
  QuizDatabase quiz;
  const std::string& dir = quiz.folder().path();
  // The script waits up to 200 x 0.05 s = 10 s for the listening line, so that SIGTERM does not
  // arrive before the server is up. Port 0 lets the system choose a free port.
  const std::string script = "'" KELVO_PROGRAM "' serve --udl '" + quiz.udl_path() +
                             "' --listen 127.0.0.1:0 2>'" + dir + "/log' & pid=$!; "
                             "for i in $(seq 200); do grep -q listening '" + dir + "/log' && break; sleep 0.05; done; "
                             "kill -TERM $pid; wait $pid; echo $? >'" + dir + "/rc'";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before bash reads it.
  std::ofstream(dir + "/stop.sh") << script << '\n';
  ASSERT_EQ(std::system(("bash '" + dir + "/stop.sh'").c_str()), 0);
  // This is the program's own exit status, taken by wait; the 0 from std::system covers only the
  // script.
  EXPECT_EQ(read_all(dir + "/rc"), "0\n");
  const std::string log = read_all(dir + "/log");
  EXPECT_NE(log.find(R"({"listening":"127.0.0.1:)"), std::string::npos) << log;
  EXPECT_NE(log.find(R"({"stopped":"every request answered"})"), std::string::npos) << log;
}

}  // namespace
}  // namespace kelvo::test
