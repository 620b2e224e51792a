// Building the shared quiz, driving attempts through kelvo dispatch, checking the results.
#include "tests/load/quiz_load.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "platform/automation/convert.h"

namespace kelvo::test {

using nlohmann::json;

// Sets up a quiz in the database, runs whole attempts on it through a child process speaking JSON
// lines, and compares the stored rows with what the attempts must leave. Everything rests on one
// formula that picks an answer from the user, test and question positions: run_attempt sends those
// picks, and check_stored_results recomputes them, so no record of the answers passes between the
// two. build_load_quiz must run first, since both work from the IDs it collects. Positions u, t
// and q are zero-based indexes into the LoadQuiz vectors, not database IDs.
int LoadQuiz::choice(int u, int t, int q) const {
  return (u + t + q) % static_cast<int>(tests[t].answers[q].size());
}

std::int32_t LoadQuiz::chosen_answer(int u, int t, int q) const { return tests[t].answers[q][choice(u, t, q)]; }

// Percentage of right picks, with halves rounded to even in the default rounding mode. As
// build_load_quiz sets the right position to q % answers, a pair scores all or nothing: with 3
// answers, u=1 and t=2 pick 0, 1, 2, 0, 1, which are all right (100), while u=1 and t=0 pick 1, 2,
// 0, 1, 2, which are all wrong (0).
std::int16_t LoadQuiz::expected_score(int u, int t) const {
  const Test& test = tests[t];
  int right = 0;
  for (std::size_t q = 0; q < test.questions.size(); ++q) right += choice(u, t, static_cast<int>(q)) == test.correct[q];
  return static_cast<std::int16_t>(std::nearbyint(100.0 * right / static_cast<double>(test.questions.size())));
}

LoadQuiz build_load_quiz(QuizDatabase& quiz, int tests, int questions, int answers, int users) {
  LoadQuiz out;
  auto db = quiz.make_database();
  std::string test_ids, user_ids;
  for (int t = 0; t < tests; ++t) {
    std::string folder = "quiz" + std::to_string(t);
    LoadQuiz::Test test;
    test.id = db->AddTest("Test " + std::to_string(t), true, true, folder, 0, false, out.web);
    if (test.id == 0) throw std::runtime_error("AddTest failed: " + db->ErrorMessage());
    for (int q = 0; q < questions; ++q) {
      int correct = q % answers;
      // The member takes the right answer's position from one, while test.correct keeps it from
      // zero: q=4 with 3 answers gives 1 here and 2 in the call.
      Variant ids = db->AddQuestion(out.web, folder, "q" + std::to_string(q) + ".htm",
                                    static_cast<std::int16_t>(answers), static_cast<std::int16_t>(correct + 1));
      if (automation::to_i4(ids.as_array()->at({0})) == 0) throw std::runtime_error("AddQuestion failed: " + db->ErrorMessage());
      test.correct.push_back(correct);
    }
    // IDs are read back in ascending order while test.correct was filled in order of creation, so
    // the two line up only as long as later questions and answers get higher IDs.
    for (const auto& row : quiz.rows("SELECT ID FROM Questions WHERE TestID = ? ORDER BY ID", {Variant::i4(test.id)})) {
      test.questions.push_back(automation::to_i4(row[0]));
      std::vector<std::int32_t> ans;
      for (const auto& a : quiz.rows("SELECT ID FROM Answers WHERE QuestionID = ? ORDER BY ID", {row[0]}))
        ans.push_back(automation::to_i4(a[0]));
      test.answers.push_back(ans);
    }
    test_ids += (t ? ", " : "") + std::to_string(test.id);
    out.tests.push_back(test);
  }
  for (int u = 0; u < users; ++u) {
    LoadQuiz::User user{0, "user" + std::to_string(u), "pw" + std::to_string(u)};
    quiz.exec("INSERT INTO Users (Login, Password, Web) VALUES (?, ?, ?)",
              {Variant::text(user.login), Variant::text(user.password), Variant::text(out.web)});
    // The ID is looked up by login, so logins must be unique in the database.
    user.id = automation::to_i4(quiz.scalar("SELECT ID FROM Users WHERE Login = ?", {Variant::text(user.login)}));
    user_ids += (u ? ", " : "") + std::to_string(user.id);
    out.users.push_back(user);
  }
  // One call assigns every test to every user; check_stored_results insists on exactly one
  // UserTest row per pair.
  if (!db->AssignTestsToUsers(test_ids, user_ids)) throw std::runtime_error("AssignTestsToUsers failed: " + db->ErrorMessage());
  return out;
}

namespace {

// The optimised kelvo built for these tests, or the one KELVO_LOAD_PROGRAM names.
std::string kelvo_program() {
  const char* env = std::getenv("KELVO_LOAD_PROGRAM");
  return env && *env ? env : KELVO_PROGRAM;
}

}  // namespace

DispatchClient::DispatchClient(const std::string& udl) : child_(kelvo_program(), {"dispatch", "--udl", udl}) {}

json DispatchClient::call(const std::string& member, const json& args) {
  // dump() without an indent writes a single line and escapes newlines inside strings, so a
  // request can't be split. Each request is followed by reading one reply, which keeps the two in
  // step; a client therefore serves one thread at a time.
  child_.write_line(json{{"member", member}, {"args", args}}.dump());
  return json::parse(child_.read_line());
}

std::string DispatchClient::error_message() {
  json reply = call("ErrorMessage");
  return reply.contains("result") ? reply["result"].value("v", std::string()) : reply.dump();
}

namespace {

// Length of the outermost dimension, or 0 for anything that is not an array, so callers catch a
// wrong type and a wrong row count with one comparison.
std::size_t array_rows(const json& v) {
  return v.is_object() && v.value("vt", "") == "Array" && v["v"].is_array() ? v["v"].size() : 0;
}

}  // namespace

std::optional<CallFailure> run_attempt(DispatchClient& client, const LoadQuiz& quiz, int u, int t) {
  const LoadQuiz::User& user = quiz.users[u];
  const LoadQuiz::Test& test = quiz.tests[t];
  const std::size_t questions = test.questions.size();
  Clock::time_point started;
  auto failed = [&](const char* member, const json& reply) -> std::optional<CallFailure> {
    // An error reply explains itself; otherwise the reason is fetched with a further call to the
    // same process, before anything else is sent to it. The finish time is taken after that call.
    std::string text = reply.contains("error") ? reply["error"].dump() : client.error_message();
    return CallFailure{member, text, started, Clock::now()};
  };

  started = Clock::now();
  json reply = client.call("ValidateUser", {user.login, user.password, quiz.web, test.id});
  if (!reply.contains("result") || reply["result"].value("v", 0) != user.id) return failed("ValidateUser", reply);

  started = Clock::now();
  json question_list = client.call("GetQuestionsForTest", {test.id});
  if (!question_list.contains("result") || array_rows(question_list["result"]) != questions)
    return failed("GetQuestionsForTest", question_list);

  started = Clock::now();
  // No test ID is sent here, so the call stays behind GetQuestionsForTest on the same client.
  json answer_table = client.call("AnswersForTest");
  if (!answer_table.contains("result") || array_rows(answer_table["result"]) == 0)
    return failed("AnswersForTest", answer_table);
  json answers = answer_table["result"];
  std::set<std::int32_t> chosen;
  for (std::size_t q = 0; q < questions; ++q) chosen.insert(quiz.chosen_answer(u, t, static_cast<int>(q)));
  // Column 0 holds the answer ID and column 3 takes the selection. Each row is set to true or
  // false outright, so nothing delivered in that column goes back unchanged; 5 questions give 5
  // chosen IDs.
  for (auto& row : answers["v"]) row[3] = {{"vt", "Bool"}, {"v", chosen.count(row[0]["v"].get<std::int32_t>()) > 0}};

  started = Clock::now();
  reply = client.call("SaveResults", {user.id, test.id, question_list["result"], answers});
  if (!reply.contains("result") || reply["result"].value("v", false) != true) return failed("SaveResults", reply);
  json score = client.call("Score");
  // The default of -1 can't equal a score, which runs from 0 to 100. The start time is still that
  // of SaveResults, so a failure here spans both calls.
  if (score["result"].value("v", -1) != quiz.expected_score(u, t))
    return CallFailure{"Score", score.dump(), started, Clock::now()};

  started = Clock::now();
  // Test first, then user: the reverse of SaveResults.
  reply = client.call("GetQuestionsForReview", {test.id, user.id});
  if (!reply.contains("result") || array_rows(reply["result"]) != questions)
    return failed("GetQuestionsForReview", reply);
  return std::nullopt;
}

void check_stored_results(QuizDatabase& db, const LoadQuiz& quiz, const std::vector<std::pair<int, int>>& attempted) {
  EXPECT_TRUE(db.rows("SELECT UserID, TestID, QuestionID, COUNT(*) FROM UserQuestion "
                      "GROUP BY UserID, TestID, QuestionID HAVING COUNT(*) > 1")
                  .empty())
      << "duplicate answer rows";
  // Repeated attempts on a pair collapse into one entry, since each of them makes the same picks.
  std::set<std::pair<int, int>> pairs(attempted.begin(), attempted.end());
  std::size_t questions_stored = 0;
  for (int t = 0; t < static_cast<int>(quiz.tests.size()); ++t) {
    const auto& test = quiz.tests[t];
    for (int u = 0; u < static_cast<int>(quiz.users.size()); ++u) {
      const std::int32_t user_id = quiz.users[u].id;
      auto assignment = db.rows("SELECT Score, DateTaken FROM UserTest WHERE UserID = ? AND TestID = ?",
                                {Variant::i4(user_id), Variant::i4(test.id)});
      // Fatal, because the code below indexes the first row; it ends the whole check, not just
      // this pair.
      ASSERT_EQ(assignment.size(), 1u) << "assignment of user " << user_id << " to test " << test.id;
      auto stored = db.rows("SELECT QuestionID, AnswerID FROM UserQuestion WHERE UserID = ? AND TestID = ?",
                            {Variant::i4(user_id), Variant::i4(test.id)});
      std::map<std::int32_t, std::int32_t> answer_of;
      for (const auto& r : stored) answer_of[automation::to_i4(r[0])] = automation::to_i4(r[1]);
      if (!pairs.count({u, t})) {
        EXPECT_TRUE(assignment[0][1].is_null()) << "untouched pair taken";
        EXPECT_TRUE(stored.empty());
        continue;
      }
      questions_stored += stored.size();
      EXPECT_FALSE(assignment[0][1].is_null()) << "attempted pair not taken";
      EXPECT_EQ(automation::to_i4(assignment[0][0]), quiz.expected_score(u, t));
      // Counts the rows rather than answer_of, where two rows for one question would merge into
      // one entry.
      ASSERT_EQ(stored.size(), test.questions.size()) << "incomplete or doubled answer set of user "
                                                      << user_id << ", test " << test.id;
      // A question with no stored row reads as 0 from the map and so fails the comparison.
      for (std::size_t q = 0; q < test.questions.size(); ++q)
        EXPECT_EQ(answer_of[test.questions[q]], quiz.chosen_answer(u, t, static_cast<int>(q)));
    }
  }
  // Catches rows that belong to no known user and test: 10 attempted pairs of 5 questions must
  // account for all 50 rows in the table.
  EXPECT_EQ(db.count("UserQuestion"), static_cast<long long>(questions_stored));
  EXPECT_EQ(db.count("UserTest"), static_cast<long long>(quiz.users.size() * quiz.tests.size()));
  EXPECT_EQ(db.count("Users"), static_cast<long long>(quiz.users.size()));
  EXPECT_EQ(db.count("Tests"), static_cast<long long>(quiz.tests.size()));
}

}  // namespace kelvo::test
