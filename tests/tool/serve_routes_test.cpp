// `kelvo serve` over a real socket: POST /dispatch gives exactly the replies of `kelvo dispatch`
// on one fresh instance per request; /health, /ready; reports as streamed CSV with the formula
// guard; refused bodies answered without quoting them.
#include <sstream>

#include "tests/tool/serve_support.h"
#include "tools/kelvo/dispatch_loop.h"
#include "tools/kelvo/json_variant.h"
#include "tools/kelvo/serve_chunks.h"

namespace kelvo::test {
namespace {

using nlohmann::json;

// Later calls build on earlier ones, and the tests pick replies by position: 5 is ValidateUser, 6
// the question list, 7 the answer table, so a call inserted before them shifts those indexes. The
// literal ID 1 is right only on an empty quiz database. The login starts with "=" so that the CSV
// report has a formula to guard, and NoSuchMember puts a failing call in the middle.
json setup_calls() {
  return json::parse(R"J([
    {"member":"AddTest","args":["Unit 1",true,false,"quiz1",0,false,"web1"]},
    {"member":"AddQuestion","args":["web1","quiz1","q1.htm",3,2]},
    {"member":"AddQuestion","args":["web1","quiz1","q2.htm",2,1]},
    {"member":"AddUser","args":["=HYPERLINK(\"x\")","pw-of-ann","web1"]},
    {"member":"AssignTestsToUsers","args":["1","1"]},
    {"member":"ValidateUser","args":["=HYPERLINK(\"x\")","pw-of-ann","web1",1]},
    {"member":"GetQuestionsForTest","args":[1]},
    {"member":"AnswersForTest"},
    {"member":"NoSuchMember"},
    {"member":"Score"}
  ])J");
}

TEST(ServeDispatch, RepliesAreThoseOfTheDispatchLoopOnOneInstancePerRequest) {
  // Both runs add the same test and user, so each gets its own database; on a shared one the
  // second run would be handed other IDs and the replies would differ.
  QuizDatabase over_http, over_lines;
  RunningServer server({}, factory_over(over_http.udl_path()));
  const Response response = post_calls(server.port(), setup_calls());
  ASSERT_EQ(response.result_int(), 200) << response.body();
  EXPECT_EQ(response[http::field::content_type], "application/json");

  // The same lines through the JSON-lines loop, one instance for all of them.
  std::stringstream in, out;
  // dump() without an indent writes no line breaks, so each call is exactly one line of the loop's
  // input.
  for (const json& call : setup_calls()) in << call.dump() << '\n';
  auto target = server::make_database_dispatch(over_lines.udl_path());
  tools::run_dispatch_loop(*target, in, out);
  json expected = json::array();
  for (std::string line; std::getline(out, line);) expected.push_back(json::parse(line));

  const json replies = json::parse(response.body()).at("replies");
  // The comparison below indexes both arrays by one counter, so unequal sizes have to end the test
  // here.
  ASSERT_EQ(replies.size(), expected.size());
  for (std::size_t i = 0; i < replies.size(); ++i) EXPECT_EQ(replies[i], expected[i]) << "call " << i;
  EXPECT_EQ(replies[5]["result"], (json{{"vt", "I4"}, {"v", 1}})) << "the user's ID";
  // q1.htm has 3 answers and q2.htm has 2, giving 5 rows, 0 to 4. The four columns run from 0 to
  // 3, and column 3 is the one that ServeReports marks as chosen.
  EXPECT_EQ(replies[7]["result"]["bounds"], json::parse("[[0,4],[0,3]]")) << "the answer table of this request";

  // A new request gets a new instance: the answer table of the last one is not there.
  const Response next = post_calls(server.port(), json::parse(R"([{"member":"AnswersForTest"}])"));
  // A null value means an array-typed result with no array in it, unlike the 5-row table that the
  // earlier request got.
  EXPECT_EQ(json::parse(next.body())["replies"][0]["result"], (json{{"vt", "Array"}, {"v", nullptr}}));

  // log() stops the server and joins its thread before reading the stream, so no request can be
  // sent after this line.
  const std::string log = server.log();
  // Repeated members are listed once per call, in call order. The searched text stops after
  // AddUser, leaving the rest of the list open.
  EXPECT_NE(log.find(R"("members":["AddTest","AddQuestion","AddQuestion","AddUser")"), std::string::npos) << log;
  EXPECT_EQ(log.find("pw-of-ann"), std::string::npos) << "arguments never reach the log";
  EXPECT_EQ(log.find("HYPERLINK"), std::string::npos);
}

struct RefusedBody {
  // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores and
  // must be unique in the table.
  const char* name;
  std::string body;
  // A part of the error's description is enough; the rest of the wording is free to change.
  const char* description_part;
};

class ServeRefusedBody : public testing::TestWithParam<RefusedBody> {};

TEST_P(ServeRefusedBody, Is400AndNeverQuotesTheRequest) {
  QuizDatabase quiz;
  tools::ServeOptions options;
  // The limits are lowered so that small bodies exceed them: four calls against 3, and a text of
  // 65 + 6 = 71 bytes against 64.
  options.limits.max_calls = 3;
  options.limits.dispatch.max_text_bytes = 64;
  RunningServer server(options, factory_over(quiz.udl_path()));
  const Response response = send(server.port(), http::verb::post, "/dispatch", GetParam().body);
  EXPECT_EQ(response.result_int(), 400);
  const json error = json::parse(response.body()).at("error");
  EXPECT_NE(error["description"].get<std::string>().find(GetParam().description_part), std::string::npos)
      << response.body();
  // Each body in the table carries this marker, so the check means something for every row; a new
  // row needs it too.
  EXPECT_EQ(response.body().find("s3cr3t"), std::string::npos);
}

// The first body breaks off inside a string, so the marker sits in text the parser has already
// read when it fails. In the last one the marker follows 65 filler characters, past the 64-byte
// limit.
INSTANTIATE_TEST_SUITE_P(
    Table, ServeRefusedBody,
    testing::Values(RefusedBody{"not_json", R"({"calls":[{"member":"AddUser","args":["s3cr3t)", "not valid JSON"},
                    RefusedBody{"no_calls", R"({"call":["s3cr3t"]})", "A request body is"},
                    RefusedBody{"calls_not_a_list", R"({"calls":"s3cr3t"})", "A request body is"},
                    RefusedBody{"too_many_calls", R"({"calls":[{"member":"CheckRDS"},{"member":"CheckRDS"},
                                {"member":"CheckRDS"},{"member":"s3cr3t"}]})",
                                "more than 3 calls"},
                    RefusedBody{"text_too_long", R"({"calls":[{"member":"AddUser","args":[")" + std::string(65, 'x') +
                                                     R"(s3cr3t"]}]})",
                                "longer than the limit"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServeDispatch, ACallNestedAsDeepAsALineMayBeIsAccepted) {
  // The body's {"calls":[...]} wrapper does not eat into a request's own nesting bound.
  QuizDatabase quiz;
  RunningServer server({}, factory_over(quiz.udl_path()));
  json deep = "x";
  // The request object and its args list are two levels themselves, so the loop adds
  // max_request_depth - 2 arrays. With a bound of 5 that would be three arrays, 5 levels in all.
  // Writing i + 2 on the left avoids an unsigned subtraction.
  for (std::size_t i = 0; i + 2 < tools::max_request_depth; ++i) deep = json::array({deep});
  const Response response = post_calls(server.port(), json::array({{{"member", "CheckRDS"}, {"args", {deep}}}}));
  ASSERT_EQ(response.result_int(), 200) << response.body();
  // The complaint about the argument count shows that the call passed the depth check and reached
  // the member. It is an error inside one reply, so the HTTP status stays 200.
  EXPECT_NE(response.body().find("CheckRDS takes 0 argument(s); 1 given"), std::string::npos) << response.body();
}

