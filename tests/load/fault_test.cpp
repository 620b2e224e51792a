// Fault: the PostgreSQL server stopped and started in the middle of a stream of attempts by
// one kelvo dispatch process. Calls in the outage fail with their member's failure text and
// CheckADO says why; calls after it succeed in the same process; no submission is half-written.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "platform/automation/convert.h"
#include "tests/load/quiz_load.h"

namespace kelvo::test {
namespace {

using namespace std::chrono_literals;

constexpr int tests = 2, questions = 5, answers = 3, users = 4;

// The failure text each member of an attempt leaves in ErrorMessage when the database is gone.
const std::map<std::string, std::string> failure_prefix = {
    {"ValidateUser", "Unexpected error in ValidateUser.  "},
    {"GetQuestionsForTest", "Unexpected error in GetQuestionsForTest."},
    {"SaveResults", "Unexpected error in SaveResults."},
    {"GetQuestionsForReview", "Unexpected error in GetQuestionsForReview."},
};

void server_control(const char* ctl, const char* verb) {
  ASSERT_EQ(std::system((std::string(ctl) + " " + verb).c_str()), 0) << "server " << verb << " failed";
}

// Every pair holds either nothing or one whole submission: all its answers and its score.
void expect_no_half_written_submission(QuizDatabase& db, const LoadQuiz& quiz) {
  std::vector<std::pair<int, int>> taken;
  for (int t = 0; t < tests; ++t)
    for (int u = 0; u < users; ++u)
      if (!db.scalar("SELECT DateTaken FROM UserTest WHERE UserID = ? AND TestID = ?",
                     {Variant::i4(quiz.users[u].id), Variant::i4(quiz.tests[t].id)})
               .is_null())
        taken.emplace_back(u, t);
  check_stored_results(db, quiz, taken);
}

TEST(Fault, ServerRestartInTheMiddleOfAStreamOfCalls) {
  const char* ctl = std::getenv("KELVO_TEST_PG_CTL");
  if (!ctl || !*ctl || !std::getenv("KELVO_TEST_PG"))
    GTEST_SKIP() << "PostgreSQL half SKIPPED: no throwaway server (run under scripts/with-postgres.sh)";
  QuizDatabase db(Engine::PostgreSQL);
  const LoadQuiz quiz = build_load_quiz(db, tests, questions, answers, users);
  const std::string udl = db.udl_path();

  std::mutex mutex;
  std::vector<CallFailure> failures;
  std::vector<std::string> check_ado;
  std::set<std::pair<int, int>> saved;
  std::atomic<int> successes{0};
  std::atomic<bool> paused{false}, idle{false}, stop{false};

  std::thread stream([&] {
    DispatchClient client(udl);
    for (int i = 0; !stop; ++i) {
      if (paused) {
        idle = true;
        std::this_thread::sleep_for(5ms);
        continue;
      }
      idle = false;
      const int u = i % users, t = (i / users) % tests;
      auto failure = run_attempt(client, quiz, u, t);
      std::lock_guard lock(mutex);
      if (!failure) {
        ++successes;
        saved.insert({u, t});
        continue;
      }
      failures.push_back(*failure);
      if (check_ado.size() < 3) check_ado.push_back(client.call("CheckADO")["result"].value("v", std::string()));
    }
  });

  auto wait_for = [&](int count, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (successes < count && Clock::now() < until) std::this_thread::sleep_for(10ms);
    return successes >= count;
  };

  EXPECT_TRUE(wait_for(30, 120s)) << "the stream did not get going";
  const auto stopping = Clock::now();
  server_control(ctl, "stop");
  std::this_thread::sleep_for(1500ms);
  paused = true;
  while (!idle) std::this_thread::sleep_for(5ms);
  server_control(ctl, "start");
  // Before anything more is written: what the outage interrupted left nothing half-done.
  expect_no_half_written_submission(db, quiz);
  const auto up = Clock::now();
  const int before = successes;
  paused = false;
  EXPECT_TRUE(wait_for(before + 30, 120s)) << "calls after the restart did not succeed";
  stop = true;
  stream.join();

  std::lock_guard lock(mutex);
  ASSERT_FALSE(failures.empty()) << "no call met the outage";
  for (const auto& f : failures) {
    // A call may be under way when the stop begins; none may fail before it.
    EXPECT_GE(f.finished, stopping) << f.member << " failed before the outage: " << f.text;
    EXPECT_LT(f.started, up) << f.member << " failed after the restart: " << f.text;
    auto prefix = failure_prefix.find(f.member);
    ASSERT_NE(prefix, failure_prefix.end()) << f.member << " failed: " << f.text;
    EXPECT_EQ(f.text.rfind(prefix->second, 0), 0u) << f.text;
  }
  ASSERT_FALSE(check_ado.empty());
  for (const auto& text : check_ado) {
    EXPECT_EQ(text.find("ADO check successful"), std::string::npos) << text;
    const std::string tail = "Connection string = File Name=" + udl + "\r\n";
    ASSERT_GT(text.size(), tail.size() + 10) << "no reason given: " << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  }
  std::printf("[ fault    ] %zu calls failed during the outage; first CheckADO: %s\n", failures.size(),
              check_ado.front().substr(0, check_ado.front().find('\r')).c_str());
  expect_no_half_written_submission(db, quiz);
}

}  // namespace
}  // namespace kelvo::test
