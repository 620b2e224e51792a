// POST /attempt: a no-retake test stores one attempt per student however many submissions
// arrive at once through however many servers; a retake test stores each; a refused or
// failed submission stores nothing and leaves the test takeable.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/automation/convert.h"
#include "platform/data/connection.h"
#include "platform/data/recordset.h"

#include "server/connection_string.h"
#include "tests/tool/serve_support.h"
#include "tools/kelvo/serve_attempt.h"

namespace kelvo::test {
namespace {

using nlohmann::json;

// Gives each test, on each engine, a new database with two tests of the same two questions. ann is
// assigned both tests and bob neither, which lets one fixture cover accepted, repeated and refused
// submissions.
class ServeAttempt : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    quiz_ = std::make_unique<QuizDatabase>(GetParam());
    // GTEST_SKIP returns from SetUp and the test body is not run, so nothing below touches a
    // database that is not there.
    if (quiz_->skipped()) GTEST_SKIP();
    auto db = quiz_->make_database();
    std::string folder = "once";
    // The two tests differ in the third argument: false here, which allows one attempt, and true
    // for again_, which allows retakes.
    once_ = db->AddTest("Once only", true, false, folder, 0, false, "web1");
    folder = "again";
    again_ = db->AddTest("As often as liked", true, true, folder, 0, false, "web1");
    for (const char* f : {"once", "again"}) {
      // The first question has three answers with the second one right, and the other has two with
      // the first one right. Picking the same position in both therefore gets at most one of them
      // right.
      db->AddQuestion("web1", f, "q1.htm", 3, 2);
      db->AddQuestion("web1", f, "q2.htm", 2, 1);
    }
    ASSERT_EQ(db->AddUser("ann", "pw-of-ann", "web1"), "True");
    ASSERT_EQ(db->AddUser("bob", "pw-of-bob", "web1"), "True");
    // AddUser answers with "True" and not with an ID, so the IDs are read back by login.
    ann_ = automation::to_i4(quiz_->scalar("SELECT ID FROM Users WHERE Login = 'ann'"));
    bob_ = automation::to_i4(quiz_->scalar("SELECT ID FROM Users WHERE Login = 'bob'"));
    // bob is assigned nothing.
    ASSERT_TRUE(db->AssignTestsToUsers(std::to_string(once_) + "," + std::to_string(again_), std::to_string(ann_)));
  }

  // Servers started from these options share the fixture's one database, which the test with two
  // servers relies on.
  tools::ServeOptions options() const {
    tools::ServeOptions o;
    o.connection = server::connection_string_for(quiz_->udl_path());
    return o;
  }

  // The body of a submission of `test` by `user`: the sheet as delivered, answer `pick` of
  // every question chosen (-1: none).
  json sheet(std::int32_t user, std::int32_t test, int pick) {
    // AnswersForTest takes no argument and answers for the test named in the call before it, so
    // both calls must go to the same target, in this order.
    auto target = server::make_database_dispatch(quiz_->udl_path());
    const json replies = json::parse(
        tools::answer_request(*target, {{"member", "GetQuestionsForTest"}, {"args", {test}}}, {}));
    json answers = json::parse(tools::answer_request(*target, {{"member", "AnswersForTest"}}, {}))["result"];
    // Numbers the answers within their question, starting again at 0 when the question ID changes.
    // Rows of questions A, A, A, B, B get 0, 1, 2, 0, 1, so pick 1 marks the second and the fifth.
    // The rows of a question must stand together for this to work.
    std::int64_t previous = -1;
    int position = 0;
    for (json& row : answers["v"]) {
      const std::int64_t question = row[1]["v"].get<std::int64_t>();
      position = question == previous ? position + 1 : 0;
      previous = question;
      // Each row gets an explicit true or false, so no earlier value of the cell remains in the
      // submission.
      row[3] = {{"vt", "Bool"}, {"v", position == pick}};
    }
    return {{"user", user}, {"test", test}, {"questions", replies["result"]}, {"answers", answers}};
  }

  // A row without DateTaken is not counted as an attempt.
  long long attempts_of(std::int32_t user, std::int32_t test) {
    return automation::to_i4(quiz_->scalar("SELECT COUNT(*) FROM UserTest WHERE UserID = ? AND TestID = ? AND DateTaken IS NOT NULL",
                                           {Variant::i4(user), Variant::i4(test)}));
  }

