// The road of one test attempt, through the JSON front door that `kelvo dispatch` serves:
// set-up, login, delivery, submission, result, review, and a retake.
#include <gtest/gtest.h>

#include <map>

#include "server/database_dispatch.h"
#include "tests/server/fixture.h"
#include "tools/kelvo/dispatch_loop.h"

namespace kelvo::test {
namespace {

using nlohmann::json;

json typed(const char* vt, json v) { return {{"vt", vt}, {"v", std::move(v)}}; }
json i4(int v) { return typed("I4", v); }
json i2(int v) { return typed("I2", v); }
json boolean(bool v) { return typed("Bool", v); }
json text(const std::string& v) { return typed("BStr", v); }

class Road : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    target_ = server::make_database_dispatch(quiz().udl_path());
  }
  // One request line; the reply's result (a failed call is a test failure).
  json call(const std::string& member, json args = json::array()) {
    json reply = tools::handle_request(*target_, json{{"member", member}, {"args", args}}.dump());
    EXPECT_FALSE(reply.contains("error")) << member << ": " << reply.dump();
    return reply.value("result", json());
  }
  std::shared_ptr<server::DatabaseDispatch> target_;
};

// The answer table with the given answers marked chosen.
json mark_chosen(json table, const std::vector<int>& chosen_ids) {
  for (json& row : table["v"])
    for (int id : chosen_ids)
      if (row[0] == i4(id)) row[3] = boolean(true);
  return table;
}

TEST_P(Road, OneAttemptFromSetUpToReviewAndARetake) {
  // Set-up: a test of three questions with four answers each (correct: 3, 1, 2), one user.
  json test_id = call("AddTest", {"Unit 1", true, false, "quiz1", 0, false, "web1"});
  ASSERT_EQ(test_id["vt"], "I4");
  const int test = test_id["v"];
  std::map<std::string, std::vector<int>> answers;  // per page, in creation order
  for (auto [page, correct] : {std::pair{"q1.htm", 3}, {"q2.htm", 1}, {"q3.htm", 2}}) {
    json ids = call("AddQuestion", {"web1", "quiz1", page, 4, correct});
    ASSERT_EQ(ids["v"].size(), 5u) << ids.dump();  // the question's ID, then its four answers
    for (int a = 1; a <= 4; ++a) answers[page].push_back(ids["v"][a]["v"]);
  }
  ASSERT_EQ(call("AddUser", {"ann", "s3cret", "web1"}), text("True"));
  const int user = call("GetUsers", {"web1"})["v"][0][0]["v"];
  ASSERT_EQ(call("AssignTestsToUsers", {std::to_string(test), std::to_string(user)}), boolean(true));

  // Login page.
  EXPECT_EQ(call("ValidateUser", {"ann", "s3cret", "web1", test}), i4(user));
  EXPECT_EQ(call("HasUserTakenTest", {user, test}), boolean(false));

  // Test page: the questions in stored order, and the answers of exactly those questions.
  json questions = call("GetQuestionsForTest", {test});
  ASSERT_EQ(questions["bounds"], json::parse("[[0,2],[0,1]]"));
  EXPECT_EQ(questions["v"][0][1], text("q1.htm"));
  json table = call("AnswersForTest");
  ASSERT_EQ(table["bounds"], json::parse("[[0,11],[0,3]]"));
  EXPECT_EQ(table["v"][2], json::array({i4(answers["q1.htm"][2]), questions["v"][0][0], boolean(true), boolean(false)}));

  // Result page: q1 right, q2 wrong (its third answer), q3 left unanswered.
  json sheet = mark_chosen(table, {answers["q1.htm"][2], answers["q2.htm"][2]});
  EXPECT_EQ(call("SaveResults", {user, test, questions, sheet}), boolean(true));
  EXPECT_EQ(call("Score"), i2(33));
  EXPECT_EQ(call("TotalCorrect"), i2(1));
  EXPECT_EQ(call("CanReview"), boolean(true));
  EXPECT_EQ(call("HasUserTakenTest", {user, test}), boolean(true));

  // Review page: the two answered questions (the unanswered one has no review row).
  json review = call("GetQuestionsForReview", {test, user});
  ASSERT_EQ(review["bounds"], json::parse("[[0,1],[0,1]]")) << review.dump();
  json chosen = call("ReviewAnswers"), sentences = call("ReviewCorrectAnswers");
  std::map<std::string, std::pair<json, json>> by_page;  // page -> (ReviewAnswers row, sentence)
  for (int r = 0; r < 2; ++r)
    by_page[review["v"][r][1]["v"]] = {chosen["v"][r], sentences["v"][r]};
  EXPECT_EQ(by_page["q1.htm"].first,
            json::array({i4(answers["q1.htm"][2]), questions["v"][0][0], boolean(true), boolean(true)}));
  EXPECT_EQ(by_page["q1.htm"].second, text("The correct answer is answer number 3"));
  EXPECT_EQ(by_page["q2.htm"].first[2], boolean(false));
  EXPECT_EQ(by_page["q2.htm"].second, text("The correct answer is answer number 1"));

  // A retake replaces every stored answer.
  // Review left its own rows in the shared answer table, so the page delivers afresh.
  questions = call("GetQuestionsForTest", {test});
  json retake = mark_chosen(call("AnswersForTest"), {answers["q1.htm"][2], answers["q2.htm"][0], answers["q3.htm"][1]});
  EXPECT_EQ(call("SaveResults", {user, test, questions, retake}), boolean(true));
  EXPECT_EQ(call("Score"), i2(100));
  EXPECT_EQ(call("TotalCorrect"), i2(3));
  EXPECT_EQ(call("GetQuestionsForReview", {test, user})["bounds"], json::parse("[[0,2],[0,1]]"));
  EXPECT_EQ(quiz().count("UserQuestion"), 3);
}

KELVO_ON_EVERY_ENGINE(Road);

}  // namespace
}  // namespace kelvo::test
