// Members bind every value they pass to SQL, so each has a fixed set of statement texts that a
// session prepares once, whatever IDs the calls carry.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "platform/data/session.h"
#include "tests/server/attempt_support.h"

namespace kelvo::test {
namespace {

// More distinct IDs than a session keeps statements prepared, so a member that wrote its IDs
// into its statements would prepare one on nearly every call.
constexpr int calls = 150;

struct Attempt {
  StoredTest test;
  std::vector<std::int32_t> users;
};

struct MemberCase {
  const char* name;
  std::function<void(server::Database&, const Attempt&, int call)> run;
};

void PrintTo(const MemberCase& c, std::ostream* out) { *out << c.name; }

class FixedStatements : public testing::TestWithParam<std::tuple<Engine, MemberCase>> {};

TEST_P(FixedStatements, ManyIdsPrepareOnlyTheMembersOwnStatements) {
  const auto& [engine, member] = GetParam();
  QuizDatabase quiz(engine);
  if (quiz.skipped()) return;
  // A test of five questions delivered three at a time in random order (sixty possible draws),
  // and one user per call, assigned and with a stored attempt to review.
  Attempt attempt{add_stored_test(quiz, 5, 4, 1), {}};
  quiz.exec("UPDATE Tests SET QuestionSubsetCount = 3, RandomOrder = ? WHERE ID = ?",
            {Variant::boolean(true), Variant::i4(attempt.test.id)});
  for (int u = 0; u < calls; ++u) {
    std::int32_t user = add_stored_user(quiz, "user" + std::to_string(u));
    assign_stored(quiz, user, attempt.test.id);
    for (std::size_t q = 0; q < attempt.test.questions.size(); ++q)
      store_answer(quiz, user, attempt.test.id, attempt.test.questions[q],
                   q % 2 ? attempt.test.right(q) : attempt.test.wrong(q));
    attempt.users.push_back(user);
  }
  auto db = quiz.make_database();
  // Every call must get through: a member that failed before its SQL prepares nothing either.
  auto run = [&](int call) {
    member.run(*db, attempt, call);
    ASSERT_EQ(db->ErrorMessage().find("Unexpected error"), std::string::npos)
        << member.name << " call " << call << ": " << db->ErrorMessage();
  };
  // The first calls prepare the member's statements; the rest must find them prepared.
  const std::uint64_t first = data::statements_prepared();
  for (int call = 0; call < 3; ++call) ASSERT_NO_FATAL_FAILURE(run(call));
  const std::uint64_t before = data::statements_prepared();
  EXPECT_GT(before, first) << member.name << " prepared no statement";
  for (int call = 3; call < calls; ++call) ASSERT_NO_FATAL_FAILURE(run(call));
  EXPECT_EQ(data::statements_prepared() - before, 0u) << member.name << ": " << db->ErrorMessage();
}

const MemberCase members[] = {
    {"GetUser", [](server::Database& db, const Attempt& a, int c) { db.GetUser(a.users[c]); }},
    {"GetUserTests", [](server::Database& db, const Attempt& a, int c) { db.GetUserTests(a.users[c]); }},
    {"HasUserTakenTest",
     [](server::Database& db, const Attempt& a, int c) { db.HasUserTakenTest(a.users[c], a.test.id); }},
    {"CanRetakeTest", [](server::Database& db, const Attempt& a, int c) { db.CanRetakeTest(a.test.id + c); }},
    {"GetTestFolderName", [](server::Database& db, const Attempt& a, int c) { db.GetTestFolderName(a.test.id + c); }},
    {"DeleteTest", [](server::Database& db, const Attempt& a, int c) { db.DeleteTest(a.test.id + 1 + c); }},
    {"UpdateTest",
     [](server::Database& db, const Attempt& a, int c) {
       std::string folder = "unit";
       db.UpdateTest(a.test.id + 1 + c, "Unit", true, true, folder, 0, false);
     }},
    {"GetQuestionsForTest_random_draws",
     [](server::Database& db, const Attempt& a, int) { db.GetQuestionsForTest(a.test.id); }},
    {"GetAnswersForTest", [](server::Database& db, const Attempt& a, int c) { db.GetAnswersForTest(a.test.id + c); }},
    {"GetQuestionsForReview",
     [](server::Database& db, const Attempt& a, int c) { db.GetQuestionsForReview(a.test.id, a.users[c]); }},
    {"SaveResults",
     [](server::Database& db, const Attempt& a, int c) {
       SubmittedSheet sheet = a.test.sheet();
       a.test.choose(sheet, 0, static_cast<std::size_t>(c % 4));
       ASSERT_TRUE(db.SaveResults(a.users[c], a.test.id, sheet.question_list(), sheet.answer_table()))
           << db.ErrorMessage();
     }},
};

INSTANTIATE_TEST_SUITE_P(Members, FixedStatements,
                         testing::Combine(testing::ValuesIn(engines_under_test()), testing::ValuesIn(members)),
                         [](const auto& info) {
                           return engine_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace kelvo::test