TEST(ServeHealth, HealthAnswersWithoutTheDatabaseAndReadySaysWhetherItCanBeUsed) {
  QuizDatabase quiz;
  TempFolder elsewhere;
  // The folder is never created, so the data-link file cannot be opened, and its name is
  // distinctive enough to search for in the reply.
  const std::string missing = elsewhere.file("secret-folder/Kelvo.udl");
  RunningServer good({}, factory_over(quiz.udl_path())), bad({}, factory_over(missing));

  for (RunningServer* server : {&good, &bad}) {
    const Response health = send(server->port(), http::verb::get, "/health");
    EXPECT_EQ(health.result_int(), 200);
    // rfind with position 0 is a starts-with test; the text goes on with the current time, which
    // cannot be compared.
    EXPECT_EQ(health.body().rfind("RDS check successful.  The time is:  ", 0), 0u) << health.body();
  }
  const Response ready = send(good.port(), http::verb::get, "/ready");
  EXPECT_EQ(ready.result_int(), 200);
  EXPECT_EQ(ready.body().rfind("ADO check successful.", 0), 0u) << ready.body();
  const Response not_ready = send(bad.port(), http::verb::get, "/ready");
  EXPECT_EQ(not_ready.result_int(), 503);
  EXPECT_EQ(not_ready.body().find("secret-folder"), std::string::npos) << not_ready.body();
}

