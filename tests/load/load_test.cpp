// Load: 8 kelvo dispatch processes, each running 500 whole attempts (validate, deliver, save,
// review) on shared tests and users, on each engine; then the stored results are checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "tests/load/quiz_load.h"

namespace kelvo::test {
namespace {

constexpr int tests = 4, questions = 5, answers = 3, users = 16;

// KELVO_LOAD_ATTEMPTS and KELVO_LOAD_PROCESSES change the load for a local experiment; CI
// runs the full 8 processes of 500 attempts.
int from_env(const char* name, int fallback) {
  const char* env = std::getenv(name);
  return env && *env ? std::atoi(env) : fallback;
}

class Load : public testing::TestWithParam<Engine> {};

TEST_P(Load, ConcurrentAttemptsLeaveOneCompleteAnswerSetPerAssignment) {
  QuizDatabase db(GetParam());
  if (db.skipped()) return;
  const LoadQuiz quiz = build_load_quiz(db, tests, questions, answers, users);
  const int attempts = from_env("KELVO_LOAD_ATTEMPTS", 500);
  const int processes = from_env("KELVO_LOAD_PROCESSES", 8);

  std::mutex mutex;
  std::vector<CallFailure> failures;
  std::vector<std::pair<int, int>> attempted;
  int succeeded = 0;
  const auto start = Clock::now();
  std::vector<std::thread> drivers;
  for (int p = 0; p < processes; ++p)
    drivers.emplace_back([&, p] {
      DispatchClient client(db.udl_path());
      for (int i = 0; i < attempts; ++i) {
        // Overlapping walks: at any moment several processes work on the same users and tests.
        const int u = (p * 5 + i) % users, t = (i / 3 + p) % tests;
        auto failure = run_attempt(client, quiz, u, t);
        std::lock_guard lock(mutex);
        attempted.emplace_back(u, t);
        if (failure) failures.push_back(*failure);
        else ++succeeded;
      }
    });
  for (auto& d : drivers) d.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  for (const auto& f : failures) ADD_FAILURE() << f.member << " failed: " << f.text;
  EXPECT_EQ(succeeded, processes * attempts);
  check_stored_results(db, quiz, attempted);
  std::printf("[ load     ] %s: %d attempts by %d processes in %.1f s (%.0f attempts/s)\n",
              engine_name(GetParam()).c_str(), processes * attempts, processes, seconds,
              processes * attempts / seconds);
}

INSTANTIATE_TEST_SUITE_P(Engines, Load, testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const auto& info) { return engine_name(info.param); });

}  // namespace
}  // namespace kelvo::test
