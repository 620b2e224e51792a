// Question statistics through `kelvo stats` and GET /stats/<id>: the same figures as the
// analysis in each form (table, JSON, CSV), and the refusals of each front door.
#include <sstream>

#include "stats/stats_output.h"
#include "stats/stats_reader.h"
#include "tests/stats/stats_fixture.h"
#include "tests/tool/serve_support.h"
#include "tools/kelvo/stats_command.h"

namespace kelvo::test {
namespace {

using nlohmann::json;

// Loads one generated set of attempts into a quiz database and asks for its statistics both
// through run_stats_command, in process with string streams, and through a running server's /stats
// route. The command's JSON is checked against stored expected figures, and the route's replies
// are then checked against the command's output. The tests also cover the plain table and the
// refusals, where an exit status is paired with an HTTP status.
class StatsFrontDoors : public ::testing::Test {
 protected:
  void SetUp() override { load_stats_fixture(quiz_, read_stats_json("generated.json")); }
  tools::StatsOptions options(const std::string& test, bool as_json, bool csv) const {
    // Filled by position, so the order must follow the members of StatsOptions; with both flags
    // false the command prints the table.
    return {quiz_.udl_path(), test, as_json, csv};
  }
  tools::ServeOptions serve_options() const {
    tools::ServeOptions o;
    o.udl = quiz_.udl_path();
    return o;
  }
  struct Run {
    int status;
    std::string out, err;
  };
  Run run(const tools::StatsOptions& o) const {
    std::ostringstream out, err;
    const int status = tools::run_stats_command(o, out, err);
    return {status, out.str(), err.str()};
  }
  QuizDatabase quiz_;
};

TEST_F(StatsFrontDoors, CommandAndRouteGiveTheSameFigures) {
  const Run as_json = run(options("7", true, false));
  ASSERT_EQ(as_json.status, 0) << as_json.err;
  expect_same_figures(json::parse(as_json.out), read_stats_json("generated.expected.json"), "kelvo stats --json");

  RunningServer server(serve_options(), factory_over(quiz_.udl_path()));
  const Response got = send(server.port(), http::verb::get, "/stats/7");
  ASSERT_EQ(got.result_int(), 200) << got.body();
  EXPECT_EQ(got[http::field::content_type], "application/json");
  // Compared after parsing, so spacing and the order of keys do not matter.
  EXPECT_EQ(json::parse(got.body()), json::parse(as_json.out));

  const Run as_csv = run(options("7", false, true));
  ASSERT_EQ(as_csv.status, 0) << as_csv.err;
  const Response csv = send(server.port(), http::verb::get, "/stats/7", "", {{"Accept", "text/csv"}});
  ASSERT_EQ(csv.result_int(), 200) << csv.body();
  EXPECT_EQ(csv[http::field::content_type], "text/csv; charset=utf-8");
  // The CSV, in contrast, has to be the same byte for byte.
  EXPECT_EQ(csv.body(), as_csv.out);
  std::istringstream lines(as_csv.out);
  std::string heading;
  std::getline(lines, heading);
  // getline removes only the line feed, so the carriage return of the CSV line end is still there.
  EXPECT_EQ(heading, "position,id,file,attempts,facility,sd,discrimination,alpha_if_deleted,rasch_difficulty,"
                     "rasch_se,flags\r");
  std::string first;
  std::getline(lines, first);
  // Only the start is compared, which leaves the further digits of the facility open: 140/240 =
  // 0.58333...
  EXPECT_EQ(first.rfind("1,100,q1.htm,240,0.58333", 0), 0u) << first;
}

TEST_F(StatsFrontDoors, TableShowsTheTestThenEachQuestionAndAnswer) {
  const Run table = run(options("7", false, false));
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out.rfind("Test 7: 240 attempts (240 complete), 8 questions\n", 0), 0u) << table.out;
  EXPECT_NE(table.out.find("alpha 0.543, sem 15.031"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("q8.htm"), std::string::npos);
  EXPECT_NE(table.out.find("chosen_upper"), std::string::npos);
}

TEST_F(StatsFrontDoors, RefusalsHaveTheirOwnStatus) {
  struct Case {
    const char* id;
    int exit_status;   // kelvo stats
    unsigned status;   // GET /stats/<id>
  };
  // 41 is a well-formed ID that no test has, hence 1 and 404; the others are turned down as IDs,
  // with 2 and 400. 2147483648 is 2^31, one more than a signed 32-bit number can hold.
  const Case cases[] = {
      {"41", 1, 404},           // no such test
      {"abc", 2, 400},          // not a number
      {"0", 2, 400},            // not an ID
      {"-7", 2, 400},
      {"2147483648", 2, 400},   // beyond a 32-bit ID
      {"99999999999", 2, 400},  // more digits than an ID has
      {"7%20OR%201=1", 2, 400},
  };
  RunningServer server(serve_options(), factory_over(quiz_.udl_path()));
  for (const auto& c : cases) {
    const Run r = run(options(c.id, true, false));
    EXPECT_EQ(r.status, c.exit_status) << c.id;
    EXPECT_TRUE(r.out.empty()) << c.id;
    const Response got = send(server.port(), http::verb::get, std::string("/stats/") + c.id);
    EXPECT_EQ(got.result_int(), c.status) << c.id << ": " << got.body();
    // at() throws when a key is missing, so a refusal without this error body fails the test.
    const std::string description = json::parse(got.body()).at("error").at("description");
    EXPECT_EQ(description.find(c.id), std::string::npos) << "the request is never quoted back";
  }
  // Test 7 exists, so the refusal is about the method and not the ID.
  EXPECT_EQ(send(server.port(), http::verb::post, "/stats/7", "{}").result_int(), 405u);
}

}  // namespace
}  // namespace kelvo::test