TEST(ServeRoutes, UnknownPathsAndMethodsAreRefused) {
  QuizDatabase quiz;
  RunningServer server({}, factory_over(quiz.udl_path()));
  EXPECT_EQ(send(server.port(), http::verb::get, "/nothing").result_int(), 404);
  // A known path with the wrong method gives 405, while 404 is kept for paths that do not exist.
  EXPECT_EQ(send(server.port(), http::verb::get, "/dispatch").result_int(), 405);
  EXPECT_EQ(send(server.port(), http::verb::post, "/health", "{}").result_int(), 405);
  const Response plain = send(server.port(), http::verb::get, "/health");
  // Beast returns an empty string for a header that is absent.
  EXPECT_EQ(plain[http::field::access_control_allow_origin], "") << "no CORS header unless configured";
}

class ServeReports : public testing::Test {
 protected:
  // Fills the site through the server itself: one request creates the test and the user, a second
  // saves a finished attempt, so the reports have one row to show.
  void SetUp() override {
    server_ = std::make_unique<RunningServer>(tools::ServeOptions{}, factory_over(quiz_.udl_path()));
    json calls = setup_calls();
    calls.push_back(json::parse(R"({"member":"GetQuestionsForTest","args":[1]})"));
    const json filled = json::parse(post_calls(port(), calls).body())["replies"];
    // Mark the second answer of each question and save, in one request, from the delivered arrays.
    json answers = filled[7]["result"];
    // Rows whose column 0 is 2 or 4 are marked true and all others false; the report test relies
    // on this choice scoring 100.
    for (auto& row : answers["v"]) row[3] = {{"vt", "Bool"}, {"v", row[0]["v"] == 2 || row[0]["v"] == 4}};
    // This request runs on a new instance that knows nothing of the delivery, so the question list
    // and the answer table travel back as arguments.
    const json saved = json::parse(
        post_calls(port(), json::array({{{"member", "SaveResults"}, {"args", {1, 1, filled[6]["result"], answers}}}}))
            .body());
    // A fatal failure in SetUp keeps the test body from running on a site without results.
    ASSERT_EQ(saved["replies"][0]["result"]["v"], true) << saved;
  }
  std::uint16_t port() const { return server_->port(); }

  // Declared before the server, so it is destroyed after it: the server's thread has been joined
  // by the time the database goes.
  QuizDatabase quiz_;
  std::unique_ptr<RunningServer> server_;
};