  std::unique_ptr<QuizDatabase> quiz_;
  std::int32_t once_ = 0, again_ = 0, ann_ = 0, bob_ = 0;
};

TEST_P(ServeAttempt, SubmissionsAtOnceThroughTwoServersStoreOneAttempt) {
  // Each server is an object of its own over the same database, so a lock held inside one of them
  // would not be enough to pass.
  RunningServer first(options(), factory_over(quiz_->udl_path()));
  RunningServer second(options(), factory_over(quiz_->udl_path()));
  // Half the tabs choose every right answer, half every wrong one; whichever lands first stays.
  const json right = sheet(ann_, once_, 1), wrong = sheet(ann_, once_, 0);
  constexpr int tabs = 8;
  std::atomic<int> stored{0}, taken{0}, other{0};
  std::vector<std::thread> threads;
  // Each thread writes its own element, and the vector is read after the joins, so it needs no
  // lock. The -1 of a refused tab lies below a real score, so the maximum finds the score of the
  // submission that was stored.
  std::vector<int> scores(tabs, -1);
  for (int i = 0; i < tabs; ++i)
    threads.emplace_back([&, i] {
      // The server follows i % 2 and the sheet i % 4, so each server gets both kinds of sheet:
      // tabs 0 and 1 send the first kind, tabs 2 and 3 the second, and so on.
      const std::uint16_t port = i % 2 ? first.port() : second.port();
      const Response r = send(port, http::verb::post, "/attempt", (i % 4 < 2 ? right : wrong).dump());
      const json body = json::parse(r.body(), nullptr, false);
      if (r.result_int() == 200 && body.value("stored", false)) {
        ++stored;
        scores[i] = body.value("score", -1);
      } else if (r.result_int() == 409 && body.value("reason", "") == "taken") {
        ++taken;
      } else {
        // Counted apart, so that a server error or an unexpected reply is not taken for an orderly
        // refusal.
        ++other;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(stored.load(), 1);
  EXPECT_EQ(taken.load(), tabs - 1);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(attempts_of(ann_, once_), 1);
  // The stored score is the one the winning submission was told.
  const int told = *std::max_element(scores.begin(), scores.end());
  EXPECT_EQ(automation::to_i4(quiz_->scalar("SELECT Score FROM UserTest WHERE UserID = ? AND TestID = ?",
                                            {Variant::i4(ann_), Variant::i4(once_)})),
            told);
  // One attempt has one row for each of the test's two questions; a second attempt that got partly
  // through would leave more.
  EXPECT_EQ(quiz_->count("UserQuestion"), 2) << "the answers of one attempt only";
}

TEST_P(ServeAttempt, ARetakeTestStoresEverySubmission) {
  RunningServer server(options(), factory_over(quiz_->udl_path()));
  // The second answer of each question: q1 right (its second), q2 wrong; the third: both wrong.
  for (int pick : {1, 2}) {
    // Pick 1 gets one question of two right, hence 50. Pick 2 chooses the wrong third answer of q1
    // and none of q2, which has no third, hence 0.
    const Response r = send(server.port(), http::verb::post, "/attempt", sheet(ann_, again_, pick).dump());
    ASSERT_EQ(r.result_int(), 200) << r.body();
    EXPECT_EQ(json::parse(r.body())["score"], pick == 1 ? 50 : 0);
  }
  EXPECT_EQ(automation::to_i4(quiz_->scalar("SELECT Score FROM UserTest WHERE UserID = ? AND TestID = ?",
                                            {Variant::i4(ann_), Variant::i4(again_)})),
            0)
      << "the later attempt replaced the earlier";
}

TEST_P(ServeAttempt, RefusalsStoreNothingAndLeaveTheTestTakeable) {
  RunningServer server(options(), factory_over(quiz_->udl_path()));
  // Each of the first four bodies is a good sheet with one field changed, so its status comes from
  // that change.
  json unassigned = sheet(ann_, once_, 1);
  unassigned["user"] = bob_;
  json no_test = sheet(ann_, once_, 1);
  no_test["test"] = 999999;
  json bad_sheet = sheet(ann_, once_, 1);
  bad_sheet["answers"] = json::parse(R"({"vt":"Array","v":null})");
  json no_user = sheet(ann_, once_, 1);
  // The user must be a number; text in its place is refused with 400, before it can be used as an
  // ID.
  no_user["user"] = "1; DROP TABLE Users";
  const struct {
    const char* name;
    std::string body;
    unsigned status;
    const char* reason;
  } cases[] = {
      {"not assigned", unassigned.dump(), 403, "not-assigned"},
      {"no such test", no_test.dump(), 404, nullptr},
      {"sheet SaveResults refuses", bad_sheet.dump(), 422, "not-saved"},
      {"user not an ID", no_user.dump(), 400, nullptr},
      {"not JSON", "{\"user\":", 400, nullptr},
      {"no arrays", R"({"user":1,"test":1})", 400, nullptr},
  };
  // The cases run one after another on one server and one database, so anything an earlier refusal
  // left behind would show in the counts after the loop.
  for (const auto& c : cases) {
    const Response r = send(server.port(), http::verb::post, "/attempt", c.body);
    EXPECT_EQ(r.result_int(), c.status) << c.name << ": " << r.body();
    if (c.reason) {
      EXPECT_EQ(json::parse(r.body())["reason"], c.reason) << c.name;
    }
  }
  EXPECT_EQ(attempts_of(ann_, once_), 0) << "a failed save gives its claim back";
  EXPECT_EQ(attempts_of(bob_, once_), 0);
  EXPECT_EQ(quiz_->count("UserQuestion"), 0);
  EXPECT_EQ(send(server.port(), http::verb::get, "/attempt").result_int(), 405);
  // The student can still submit once.
  EXPECT_EQ(send(server.port(), http::verb::post, "/attempt", sheet(ann_, once_, 1).dump()).result_int(), 200);
  // The 200 before this shows that the test was still open after the refusals, and the 409 that it
  // closes once an attempt is stored.
  EXPECT_EQ(send(server.port(), http::verb::post, "/attempt", sheet(ann_, once_, 0).dump()).result_int(), 409);
}

// A submission cut off half-way, its assignment row written and its answers waiting for a lock,
// when the database ends every session of the route (as a restart does): nothing of it is kept,
// and the student may submit again through the same server.
TEST_P(ServeAttempt, ASubmissionCutOffHalfWayStoresNothingAndMaySubmitAgain) {
  if (GetParam() != Engine::PostgreSQL) GTEST_SKIP() << "sessions are cut off by a database server";
  RunningServer server(options(), factory_over(quiz_->udl_path()));
  const json body = sheet(ann_, once_, 1);
  const Variant fixture_session = quiz_->scalar("SELECT pg_backend_pid()");
  data::Connection holder;
  holder.Open(options().connection);
  std::optional<Response> cut;
  {
    data::Transaction tx(holder);
    holder.Execute("LOCK TABLE UserQuestion IN SHARE MODE");  // the answers' DELETE waits for it
    std::thread submit([&] { cut = send(server.port(), http::verb::post, "/attempt", body.dump()); });
    bool waiting = false;
    for (int i = 0; i < 1000 && !waiting; ++i) {
      waiting = automation::to_i4(quiz_->scalar("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                                                "current_database() AND wait_event_type = 'Lock'")) > 0;
      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waiting) << "the submission never reached its answers";
    data::Recordset ended;
    ended.Open("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
               "AND pid <> pg_backend_pid() AND pid <> ?",
               holder, data::CursorType::ForwardOnly, data::LockType::ReadOnly, {fixture_session});
    submit.join();
  }
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->result_int(), 503) << cut->body();
  EXPECT_EQ(attempts_of(ann_, once_), 0) << "the claim on the assignment went with the cut-off transaction";
  EXPECT_EQ(quiz_->count("UserQuestion"), 0);
  const Response again = send(server.port(), http::verb::post, "/attempt", body.dump());
  EXPECT_EQ(again.result_int(), 200) << again.body();
  EXPECT_EQ(attempts_of(ann_, once_), 1);
  EXPECT_EQ(quiz_->count("UserQuestion"), 2);
}

KELVO_ON_EVERY_ENGINE(ServeAttempt);

}  // namespace
}  // namespace kelvo::test
