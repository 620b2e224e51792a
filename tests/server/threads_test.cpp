// Several threads of one process, each with its own Database instance, running whole attempts
// at once: the pool, the engines' sessions and every shared table are used concurrently.
#include <atomic>
#include <thread>

#include "platform/automation/convert.h"
#include "platform/data/recordset.h"
#include "tests/server/fixture.h"

namespace kelvo::test {
namespace {

// Runs whole quiz attempts in four threads at once, three rounds each, and checks that no call
// fails or returns another user's data. The setup through db() stores one test with three
// questions and one user per thread, and assigns them before the first thread starts. Each thread
// then logs in, fetches the questions, fills in the sheet, saves it and reads the review and the
// report through a Database of its own. A Database carries state from one call to the next, such
// as the answers, score and message, so the calls of a round must keep their order.
constexpr int threads = 4, rounds = 3, questions = 3;

class Threads : public ServerTest {};

TEST_P(Threads, EachWithItsOwnDatabaseRunWholeAttemptsAtOnce) {
  std::string folder = "quiz1";
  const std::int32_t test_id = db().AddTest("Unit", true, true, folder, 0, false, "web1");
  ASSERT_NE(test_id, 0) << db().ErrorMessage();
  for (int q = 1; q <= questions; ++q)
    ASSERT_NE(automation::to_i4(db().AddQuestion("web1", folder, "q" + std::to_string(q) + ".htm", 3, 2)
                                    .as_array()->at({0})),
              0)
        << db().ErrorMessage();
  std::vector<std::int32_t> users;
  std::string user_list;
  for (int t = 0; t < threads; ++t) {
    db().AddUser("user" + std::to_string(t), "pw" + std::to_string(t), "web1");
    // AddUser returns a text and not the new ID, so the ID is looked up by login.
    users.push_back(automation::to_i4(
        quiz().scalar("SELECT ID FROM Users WHERE Login = ?", {Variant::text("user" + std::to_string(t))})));
    user_list += (t ? "," : "") + std::to_string(users.back());
  }
  ASSERT_TRUE(db().AssignTestsToUsers(std::to_string(test_id), user_list)) << db().ErrorMessage();

  std::atomic<int> failures{0};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      auto own = quiz().make_database();
      auto fail = [&](const std::string& what) {
        ++failures;
        ADD_FAILURE() << "thread " << t << ": " << what << ": " << own->ErrorMessage();
      };
      for (int r = 0; r < rounds; ++r) {
        if (own->ValidateUser("user" + std::to_string(t), "pw" + std::to_string(t), "web1", Variant::i4(test_id)) !=
            users[t])
          fail("ValidateUser");
        Variant list = own->GetQuestionsForTest(test_id);
        Variant sheet = own->AnswersForTest();
        automation::SafeArray* answers = sheet.as_array_mut();
        if (!answers || list.as_array()->bound(0).count != questions) {
          fail("GetQuestionsForTest");
          // Without a complete sheet the rest of the round has nothing to work on; the failure is
          // already counted.
          continue;
        }
        // Copying column 2 into column 3 answers every question correctly, which is why the score
        // must be 100.
        for (std::int32_t a = 0; a < answers->bound(0).count; ++a) answers->at({a, 3}) = answers->at({a, 2});
        if (!own->SaveResults(users[t], test_id, list, sheet) || own->Score() != 100) fail("SaveResults");
        if (automation::to_i4(own->GetQuestionsForReview(test_id, users[t]).as_array()->at({0, 0})) == 0)
          fail("GetQuestionsForReview");
        auto report = own->GetTestQuestionResults(test_id);
        // The report has four fixed columns and one per question, so 4 + 3 = 7 here.
        if (!report || report->FieldCount() != 4 + questions) fail("GetTestQuestionResults");
        if (own->CheckADO().rfind("ADO check successful.", 0) != 0) fail("CheckADO");
      }
    });
  // Every thread must be joined before the counter is checked and before the vector is destroyed,
  // since destroying a joinable std::thread ends the process.
  for (auto& r : running) r.join();
  EXPECT_EQ(failures, 0);
  // Three rounds still leave 4 * 3 = 12 rows, because a user's later attempt replaces the stored
  // answers of the earlier one.
  EXPECT_EQ(quiz().count("UserQuestion"), threads * questions);
}

KELVO_ON_EVERY_ENGINE(Threads);

}  // namespace
}  // namespace kelvo::test