TEST_F(ServeReports, AreCsvStreamedInChunksWithTheFormulaGuard) {
  // Both requests must give the same bytes. The second spells the report's name in lower case,
  // sends "%201", which decodes to " 1", and asks for CSV by the Accept header instead of
  // format=csv.
  for (const auto& [target, headers] : std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>{
           {"/reports/GetUserTestResults?ids=1&format=csv", {}},
           {"/reports/getusertestresults?ids=%201", {{"Accept", "text/csv"}}}}) {
    const Response response = send(port(), http::verb::get, target, "", headers);
    ASSERT_EQ(response.result_int(), 200) << target << response.body();
    EXPECT_TRUE(response.chunked());
    EXPECT_EQ(response[http::field::content_type], "text/csv; charset=utf-8");
    // The login =HYPERLINK("x") first gets an apostrophe in front, so a spreadsheet reads it as
    // text; its quotes are then doubled and the whole field is quoted.
    EXPECT_EQ(response.body(), "Login,Name,Score,1,2\r\n\"'=HYPERLINK(\"\"x\"\")\",Unit 1,100,quiz1/q1.htm:1,quiz1/q2.htm:1\r\n")
        << target;
  }
  const Response by_test = send(port(), http::verb::get, "/reports/GetTestQuestionResults?test=1&format=csv");
  EXPECT_EQ(by_test.result_int(), 200);
  EXPECT_EQ(by_test.body().rfind("Login,ID,Name,Score,quiz1/q1.htm,quiz1/q2.htm\r\n", 0), 0u) << by_test.body();
}

struct ReportRefusal {
  const char* name;
  const char* target;
  unsigned status;
};

// ServeReports already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ServeReportRefused : public ServeReports, public testing::WithParamInterface<ReportRefusal> {};

TEST_P(ServeReportRefused, GetsItsStatusAndTheServerGoesOn) {
  const Response response = send(port(), http::verb::get, GetParam().target);
  EXPECT_EQ(response.result_int(), GetParam().status) << response.body();
  EXPECT_EQ(response.body().find("h4x0r"), std::string::npos) << "the argument is never quoted";
  // A valid report from the same server after each refusal shows that it still serves.
  EXPECT_EQ(send(port(), http::verb::get, "/reports/GetTestUserResults?ids=1&format=csv").result_int(), 200);
}

// not_csv has neither format=csv nor an Accept header. AddUser is a real member but no report,
// hence 404. "%4" lacks its second hex digit, and "Get%20Tests" decodes to a name with a space.
INSTANTIATE_TEST_SUITE_P(
    Table, ServeReportRefused,
    testing::Values(ReportRefusal{"not_csv", "/reports/GetTestUserResults?ids=1", 406},
                    ReportRefusal{"not_a_report", "/reports/AddUser?ids=1&format=csv", 404},
                    ReportRefusal{"bad_id_list", "/reports/GetTestUserResults?ids=1,h4x0r&format=csv", 400},
                    ReportRefusal{"no_argument", "/reports/GetTestUserResults?format=csv", 400},
                    ReportRefusal{"two_arguments", "/reports/GetTestUserResults?ids=1&test=1&format=csv", 400},
                    ReportRefusal{"bad_escape", "/reports/GetTestUserResults?ids=%4&format=csv", 400},
                    ReportRefusal{"not_a_name", "/reports/Get%20Tests?ids=1&format=csv", 404}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServeChunks, HandOnFullBlocksThenTheRestAsTheLast) {
  std::vector<std::pair<std::string, bool>> got;
  tools::ChunkBuffer chunks(
      [&](std::string_view block, bool last) {
        got.emplace_back(std::string(block), last);
        // Accepts the first three blocks and refuses the fourth, which is the first one written
        // after finish().
        return got.size() < 4;
      },
      4);
  std::ostream out(&chunks);
  out << "abcdefghij";
  EXPECT_TRUE(chunks.finish());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"abcd", false}, {"efgh", false}, {"ij", true}}));
  // A refused block stops the stream: nothing more is handed on.
  out << "klmnopqrstuvwxyz";
  // The stream sets badbit when its buffer takes fewer characters than it was given.
  EXPECT_TRUE(out.bad());
  EXPECT_FALSE(chunks.finish());
  // The 16 letters would make four more blocks, but only "klmn" was offered and refused: 3 + 1 =
  // 4, and finish() added none.
  EXPECT_EQ(got.size(), 4u);
}

}  // namespace
}  // namespace kelvo::test
